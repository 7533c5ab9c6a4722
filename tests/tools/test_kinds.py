"""Every output agrees with the field-kind model (tools/kinds.py): for a
record holding one field of every kind, the generated class, rows, codec,
builder, parsers, converters and script bindings say what the field's kind
says, the kinds say what this file expects of them, and the framework
declares what the model names (kinds, policies, converters, type codes)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOLS = os.path.join(ROOT, "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(ROOT, "common"))

import gen_records  # noqa: E402
import gen_service_common  # noqa: E402
import kinds  # noqa: E402

SCHEMA = """
group = "sample"
module = "test"

[[enum]]
name = "ESide"
values = { SIDE_BUY = 1, SIDE_SELL = 2 }

[[record]]
class = "CLeaf"
struct = 801
fields = [ { type = "int", name = "m_n" } ]

[[record]]
class = "CAll"
struct = 802
fields = [
  { type = "bool", name = "m_b", default = true },
  { type = "int", name = "m_n", default = 7, intbool = [6, 11] },
  { type = "long long", name = "m_ll" },
  { type = "double", name = "m_d", default = 1.5 },
  { type = "std::string", name = "m_s", default = "x" },
  { type = "ESide", name = "m_e", default = 2 },
  { type = "bson::bo", name = "m_o" },
  { type = "CLeafPtr", name = "m_p" },
  { type = "CLeaf", name = "m_r" },
  { type = "std::vector< bool >", name = "m_vb" },
  { type = "std::vector< int >", name = "m_vn" },
  { type = "std::vector< double >", name = "m_vd" },
  { type = "std::vector< std::string >", name = "m_vs" },
  { type = "std::vector< IDataPtr >", name = "m_va" },
  { type = "std::vector< CLeafPtr >", name = "m_vp" },
  { type = "std::vector< CLeaf >", name = "m_vr" },
  { type = "std::map< std::string, double >", name = "m_msd" },
  { type = "std::map< std::string, std::string >", name = "m_mss" },
  { type = "std::map< std::string, int >", name = "m_msn" },
  { type = "std::map< std::string, bool >", name = "m_msb" },
  { type = "std::map< std::string, IDataPtr >", name = "m_msa" },
  { type = "std::map< std::string, CLeafPtr >", name = "m_msp" },
  { type = "std::map< int, std::vector< std::string > >", name = "m_mnv" },
  { type = "std::map< ESide, CLeafPtr >", name = "m_mep" },
  { type = "std::map< int, int >", name = "m_mnn", hooks = { "a=b;c|d,e\\"f\\\\g" = [[80201], [80202, 80203]], getColor = [] } },
]
"""

# What each declared type is, written out independently of the model:
# (member type, type code, policy, row tag, script category).
EXPECTED = {
    "m_b": ("bool", "DT_BOOL", "BoolKind", "{FieldKind::Bool}", "value"),
    "m_n": ("int", "DT_INT", "IntKind", "{FieldKind::Int}", "int"),
    "m_ll": ("long long", "DT_INT64", "Int64Kind", "{FieldKind::Int64}", "int64"),
    "m_d": ("double", "DT_DOUBLE", "DoubleKind", "{FieldKind::Double}", "value"),
    "m_s": ("std::string", "DT_STRING", "StringKind", "{FieldKind::String}", "value"),
    "m_e": ("ESide", "DT_ENUM", "EnumKind<ESide>", "{FieldKind::Enum}", "enum"),
    "m_o": ("bson::bo", "DT_OBJECT", "BsonKind", "{FieldKind::Bson}", "container"),
    "m_p": ("CLeafPtr", "DT_OBJECT", "RecordPtrKind<CLeaf>", "{FieldKind::RecordPtr, 801}", "ptr"),
    "m_r": ("CLeaf", "DT_OBJECT", "RecordKind<CLeaf>", "{FieldKind::Record, 801}", "record"),
    "m_vb": ("std::vector<bool>", "DT_VECTOR_BOOL", "VectorKind<BoolItem>",
             "{FieldKind::Vector, -1, FieldKind::Bool}", "container"),
    "m_vn": ("std::vector<int>", "DT_VECTOR_INT", "VectorKind<IntItem>",
             "{FieldKind::Vector, -1, FieldKind::Int}", "container"),
    "m_vd": ("std::vector<double>", "DT_VECTOR_DOUBLE", "VectorKind<DoubleItem>",
             "{FieldKind::Vector, -1, FieldKind::Double}", "container"),
    "m_vs": ("std::vector<std::string>", "DT_VECTOR_STRING", "VectorKind<StringItem>",
             "{FieldKind::Vector, -1, FieldKind::String}", "container"),
    "m_va": ("std::vector<IDataPtr>", "DT_VECTOR_OBJECT", "VectorKind<IDataPtrItem>",
             "{FieldKind::Vector, -1, FieldKind::IDataPtr}", "container"),
    "m_vp": ("std::vector<CLeafPtr>", "DT_VECTOR_OBJECT", "VectorKind<RecordPtrItem<CLeaf>>",
             "{FieldKind::Vector, 801, FieldKind::RecordPtr}", "container"),
    "m_vr": ("std::vector<CLeaf>", "DT_VECTOR_OBJECT", "VectorKind<RecordItem<CLeaf>>",
             "{FieldKind::Vector, 801, FieldKind::Record}", "container"),
    "m_msd": ("std::map<std::string, double>", "DT_OBJECT", "MapKind<StringKey, DoubleValue>",
              "{FieldKind::Map, -1, FieldKind::Double, FieldKind::String}", "container"),
    "m_mss": ("std::map<std::string, std::string>", "DT_OBJECT", "MapKind<StringKey, StringValue>",
              "{FieldKind::Map, -1, FieldKind::String, FieldKind::String}", "container"),
    "m_msn": ("std::map<std::string, int>", "DT_OBJECT", "MapKind<StringKey, IntValue>",
              "{FieldKind::Map, -1, FieldKind::Int, FieldKind::String}", "container"),
    "m_msb": ("std::map<std::string, bool>", "DT_OBJECT", "MapKind<StringKey, BoolValue>",
              "{FieldKind::Map, -1, FieldKind::Bool, FieldKind::String}", "container"),
    "m_msa": ("std::map<std::string, IDataPtr>", "DT_OBJECT", "MapKind<StringKey, IDataPtrItem>",
              "{FieldKind::Map, -1, FieldKind::IDataPtr, FieldKind::String}", "container"),
    "m_msp": ("std::map<std::string, CLeafPtr>", "DT_OBJECT", "MapKind<StringKey, RecordPtrItem<CLeaf>>",
              "{FieldKind::Map, 801, FieldKind::RecordPtr, FieldKind::String}", "container"),
    "m_mnv": ("std::map<int, std::vector<std::string>>", "DT_OBJECT", "MapKind<IntKey<int>, VectorStringItem>",
              "{FieldKind::Map, -1, FieldKind::Vector, FieldKind::Int, FieldKind::String}", "container"),
    "m_mep": ("std::map<ESide, CLeafPtr>", "DT_OBJECT", "MapKind<IntKey<ESide>, RecordPtrItem<CLeaf>>",
              "{FieldKind::Map, 801, FieldKind::RecordPtr, FieldKind::Enum}", "container"),
    "m_mnn": ("std::map<int, int>", "DT_OBJECT", "MapKind<IntKey<int>, IntValue>",
              "{FieldKind::Map, -1, FieldKind::Int, FieldKind::Int}", "container"),
}

# The converters a field of each container or named type needs beyond the
# framework's own, written out independently of the model.
EXPECTED_CONVERTERS = {
    "readEnumField_ESide", "readRecordField_CLeaf", "appendRecordFieldNamed_CLeaf",
    "readVectorField_Bool", "appendVectorNamed_Bool", "appendVectorCompact_Bool",
    "readVectorField_Double", "appendVectorNamed_Double", "appendVectorCompact_Double",
    "readVectorField_CLeafPtr", "appendVectorNamed_CLeafPtr", "appendVectorCompact_CLeafPtr",
    "readVectorField_CLeaf", "appendVectorNamed_CLeaf", "appendVectorCompact_CLeaf",
    "readMapField_String_CLeafPtr", "appendMapNamed_String_CLeafPtr", "appendMapCompact_String_CLeafPtr",
    "readMapField_ESide_CLeafPtr", "appendMapNamed_ESide_CLeafPtr", "appendMapCompact_ESide_CLeafPtr",
    "readMapField_Int_Int", "appendMapNamed_Int_Int", "appendMapCompact_Int_Int",
}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Generated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = cls.tmp.name
        schema = os.path.join(tmp, "sample.toml")
        with open(schema, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(SCHEMA))
        lst = os.path.join(tmp, "scripted.toml")
        with open(lst, "w", encoding="utf-8") as f:
            f.write('function = "init_Sample"\nclasses = ["CAll"]\n')
        cls.out = os.path.join(tmp, "out")
        sweep = os.path.join(tmp, "sweep.lua")
        subprocess.run([sys.executable, "-B", os.path.join(TOOLS, "gen_records.py"), "--module", "test",
                        "--out", cls.out, schema], check=True)
        subprocess.run([sys.executable, "-B", os.path.join(TOOLS, "gen_bindings.py"), "--list", lst,
                        "--sweep", sweep, schema], check=True)
        cls.header = read(os.path.join(cls.out, "records", "sample", "sample_records.h"))
        cls.source = read(os.path.join(cls.out, "records", "sample", "sample_records.cpp"))
        cls.converters = read(os.path.join(cls.out, "test_converters.h"))
        cls.sweep = read(sweep)
        model = gen_records.Model([gen_records.load(schema)], [])
        cls.model = model
        cls.fields = model.records["CAll"].fields

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def body(self, start):
        text = self.source[self.source.index(start):]
        return text[:text.index("\n}\n") + 1]

    def test_the_kinds_are_what_the_declared_types_say(self):
        self.assertEqual(sorted(EXPECTED), sorted(f.name for f in self.fields))
        for f in self.fields:
            with self.subTest(f.name):
                cpp, code, policy, tag, category = EXPECTED[f.name]
                self.assertEqual(cpp, f.kind.cpp())
                self.assertEqual(code, f.kind.code())
                self.assertEqual(policy, f.kind.policy())
                self.assertEqual(policy, f.policy)
                self.assertEqual(tag, f.kind.tag({"CLeaf": 801}))
                self.assertEqual(category, f.kind.category())
                # The canonical text reads back as the same kind.
                self.assertEqual(f.kind, kinds.parse(f.kind.text(), {"CLeaf"}, {"ESide"}))

    def test_the_class_declares_each_member_with_its_kinds_type_and_default(self):
        for f in self.fields:
            with self.subTest(f.name):
                init = " = %s" % f.init if f.init is not None else ""
                self.assertIn("\n    %s %s%s;\n" % (f.kind.cpp(), f.name, init), self.header)
        self.assertIn("    bool m_b = true;\n", self.header)
        self.assertIn("    ESide m_e = SIDE_SELL;\n", self.header)
        self.assertIn("    std::string m_s = \"x\";\n", self.header)

    def test_each_row_carries_the_kinds_code_text_and_tag(self):
        rows = self.body("const FieldRow kRows_CAll[] = {")
        for f in self.fields:
            with self.subTest(f.name):
                line = re.search(r"^    \{%d, .*\},$" % f.fid, rows, re.M).group(0)
                self.assertTrue(line.startswith("    {%d, %s, " % (f.fid, f.kind.code())), line)
                self.assertIn(", \"%s\", " % f.kind.text(), line)
                self.assertTrue(line.endswith(", %s}," % EXPECTED[f.name][3]), line)

    def test_the_codec_writes_and_reads_each_field_as_its_kind_says(self):
        named = self.body("TESSERA_FLATTEN void writeNamed_CAll(")
        compact = self.body("TESSERA_FLATTEN void writeCompact_CAll(")
        reader = self.body("void readField_CAll(")
        equal = self.body("bool equal_CAll(")
        builder = self.body("void registerCAll() {")
        for f in self.fields:
            with self.subTest(f.name):
                member = "r." + f.name
                self.assertIn("    %s\n" % f.kind.write(member, f.name, False), named)
                test = gen_records.default_test(f, self.model)
                self.assertIn("    if (!(%s)) %s\n" % (test, f.kind.write(member, str(f.pos), True)), compact)
                self.assertIn("    case %d: %s return;\n" % (f.pos, f.kind.read(member)), reader)
                self.assertIn("%s::equal(a.%s, b.%s)" % (f.policy, f.name, f.name), equal)
                self.assertIn("    fields.add<%s>(d.%s);\n" % (f.policy, f.name), builder)
                self.assertIn("class TESSERA_LOCAL CAll_%s final : public KindParser<%s> {" % (f.name, f.policy),
                              self.source)
        # Writing every field (all) is handed over before the first test.
        self.assertIn("bool all) {\n    if (TESSERA_UNLIKELY(all)) {\n        writeEveryFieldCompact(record, b);\n"
                      "        return;\n    }\n    const CAll& r", compact)
        # Every kind writes a constant head (type byte, name, terminator)
        # through the writer's cursor: the fixed-size ones and raw documents
        # as one reservation, containers then their array in the writer's
        # encoding; both writers end by storing the length. No field goes
        # through the driver's appends by name.
        self.assertIn('    BoolKind::put(w, "\\x08m_b", r.m_b);\n', named)
        self.assertIn(') EnumKind<ESide>::put(w, "\\x10" "5", r.m_e);\n', compact)
        self.assertIn('    BsonKind::put(w, "\\x03m_o", r.m_o);\n', named)
        self.assertIn(') BsonKind::put(w, "\\x03" "6", r.m_o);\n', compact)
        self.assertIn('    VectorKind<RecordItem<CLeaf>>::putNamed(w, "\\x04m_vr", r.m_vr);\n', named)
        self.assertIn(') MapKind<StringKey, IDataPtrItem>::putCompact(w, "\\x04" ', compact)
        for writer in (named, compact):
            self.assertNotIn("w.through(", writer)
        # A record's field is always an embedded document: its head is a
        # constant too, and the writer's encoding is the document's.
        self.assertIn('    RecordPtrKind<CLeaf>::putNamed(w, "\\x03m_p", r.m_p);\n', named)
        self.assertIn('    RecordKind<CLeaf>::putNamed(w, "\\x03m_r", r.m_r);\n', named)
        self.assertIn(') RecordPtrKind<CLeaf>::putCompact(w, "\\x03" "7", r.m_p);\n', compact)
        self.assertIn(') RecordKind<CLeaf>::putCompact(w, "\\x03" "8", r.m_r);\n', compact)
        for writer in (named, compact):
            self.assertEqual(writer.count("    ElementWriter w(b);\n"), 1)
            self.assertTrue(writer.endswith("    w.finish();\n"), writer[-200:])
        self.assertIn("!r.m_p", compact)
        # A small record held by value is at its default when each of its
        # fields is: tested in line; a larger one is compared with the
        # prototype's member.
        self.assertIn("    if (!((IntKind::equal(r.m_r.m_n, 0)))) RecordKind<CLeaf>::putCompact(", compact)
        m_r = next(f for f in self.fields if f.name == "m_r")
        leaf = self.model.records["CLeaf"]
        wide = types.SimpleNamespace(records={"CLeaf": types.SimpleNamespace(
            fields=leaf.fields * (gen_records.INLINE_HELD_TESTS + 1))})
        self.assertEqual("RecordKind<CLeaf>::equal(r.m_r, d.m_r)", gen_records.default_test(m_r, wide))
        self.assertIn("r.m_vr.empty()", compact)
        self.assertIn("r.m_o.isEmpty()", compact)
        self.assertIn("StringKind::is(r.m_s, \"x\")", compact)

    def test_the_converters_header_defines_what_the_kinds_name_and_nothing_the_framework_has(self):
        defined = set(re.findall(r"^inline void (\w+)\(", self.converters, re.M))
        from_model = set()
        for f in self.fields:
            for c in f.kind.converters():
                from_model.add(c.name)
                self.assertIn("#ifndef TESSERA_CONVERTER_%s\n#define TESSERA_CONVERTER_%s\n%s#endif\n"
                              % (c.name, c.name, c.definition()), self.converters)
        self.assertEqual(EXPECTED_CONVERTERS, defined)
        self.assertEqual(from_model, defined)
        self.assertFalse(defined & kinds.FRAMEWORK_CONVERTERS)

    def test_the_destructor_releases_the_members_whose_kinds_hold_links(self):
        links = [f.name for f in self.fields if f.kind.holds_links()]
        self.assertEqual(["m_p", "m_va", "m_vp", "m_msa", "m_msp", "m_mep"], links)
        self.assertIn("CAll::~CAll() { releaseLinks(%s); }\n" % ", ".join(links), self.source)
        self.assertIn("CLeaf::~CLeaf() = default;\n", self.source)

    def test_the_script_bindings_take_each_fields_category_and_text(self):
        for f in self.fields:
            with self.subTest(f.name):
                self.assertIn('    {"%s", %d, "%s", "%s"},\n' % (f.name, f.fid, f.kind.category(),
                                                             f.kind.text().replace("qbservice::", "")), self.sweep)

    def test_lists_are_constant_tables_with_any_hook_name(self):
        self.assertIn("const int kIntBool_80202[] = {6, 11};\n", self.source)
        self.assertIn("const int kHookIds_80225[] = {80201, 80202, 80203};\n", self.source)
        self.assertIn("const RowList<int> kHookPaths_80225[] = {{kHookIds_80225 + 0, 1}, {kHookIds_80225 + 1, 2}};\n",
                      self.source)
        self.assertIn('const HookRow kHooks_80225[] = {{"a=b;c|d,e\\"f\\\\g", {kHookPaths_80225 + 0, 2}}, '
                      '{"getColor", {}}};\n', self.source)
        self.assertRegex(self.source, r"\{80202, DT_INT, .*, rowList\(kIntBool_80202\), \{\}, \"m_n\",")
        self.assertRegex(self.source, r"\{80225, DT_OBJECT, .*, \{\}, rowList\(kHooks_80225\), \"m_mnn\",")

    @unittest.skipUnless(shutil.which("g++") and os.path.isdir("/usr/include/mongo"), "needs g++ and the BSON headers")
    def test_the_generated_source_compiles_against_the_framework(self):
        proc = subprocess.run(["g++", "-std=c++17", "-fsyntax-only", "-DBOOST_BIND_GLOBAL_PLACEHOLDERS",
                               "-I", ROOT, "-I", self.out,
                               os.path.join(self.out, "records", "sample", "sample_records.cpp")],
                              capture_output=True, text=True)
        self.assertEqual(0, proc.returncode, proc.stderr[-3000:])


class Framework(unittest.TestCase):
    """The framework declares what the model names."""

    @classmethod
    def setUpClass(cls):
        # The framework's declarations are in the headers framework.h
        # includes (the kinds, the containers and their converters, the
        # registration rows, ...).
        umbrella = read(os.path.join(ROOT, "framework", "framework.h"))
        parts = re.findall(r'^#include "(framework/\w+\.h)"', umbrella, re.M)
        cls.parts = parts
        cls.header = "".join(read(os.path.join(ROOT, part)) for part in parts)
        cls.idata = read(os.path.join(ROOT, "idata", "idata.h"))

    def test_the_umbrella_includes_the_kinds_containers_and_registration(self):
        for part in ("framework/kinds.h", "framework/containers.h", "framework/registration.h"):
            self.assertIn(part, self.parts)

    def test_the_framework_defines_exactly_the_converters_the_model_lists(self):
        declared = set(re.findall(r"\b((?:read|append)(?:Vector|Map)\w*_\w+)\s*\(", self.header))
        self.assertEqual(kinds.FRAMEWORK_CONVERTERS, declared)

    def test_field_kind_enumerators_are_the_models_tags_in_order(self):
        body = re.search(r"enum class FieldKind : unsigned char \{(.*?)\};", self.header, re.S).group(1)
        names = re.findall(r"^\s*(\w+),", body, re.M)
        self.assertEqual(list(kinds.TAGS), names)

    def every_kind(self):
        leaf, side = kinds.Record("CLeaf"), kinds.Enum("ESide")
        scalars = [kinds.Scalar(n) for n in kinds.SCALARS] + [kinds.Text(), kinds.Document(), side,
                                                              kinds.RecordPtr("CLeaf"), leaf]
        items = [k for k in scalars + [kinds.RecordPtr()] if self.can(k.item_policy)]
        values = [k for k in scalars + [kinds.RecordPtr(), kinds.Vector(kinds.Text())] if self.can(k.value_policy)]
        keys = [k for k in scalars if self.can(k.key_policy)]
        return (scalars + [kinds.Vector(i) for i in items] +
                [kinds.Map(k, v) for k in keys for v in values])

    @staticmethod
    def can(policy):
        try:
            policy()
            return True
        except kinds.SchemaError:
            return False

    def test_every_policy_type_code_and_tag_the_model_writes_exists(self):
        for kind in self.every_kind():
            with self.subTest(kind.text()):
                for name in re.findall(r"[A-Za-z_]\w*", kind.policy()):
                    if name not in ("CLeaf", "ESide", "int"):
                        self.assertRegex(self.header, r"\bstruct %s\b" % name)
                self.assertRegex(self.idata, r"\b%s = \d+," % kind.code())
                for tag in re.findall(r"FieldKind::(\w+)", kind.tag({"CLeaf": 801})):
                    self.assertIn(tag, kinds.TAGS)
                self.assertEqual(kind, kinds.parse(kind.text(), {"CLeaf"}, {"ESide"}))

    def test_what_no_field_can_be(self):
        for text, message in (("IDataPtr", "a field cannot be an IDataPtr"),
                              ("std::vector< long long >", "a vector cannot hold long long"),
                              ("std::map< double, int >", "a map cannot be keyed by double"),
                              ("std::map< int, bson::bo >", "a map cannot hold values of bson::bo")):
            with self.subTest(text):
                kind = kinds.parse(text, {"CLeaf"}, {"ESide"})
                with self.assertRaisesRegex(kinds.SchemaError, re.escape(message)):
                    kind.policy()


class ServiceCommon(unittest.TestCase):
    """The service common module's plain records take their member types and
    literals from the same kinds, with limits spelled as numbers."""

    def test_plain_member_types_are_kinds(self):
        for text, kind in gen_service_common.PLAIN_KINDS.items():
            with self.subTest(text):
                self.assertIsInstance(kind, kinds.Kind)
                self.assertEqual(text, kind.cpp())

    def test_plain_defaults_spell_limits_as_numbers(self):
        lit = gen_service_common.default_literal
        self.assertEqual("2147483647", lit(kinds.Scalar("int"), 2**31 - 1, "here"))
        self.assertEqual("(-2147483647 - 1)", lit(kinds.Scalar("int"), -2**31, "here"))
        self.assertEqual("(-9223372036854775807LL - 1)", lit(kinds.Scalar("long long"), -2**63, "here"))
        self.assertEqual("1.7976931348623157e+308", lit(kinds.Scalar("double"), 1.7976931348623157e308, "here"))
        self.assertEqual("std::numeric_limits<double>::max()",
                         kinds.Scalar("double").default_literal(1.7976931348623157e308, "here"))
        with self.assertRaisesRegex(kinds.SchemaError, "not finite"):
            lit(kinds.Scalar("double"), float("inf"), "here")

    def test_the_generated_header_declares_the_kinds_types(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, "-B", os.path.join(ROOT, "common", "gen_service_common.py"), "--out",
                            out, os.path.join(ROOT, "common", "service_common.toml")], check=True)
            header = read(os.path.join(out, "service_common_records.h"))
        enums, records = gen_service_common.load(os.path.join(ROOT, "common", "service_common.toml"))
        self.assertTrue(records)
        for r in records:
            for f in r["fields"]:
                self.assertRegex(header, r"\n    %s %s[ ;]" % (re.escape(f["type"]), f["name"]))


if __name__ == "__main__":
    unittest.main()
