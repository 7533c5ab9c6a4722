"""Converters two modules both define: each generated definition sits in a
guard named after it, so a translation unit that includes the converters
headers of a module and of a module importing it sees each function once."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
GENERATOR = os.path.join(ROOT, "tools", "gen_records.py")

MAIN = """
group = "alpha"
module = "main"
[[enum]]
name = "EAlphaRule"
values = { ALPHA_RULE_DEFAULT = 0 }
[[record]]
class = "CAlpha"
struct = 801
fields = [
  { type = "EAlphaRule", name = "m_eRule" },
  { type = "std::map< std::string, bool >", name = "m_online" },
  { type = "std::map< std::string, IDataPtr >", name = "m_any" },
  { type = "std::vector< CAlphaPtr >", name = "m_children" },
]
"""

TEST = """
group = "beta"
module = "test"
[[record]]
class = "CBeta"
struct = 901
fields = [
  { type = "std::map< std::string, bool >", name = "m_flags" },
  { type = "std::map< std::string, IDataPtr >", name = "m_records" },
  { type = "std::vector< CAlphaPtr >", name = "m_alphas" },
  { type = "EAlphaRule", name = "m_eRule" },
]
"""

# The framework itself defines the converters of maps of string to bool and
# to IDataPtr; these, of the schemas' own classes and enumerations, are generated.
SHARED = ["readVectorField_CAlphaPtr", "appendVectorNamed_CAlphaPtr", "appendVectorCompact_CAlphaPtr",
          "readEnumField_EAlphaRule"]


def write(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))
    return path


def generate(tmp):
    """Generates both modules into tmp/out; returns the two converters headers."""
    main, test = write(tmp, "alpha.toml", MAIN), write(tmp, "beta.toml", TEST)
    out = os.path.join(tmp, "out")
    for args in (["--module", "main", main], ["--module", "test", "--import", main, test]):
        proc = subprocess.run([sys.executable, GENERATOR, "--out", out, *args], capture_output=True, text=True)
        if proc.returncode != 0:
            raise AssertionError(proc.stderr)
    texts = []
    for name in ("main_converters.h", "test_converters.h"):
        with open(os.path.join(out, name), encoding="utf-8") as f:
            texts.append(f.read())
    return out, texts[0], texts[1]


class Guards(unittest.TestCase):
    def test_each_definition_is_guarded_by_its_own_name(self):
        with tempfile.TemporaryDirectory() as tmp:
            _, main, test = generate(tmp)
        for header in (main, test):
            definitions = re.findall(r"^inline void (\w+)\(", header, re.M)
            self.assertTrue(definitions)
            for name in definitions:
                guard = "TESSERA_CONVERTER_" + name
                self.assertEqual(1, len(re.findall(r"^inline void %s\(" % name, header, re.M)), name)
                self.assertRegex(header, r"#ifndef %s\n#define %s\ninline void %s\(" % (guard, guard, name))
            # Every definition is closed by the #endif that follows it.
            self.assertEqual(len(definitions), header.count("#endif\n"))
        for name in SHARED:
            self.assertIn("#ifndef TESSERA_CONVERTER_%s\n" % name, main, name)
            self.assertIn("#ifndef TESSERA_CONVERTER_%s\n" % name, test, name)

    @unittest.skipUnless(shutil.which("g++") and os.path.isdir("/usr/include/mongo"), "needs g++ and the BSON headers")
    def test_both_headers_compile_together(self):
        with tempfile.TemporaryDirectory() as tmp:
            out, _, _ = generate(tmp)
            source = write(tmp, "both.cpp", """
                #include "main_converters.h"
                #include "test_converters.h"
                void use(const bson::BSONElement& e, std::map<std::string, bool>& m, qbservice::EAlphaRule& r) {
                    qbservice::readMapField_String_Bool(e, m);
                    qbservice::readEnumField_EAlphaRule(e, r);
                }
                """)
            proc = subprocess.run(["g++", "-std=c++17", "-fsyntax-only", "-DBOOST_BIND_GLOBAL_PLACEHOLDERS",
                                   "-I", ROOT, "-I", out, source], capture_output=True, text=True)
        self.assertEqual(0, proc.returncode, proc.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
