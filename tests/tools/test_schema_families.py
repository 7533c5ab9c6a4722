"""Record families: one field table expanded into every member record, with the
members' differences applied, and the refusals of malformed families."""

import os
import subprocess
import sys
import tempfile
import textwrap
import tomllib
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)

import schema_families  # noqa: E402

GENERATOR = os.path.join(TOOLS, "gen_records.py")

FAMILY = """
group = "sample"
module = "test"

[[record]]
class = "CPlain"
struct = 801
fields = [ { type = "int", name = "m_n" } ]

[[family]]
name = "answers"
defaults = { brokers = "0,1,2", value = { "int" = 7 } }
fields = [
  { type = "bool", name = "success" },
  { type = "std::vector< IDataPtr >", name = "value", desc = "list" },
]
members = [
  { class = "CAnswerA", struct = 802 },
  { class = "CAnswerText", struct = 803, fields = { value = { type = "std::string", desc = "" } } },
  { class = "CAnswerNarrow", struct = 804, defaults = { brokers = "0", value = { "double" = 1.5 } } },
]
"""


def expand(text):
    return schema_families.expand_families(tomllib.loads(textwrap.dedent(text)), "sample.toml")


def refusal(text):
    try:
        expand(text)
    except schema_families.FamilyError as e:
        return str(e)
    raise AssertionError("no refusal for:\n" + text)


class Expansion(unittest.TestCase):
    def test_members_become_records_after_the_declared_ones(self):
        data = expand(FAMILY)
        self.assertNotIn("family", data)
        self.assertEqual([("CPlain", 801), ("CAnswerA", 802), ("CAnswerText", 803), ("CAnswerNarrow", 804)],
                         [(r["class"], r["struct"]) for r in data["record"]])

    def test_a_plain_member_has_the_table_and_the_family_defaults(self):
        a = expand(FAMILY)["record"][1]
        self.assertEqual([{"type": "bool", "name": "success"},
                          {"type": "std::vector< IDataPtr >", "name": "value", "desc": "list"}], a["fields"])
        self.assertEqual({"brokers": "0,1,2", "value": {"int": 7}}, a["defaults"])
        self.assertNotIn("key", a)

    def test_field_overrides_replace_keys_of_that_row_only(self):
        records = expand(FAMILY)["record"]
        text = records[2]
        self.assertEqual({"type": "std::string", "name": "value", "desc": ""}, text["fields"][1])
        self.assertEqual({"type": "bool", "name": "success"}, text["fields"][0])
        # The other members keep the table as written.
        self.assertEqual("std::vector< IDataPtr >", records[1]["fields"][1]["type"])
        self.assertEqual("std::vector< IDataPtr >", records[3]["fields"][1]["type"])

    def test_member_defaults_go_over_the_family_defaults_value_table_merged(self):
        narrow = expand(FAMILY)["record"][3]
        self.assertEqual({"brokers": "0", "value": {"int": 7, "double": 1.5}}, narrow["defaults"])
        self.assertEqual({"brokers": "0,1,2", "value": {"int": 7}}, expand(FAMILY)["record"][1]["defaults"])

    def test_a_family_key_is_every_members_key(self):
        data = expand(FAMILY.replace('name = "answers"', 'name = "answers"\nkey = ["success"]'))
        self.assertEqual([["success"]] * 3, [r["key"] for r in data["record"][1:]])

    def test_the_loaded_schema_is_left_as_it_was(self):
        loaded = tomllib.loads(textwrap.dedent(FAMILY))
        before = repr(loaded)
        schema_families.expand_families(loaded, "sample.toml")
        self.assertEqual(before, repr(loaded))

    def test_a_schema_without_families_is_returned_unchanged(self):
        loaded = {"group": "sample", "record": [{"class": "C", "struct": 1}]}
        self.assertIs(loaded, schema_families.expand_families(loaded, "sample.toml"))


