"""The record generator refuses schemas it cannot turn into correct code, with a
message that names the file, the record and the field."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

GENERATOR = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "gen_records.py")

BASE = """
group = "{group}"
module = "test"
[[enum]]
name = "EColor"
values = {{ RED = 1 }}
[[record]]
class = "CBase"
struct = 801
fields = [ {{ type = "int", name = "m_nId" }} ]
"""


def run(schema, group="sample", extra_args=()):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, group + ".toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(schema))
        out = os.path.join(tmp, "out")
        proc = subprocess.run([sys.executable, GENERATOR, "--module", "test", "--out", out, *extra_args, path],
                              capture_output=True, text=True)
        files = sorted(os.path.relpath(os.path.join(d, n), out) for d, _, names in os.walk(out) for n in names)
        return proc.returncode, proc.stderr, files


def record(fields, extra=""):
    return BASE.format(group="sample") + "[[record]]\nclass = \"CRec\"\nstruct = 802\n" + extra + \
        "fields = [\n" + ",\n".join(fields) + "\n]\n"


class Refusals(unittest.TestCase):
    CASES = [
        ("unknown type", record(['{ type = "float", name = "m_x" }']), "unknown type 'float'"),
        ("unknown class", record(['{ type = "CMissingPtr", name = "m_p" }']), "unknown type 'CMissingPtr'"),
        ("duplicate member", record(['{ type = "int", name = "m_a" }', '{ type = "int", name = "m_a" }']),
         "field m_a: duplicate member"),
        ("duplicate struct id", BASE.format(group="sample") + '[[record]]\nclass = "CRec"\nstruct = 801\n',
         "struct id 801 already used by CBase"),
        ("int default too large", record(['{ type = "int", name = "m_a", default = 2147483648 }']),
         "does not fit an int"),
        ("text default for a double", record(['{ type = "double", name = "m_d", default = "x" }']),
         "is not a number"),
        ("default for a pointer", record(['{ type = "CBasePtr", name = "m_p", default = 1 }']), "takes no default"),
        ("hook naming a missing field id", record(['{ type = "int", name = "m_a", hooks = { h = [[80299]] } }']),
         "names field id 80299, which does not exist"),
        ("key member that does not exist", record(['{ type = "int", name = "m_a" }'], 'key = ["m_b"]\n'),
         "key member 'm_b' does not exist"),
        ("secret key member", record(['{ type = "std::string", name = "m_pw", secret = true }'], 'key = ["m_pw"]\n'),
         "secrets never enter keys"),
        ("derived record without its parent",
         BASE.format(group="sample") + '[[record]]\nclass = "CChild"\nstruct = 803\nparent = "CMissing"\n',
         "parent 'CMissing' is not a declared record"),
        ("parent registered after its child",
         BASE.format(group="sample") + '[[record]]\nclass = "CChild"\nstruct = 800\nparent = "CBase"\n',
         "must have a lower struct id"),
        ("records holding each other by value",
         BASE.format(group="sample") +
         '[[record]]\nclass = "CA"\nstruct = 810\nfields = [ { type = "CB", name = "m_b" } ]\n'
         '[[record]]\nclass = "CB"\nstruct = 811\nfields = [ { type = "CA", name = "m_a" } ]\n',
         "hold each other by value"),
        ("records by value nesting past the writers' bound",
         BASE.format(group="sample") +
         '[[record]]\nclass = "CD"\nstruct = 820\nfields = [ { type = "std::vector< int >", name = "m_v" } ]\n'
         '[[record]]\nclass = "CC"\nstruct = 821\nfields = [ { type = "CD", name = "m_d" } ]\n'
         '[[record]]\nclass = "CB"\nstruct = 822\nfields = [ { type = "CC", name = "m_c" } ]\n'
         '[[record]]\nclass = "CA"\nstruct = 823\nfields = [ { type = "CB", name = "m_b" } ]\n'
         '[[record]]\nclass = "CZ"\nstruct = 824\nfields = [ { type = "CA", name = "m_a" } ]\n',
         "record CZ: its document nests 5 levels before the next record's"),
        ("text without a GBK form", record(['{ type = "int", name = "m_a", desc = "\U0001F600" }']), "no GBK form"),
        ("unknown row key", record(['{ type = "int", name = "m_a", colour = 1 }']), "unknown key(s) colour"),
        ("a field of any record", record(['{ type = "IDataPtr", name = "m_p" }']),
         "field m_p: a field cannot be an IDataPtr"),
        ("a vector of maps", record(['{ type = "std::vector< std::map< std::string, int > >", name = "m_v" }']),
         "a vector cannot hold"),
        # Every row, record and file key has a type; a wrong one is named with its place.
        ("secret as text", record(['{ type = "std::string", name = "m_pw", secret = "no" }']),
         "record CRec: field m_pw: 'secret' must be a bool, not 'no'"),
        ("broker list as a number", record(['{ type = "int", name = "m_a", brokers = 7 }']),
         "record CRec: field m_a: 'brokers' must be a str, not 7"),
        ("pointee as a class name", record(['{ type = "CBasePtr", name = "m_p", pointee = "CBar" }']),
         "record CRec: field m_p: 'pointee' must be an int, not 'CBar'"),
        ("key as one text", record(['{ type = "int", name = "m_a" }'], 'key = "m_a"\n'),
         "record CRec: 'key' must be a list of str, not 'm_a'"),
        ("flags as a float", record(['{ type = "int", name = "m_a", flags = 1.5 }']),
         "field m_a: 'flags' must be an int"),
        ("number as text", record(['{ type = "int", name = "m_a", number = "2" }']),
         "field m_a: 'number' must be a number"),
        ("last as an int", record(['{ type = "int", name = "m_a", last = 1 }']), "field m_a: 'last' must be a bool"),
        ("type as a number", record(['{ type = 5, name = "m_a" }']), "field m_a: 'type' must be a str"),
        ("int-to-bool keys as texts", record(['{ type = "int", name = "m_a", intbool = ["6"] }']),
         "field m_a: 'intbool' must be a list of int"),
        ("struct id as text", BASE.format(group="sample") + '[[record]]\nclass = "CRec"\nstruct = "802"\n',
         "record CRec: 'struct' must be an int"),
        ("custom key as text", record(['{ type = "int", name = "m_a" }'], 'custom_key = "yes"\n'),
         "record CRec: 'custom_key' must be a bool"),
        ("file defaults of the wrong type", record(['{ type = "int", name = "m_a" }']) + '[defaults]\nsecret = 0\n',
         "[defaults]: 'secret' must be a bool"),
        ("record defaults of the wrong type",
         record(['{ type = "int", name = "m_a" }'], 'defaults = { number = true }\n'),
         "record CRec: defaults: 'number' must be a number"),
        ("hook without a name", record(['{ type = "int", name = "m_a", hooks = { "" = [] } }']),
         "field m_a: a hook needs a name"),
        ("int-to-bool key out of int range", record(['{ type = "int", name = "m_a", intbool = [2147483648] }']),
         "field m_a: intbool must be a list of ints"),
    ]

    def test_each_refusal_names_the_fault_and_writes_nothing(self):
        for label, schema, message in self.CASES:
            with self.subTest(label):
                code, err, files = run(schema)
                self.assertEqual(1, code, err)
                self.assertIn(message, err)
                self.assertIn("sample.toml", err)
                self.assertNotIn("Traceback", err)
                self.assertEqual([], files)

    def test_group_must_match_the_file_name(self):
        code, err, _ = run(BASE.format(group="other"), group="sample")
        self.assertEqual(1, code)
        self.assertIn("must match the file name", err)


class Output(unittest.TestCase):
    def test_a_valid_schema_writes_every_file(self):
        code, err, files = run(record(['{ type = "EColor", name = "m_e", default = 1, desc = "颜色" }']))
        self.assertEqual(0, code, err)
        self.assertEqual(["records/sample/sample_fwd.h", "records/sample/sample_records.cpp",
                          "records/sample/sample_records.h", "test_converters.h",
                          "test_fwd.h", "test_module.h", "test_registry.cpp"], files)

    def test_a_record_added_to_one_group_leaves_the_others_files_alone(self):
        # Each group header includes only the forward headers of the groups it
        # names, so only the changed group's files (and the module-wide ones
        # that list every group) change.
        first = 'group = "first"\nmodule = "test"\n[[enum]]\nname = "EFirst"\nvalues = { ONE = 1 }\n' \
                '[[record]]\nclass = "CFirst"\nstruct = 801\nfields = [ { type = "int", name = "m_a" } ]\n'
        second = 'group = "second"\nmodule = "test"\n[[record]]\nclass = "CSecond"\nstruct = 802\n' \
                 'fields = [ { type = "CFirstPtr", name = "m_p" }, { type = "EFirst", name = "m_e" } ]\n'
        added = '[[record]]\nclass = "CSecondMore"\nstruct = 803\nfields = [ { type = "int", name = "m_b" } ]\n'

        def generate(tmp, second_text):
            paths = []
            for name, text in (("first", first), ("second", second_text)):
                paths.append(os.path.join(tmp, name + ".toml"))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            out = os.path.join(tmp, "out")
            subprocess.run([sys.executable, GENERATOR, "--module", "test", "--out", out, *paths], check=True)
            texts = {}
            for d, _, names in os.walk(out):
                for n in names:
                    with open(os.path.join(d, n), encoding="utf-8") as f:
                        texts[os.path.relpath(os.path.join(d, n), out)] = f.read()
            return texts

        with tempfile.TemporaryDirectory() as tmp:  # one folder: the banners name the schema paths
            before, after = generate(tmp, second), generate(tmp, second + added)
        changed = sorted(name for name in before if before[name] != after[name])
        self.assertEqual(["records/second/second_fwd.h", "records/second/second_records.cpp",
                          "records/second/second_records.h", "test_registry.cpp"], changed)
        header = after["records/second/second_records.h"]
        self.assertIn('#include "records/first/first_fwd.h"', header)
        self.assertNotIn("test_fwd.h", header)
        self.assertIn("enum EFirst : int { ONE = 1 };", after["records/first/first_fwd.h"])

    def test_descriptions_become_gbk_escapes_split_before_hex_digits(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "sample.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(record(['{ type = "int", name = "m_a", desc = "系统A1" }']))
            out = os.path.join(tmp, "out")
            subprocess.run([sys.executable, GENERATOR, "--module", "test", "--out", out, path], check=True)
            with open(os.path.join(out, "records", "sample", "sample_records.cpp"), encoding="utf-8") as f:
                source = f.read()
        # CF B5 CD B3 is GBK for the two characters; "A1" would extend \xB3 without the split.
        self.assertIn('"\\xCF\\xB5\\xCD\\xB3" "A1"', source)


if __name__ == "__main__":
    unittest.main()
