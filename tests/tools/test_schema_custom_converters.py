"""Hand-written named converters: the converters header declares a listed
converter instead of defining it, keeps the others, and refuses lists that
name no generated converter or name one twice."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen_records.py")

HOLDER = """
group = "{group}"
module = "test"
{custom}
[[record]]
class = "CInner{group}"
struct = {sid}
fields = [ {{ type = "int", name = "m_n" }} ]

[[record]]
class = "COuter{group}"
struct = {sid2}
fields = [ {{ type = "CInner{group}", name = "m_inner" }} ]
"""


def schema(group, sid, custom=""):
    return HOLDER.format(group=group, sid=sid, sid2=sid + 1, custom=custom)


def generate(*schemas):
    """Return code, stderr and the converters header (None when not written)."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for group, text in schemas:
            path = os.path.join(tmp, group + ".toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
            paths.append(path)
        out = os.path.join(tmp, "out")
        proc = subprocess.run([sys.executable, GENERATOR, "--module", "test", "--out", out, *paths],
                              capture_output=True, text=True)
        header = os.path.join(out, "test_converters.h")
        text = open(header, encoding="utf-8").read() if os.path.exists(header) else None
        return proc.returncode, proc.stderr, text


class Declarations(unittest.TestCase):
    def test_listed_writer_is_declared_and_the_reader_still_defined(self):
        code, err, text = generate(("alpha", schema("alpha", 801,
                                                    'custom_converters = ["appendRecordFieldNamed_CInneralpha"]')))
        self.assertEqual(0, code, err)
        # Declared with default visibility: the library exports the hand-written definition.
        self.assertIn("// Written by hand in records/alpha/alpha_custom.cpp; exported from the library.\n"
                      "__attribute__((visibility(\"default\"))) "
                      "void appendRecordFieldNamed_CInneralpha(bson::BSONObjBuilder& b, const char* n, "
                      "const CInneralpha& v);\n", text)
        self.assertNotIn("inline void appendRecordFieldNamed_CInneralpha", text)
        self.assertIn("inline void readRecordField_CInneralpha(", text)

    def test_without_the_list_every_converter_is_defined(self):
        code, err, text = generate(("alpha", schema("alpha", 801)))
        self.assertEqual(0, code, err)
        self.assertIn("inline void appendRecordFieldNamed_CInneralpha(", text)
        self.assertNotIn("Written by hand", text)

    def test_check_accepts_the_key(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "alpha.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(schema("alpha", 801, 'custom_converters = ["appendRecordFieldNamed_CInneralpha"]'))
            proc = subprocess.run([sys.executable, GENERATOR, "--check", path], capture_output=True, text=True)
        self.assertEqual(0, proc.returncode, proc.stderr)


class Refusals(unittest.TestCase):
    CASES = [
        ("a converter the fields do not use", [("alpha", schema("alpha", 801,
                                                                'custom_converters = ["appendRecordFieldNamed_CMissing"]'))],
         "records/alpha/alpha_custom.cpp: appendRecordFieldNamed_CMissing names no converter"),
        ("not a list", [("alpha", schema("alpha", 801, 'custom_converters = "appendRecordFieldNamed_CInneralpha"'))],
         "custom_converters must be a list of converter names"),
        ("a name that is no identifier", [("alpha", schema("alpha", 801, 'custom_converters = ["a b"]'))],
         "custom_converters must be a list of converter names"),
        ("one converter written by hand in two groups",
         [("alpha", schema("alpha", 801, 'custom_converters = ["appendRecordFieldNamed_CInneralpha"]')),
          ("beta", schema("beta", 811, 'custom_converters = ["appendRecordFieldNamed_CInneralpha"]'))],
         "converter appendRecordFieldNamed_CInneralpha is already written by hand in records/alpha/alpha_custom.cpp"),
    ]

    def test_refusals_name_the_cause(self):
        for what, schemas, message in self.CASES:
            with self.subTest(what):
                code, err, _ = generate(*schemas)
                self.assertEqual(1, code, what)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