class Refusals(unittest.TestCase):
    CASES = [
        ("family without a name", FAMILY.replace('name = "answers"\n', ""), "a family needs a name"),
        ("unknown family key", FAMILY.replace('name = "answers"', 'name = "answers"\ncolour = 1'),
         "family 'answers': unknown key(s) colour"),
        ("no field rows", FAMILY.replace('fields = [\n  { type = "bool", name = "success" },\n'
                                         '  { type = "std::vector< IDataPtr >", name = "value", desc = "list" },\n]',
                                         "fields = []"), "non-empty list of field rows"),
        ("row without a member name", FAMILY.replace('{ type = "bool", name = "success" }', '{ type = "bool" }'),
         "field row #0 has no member name"),
        ("row that is not a table", FAMILY.replace('{ type = "bool", name = "success" }', '"success"'),
         "field row #0 is not a table"),
        ("duplicate row", FAMILY.replace('name = "value", desc', 'name = "success", desc'),
         "field success: duplicate member"),
        ("no members", FAMILY.split("members = [")[0] + "members = []\n", "non-empty list of members"),
        ("member without a class", FAMILY.replace('class = "CAnswerA", ', ""), "a member has no class"),
        ("member with a bad struct id", FAMILY.replace("struct = 802", 'struct = "802"'),
         "member CAnswerA: bad struct id '802'"),
        ("unknown member key", FAMILY.replace("struct = 802 }", "struct = 802, parent = \"CPlain\" }"),
         "member CAnswerA: unknown key(s) parent"),
        ("override of a missing field", FAMILY.replace("fields = { value =", "fields = { values ="),
         "member CAnswerText: overrides field 'values', which the family does not have"),
        ("override renaming a field", FAMILY.replace('value = { type = "std::string", desc = "" }',
                                                     'value = { name = "other" }'), "cannot rename it"),
        ("override that is not a table", FAMILY.replace('value = { type = "std::string", desc = "" }', 'value = 1'),
         "the override of field value must be a table"),
        ("member class twice", FAMILY.replace('"CAnswerText"', '"CAnswerA"'), "member CAnswerA: class declared twice"),
        ("member class also declared as a record", FAMILY.replace('"CAnswerNarrow"', '"CPlain"'),
         "member CPlain: class declared twice"),
        ("struct id twice in the family", FAMILY.replace("struct = 804", "struct = 802"),
         "member CAnswerNarrow: struct id 802 used twice in the family"),
    ]

    def test_each_refusal_names_the_file_and_the_fault(self):
        for label, text, message in self.CASES:
            with self.subTest(label):
                err = refusal(text)
                self.assertIn(message, err)
                self.assertTrue(err.startswith("sample.toml: "), err)


class ThroughTheGenerator(unittest.TestCase):
    def run_generator(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "sample.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
            out = os.path.join(tmp, "out")
            proc = subprocess.run([sys.executable, "-B", GENERATOR, "--module", "test", "--out", out, path],
                                  capture_output=True, text=True)
            source = ""
            if proc.returncode == 0:
                with open(os.path.join(out, "records", "sample", "sample_records.cpp"), encoding="utf-8") as f:
                    source = f.read()
            return proc, source

    def test_every_member_is_generated_with_its_own_struct_and_field_ids(self):
        proc, source = self.run_generator(FAMILY)
        self.assertEqual(0, proc.returncode, proc.stderr)
        # Each member's descriptor rows carry its own field ids, types and broker lists.
        self.assertIn("{80202, DT_VECTOR_OBJECT,", source)
        self.assertIn("{80302, DT_STRING,", source)
        self.assertIn('{80401, DT_BOOL, "", 1.0, 0x0, -1, "0", "bool"', source)
        self.assertIn('registerRecord<CAnswerText>(803, -1, "CAnswerText"', source)

    def test_family_faults_fail_the_generator_with_its_message(self):
        proc, _ = self.run_generator(FAMILY.replace('"CAnswerText"', '"CAnswerA"'))
        self.assertEqual(1, proc.returncode)
        self.assertIn("gen_records: error:", proc.stderr)
        self.assertIn("family 'answers': member CAnswerA: class declared twice", proc.stderr)

    def test_member_rows_are_checked_as_records_rows(self):
        proc, _ = self.run_generator(FAMILY.replace('{ type = "std::string", desc = "" }', '{ type = "float" }'))
        self.assertEqual(1, proc.returncode)
        self.assertIn("record CAnswerText: field value: unknown type 'float'", proc.stderr)


if __name__ == "__main__":
    unittest.main()
