"""The service common generator refuses schemas it cannot turn into correct
code, with a message naming the enumeration, record or member; the module's
own schema passes and its output is written only when it changes."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "common", "gen_service_common.py")
SCHEMA = os.path.join(HERE, "..", "..", "common", "service_common.toml")

ENUM = """
[[enum]]
name = "EKind"
values = [ { value = 1, enumerator = "K_ONE", text = "一" } ]
"""
DEFAULTS = """
[defaults]
value = { "int" = 2147483647, "double" = 0.0, "bool" = false, "long long" = 0 }
"""


def run(schema, *args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "schema.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(schema))
        out = os.path.join(tmp, "out")
        proc = subprocess.run([sys.executable, "-B", GENERATOR, *(args or ("--out", out)), path],
                              capture_output=True, text=True)
        return proc.returncode, proc.stderr


def record(fields, extra="", defaults=DEFAULTS):
    return defaults + ENUM + '[[record]]\nclass = "CBase"\nfields = [ { type = "int", name = "m_a" } ]\n' + \
        '[[record]]\nclass = "CRec"\n' + extra + "fields = [\n" + ",\n".join(fields) + "\n]\n"


class Refusals(unittest.TestCase):
    CASES = [
        ("unknown type", record(['{ type = "float", name = "m_x" }']), "field m_x: unknown type 'float'"),
        ("vector of a later record", record(['{ type = "vector<CLater>", name = "m_v" }']),
         "vector item CLater is not an earlier record"),
        ("duplicate member", record(['{ type = "int", name = "m_b" }', '{ type = "int", name = "m_b" }']),
         "member m_b declared twice"),
        ("member repeated after from", record(['{ type = "int", name = "m_a" }'],
                                              'from = { record = "CBase", count = 1 }\n'),
         "member m_a declared twice"),
        ("from an unknown record", record(['{ type = "int", name = "m_b" }'],
                                          'from = { record = "CNone", count = 1 }\n'),
         "is not an earlier record"),
        ("from more rows than there are", record(['{ type = "int", name = "m_b" }'],
                                                 'from = { record = "CBase", count = 2 }\n'),
         "from count 2 is out of range"),
        ("duplicate record", record(['{ type = "int", name = "m_b" }']).replace('"CRec"', '"CBase"'),
         "record CBase: declared twice"),
        ("int default too large", record(['{ type = "int", name = "m_b", default = 2147483648 }']),
         "does not fit an int"),
        ("text default for a double", record(['{ type = "double", name = "m_d", default = "x" }']),
         "is not a number"),
        ("number default for a bool", record(['{ type = "bool", name = "m_f", default = 1 }']), "is not a bool"),
        ("infinite double default", record(['{ type = "double", name = "m_d", default = inf }']), "not finite"),
        ("default for a document", record(['{ type = "bson::BSONObj", name = "m_o", default = 1 }']),
         "takes no default"),
        ("no default for a number", record(['{ type = "int", name = "m_b" }'], defaults=""),
         "no default for a int member"),
        ("text without a GBK form", record(['{ type = "std::string", name = "m_s", default = "\U0001F600" }']),
         "has no GBK form"),
        ("member name that is not an identifier", record(['{ type = "int", name = "m b" }']),
         "is not a C++ identifier"),
        ("more members than a record may have",
         record(['{ type = "int", name = "m_%d" }' % i for i in range(65)]), "65 members, more than the 64"),
        ("unknown row key", record(['{ type = "int", name = "m_b", number = 2.0 }']), "unknown key(s) number"),
        ("enumeration value out of range", ENUM.replace("value = 1", "value = 2147483648"), "is not an int"),
        ("enumerator declared twice", ENUM.replace("values = [", 'values = [ { value = 2, enumerator = "K_ONE" },'),
         "enumerator K_ONE declared twice"),
        ("enumeration without values", '[[enum]]\nname = "EEmpty"\nvalues = []\n', "enum EEmpty: no values"),
    ]

    def test_refusals(self):
        for what, schema, message in self.CASES:
            with self.subTest(what):
                code, err = run(schema, "--check")
                self.assertEqual(1, code, err)
                self.assertIn(message, err)


class Output(unittest.TestCase):
    def test_module_schema_passes(self):
        proc = subprocess.run([sys.executable, "-B", GENERATOR, "--check", SCHEMA], capture_output=True, text=True)
        self.assertEqual(0, proc.returncode, proc.stderr)

    def test_files_are_rewritten_only_when_they_change(self):
        with tempfile.TemporaryDirectory() as out:
            args = [sys.executable, "-B", GENERATOR, "--out", out, SCHEMA]
            subprocess.run(args, check=True)
            header = os.path.join(out, "service_common_records.h")
            os.utime(header, (1, 1))
            subprocess.run(args, check=True)
            self.assertEqual(1, os.stat(header).st_mtime)


if __name__ == "__main__":
    unittest.main()
