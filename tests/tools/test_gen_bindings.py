"""The binder generator binds exactly the classes its list names, in order,
from the schemas' fields, and refuses lists it cannot turn into bindings."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

GENERATOR = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "gen_bindings.py")

SCHEMA = """
group = "sample"
module = "test"
[[enum]]
name = "EColor"
values = { RED = 1 }
[[record]]
class = "CInner"
struct = 801
fields = [ { type = "std::string", name = "m_strCode" } ]
[[record]]
class = "COuter"
struct = 802
fields = [
  { type = "int", name = "m_nId" },
  { type = "long long", name = "m_nBig" },
  { type = "EColor", name = "m_eColor" },
  { type = "CInnerPtr", name = "m_ptr" },
  { type = "CInner", name = "m_inner" },
  { type = "std::vector< CInner >", name = "m_items" },
  { type = "bool", name = "m_bOn" },
]
"""


def run(list_text, extra_args=()):
    with tempfile.TemporaryDirectory() as tmp:
        schema = os.path.join(tmp, "sample.toml")
        with open(schema, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(SCHEMA))
        lst = os.path.join(tmp, "scripted.toml")
        with open(lst, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(list_text))
        out = os.path.join(tmp, "out")
        proc = subprocess.run([sys.executable, GENERATOR, "--list", lst, "--out", out, *extra_args, schema],
                              capture_output=True, text=True)
        files = {}
        if os.path.isdir(out):
            for name in os.listdir(out):
                with open(os.path.join(out, name), encoding="utf-8") as f:
                    files[name] = f.read()
        return proc.returncode, proc.stderr, files


LIST = """
function = "init_Sample"
header = "sample_script.h"
units = 2
classes = ["COuter", "CInner"]
[strings]
GREETING = "系统"
"""


class Output(unittest.TestCase):
    def setUp(self):
        code, err, self.files = run(LIST)
        self.assertEqual(code, 0, err)

    def test_units_header_and_init(self):
        self.assertEqual(sorted(self.files), ["sample_script.h", "scripted_bind_0.cpp", "scripted_bind_1.cpp",
                                              "scripted_binders.h", "scripted_init.cpp"])
        self.assertIn("bool init_Sample(lua_State* L);", self.files["sample_script.h"])
        init = self.files["scripted_init.cpp"]
        # The text global first (GBK bytes), then the type ids and the binders in list order.
        order = [init.index(s) for s in ('setGlobalString(L, "GREETING", "\\xCF\\xB5\\xCD\\xB3", 4)',
                                         '"QY_COuter", 802', '"QY_CInner", 801', "bindCOuter(L)", "bindCInner(L)")]
        self.assertEqual(order, sorted(order))

    def test_every_field_gets_the_property_of_its_kind_then_the_globals(self):
        binders = self.files["scripted_bind_0.cpp"] + self.files["scripted_bind_1.cpp"]
        outer = binders[binders.index("void bindCOuter"):]
        outer = outer[:outer.index("\n}\n")]
        expected = ["IntProp<&COuter::m_nId>", "Int64Prop<&COuter::m_nBig>", "EnumProp<&COuter::m_eColor>",
                    "PtrProp<&COuter::m_ptr>", "RecordProp<&COuter::m_inner>", "ContainerProp<&COuter::m_items>",
                    "ValueProp<&COuter::m_bOn>", '"COuterVec", "COuterObjVec"', '"COuter_m_nId", COuter::ITEM_m_nId',
                    '"COuter_m_bOn", COuter::ITEM_m_bOn', '"COuter_NULL"']
        positions = [outer.index(e) for e in expected]
        self.assertEqual(positions, sorted(positions))
        # Each class is bound in exactly one unit.
        self.assertEqual(binders.count("void bindCOuter("), 1)
        self.assertEqual(binders.count("void bindCInner("), 1)

    def test_classes_only_lists_set_no_globals(self):
        code, err, files = run(LIST.replace("units = 2", "units = 1\ntype_globals = false\nfield_globals = false"))
        self.assertEqual(code, 0, err)
        self.assertNotIn("QY_", files["scripted_init.cpp"])
        self.assertNotIn("setGlobalNumber", files["scripted_bind_0.cpp"])


class Refusals(unittest.TestCase):
    def refused(self, list_text, message):
        code, err, files = run(list_text)
        self.assertEqual(code, 1, err)
        self.assertIn(message, err)
        self.assertEqual(files, {})

    def test_refusals(self):
        cases = [
            (LIST.replace('"CInner"]', '"CMissing"]'), "class CMissing is not declared"),
            (LIST.replace('"CInner"]', '"COuter"]'), "a class is listed twice"),
            (LIST.replace("units = 2", "units = 0"), "'units' must be a positive int"),
            (LIST.replace('function = "init_Sample"', 'function = "2bad"'), "'function' must name"),
            (LIST.replace("units = 2", "units = 2\ncolour = 1"), "unknown key(s) colour"),
            (LIST.replace('classes = ["COuter", "CInner"]', "classes = []"), "'classes' must list"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                self.refused(text, message)


if __name__ == "__main__":
    unittest.main()
