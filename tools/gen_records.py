#!/usr/bin/env python3
"""Record generator.

Reads the record schema files (TOML) of one module and writes, per record
group, a header and a source with the record classes, their ITEM_ constants,
the parser classes <Class>_<member>, the registration builders, plus the
module's forward header (enumerations, forward declarations, pointer typedefs)
and its registration table. See docs/SCHEMA.md for the schema format.

  gen_records.py --module main --out DIR [--import X.toml ...] A.toml B.toml ...
  gen_records.py --check A.toml B.toml ...      (validate only)

Standard library only.
"""

import argparse
import math
import os
import re
import sys
import tomllib
from dataclasses import dataclass, field

MODULE_FUNCTIONS = {
    "main": "regist_Structs",
    "common": "regist_QBServiceCommon",
    "mobile": "regist_MobileCommon",
    "algo": "regist_QYAlgoStructs",
    "test": "regist_TestStructs",
}

@dataclass(frozen=True)
class ScalarKind:
    """One row of the field-kind table: everything each output needs of a
    scalar declared type. Record, enumeration and container kinds are built
    from these rows (see Type)."""
    cpp: str            # member type
    kind: str           # the framework's kind policy
    code: str           # descriptor type code
    zero: str = None    # constructor initializer when the row has no default
    item: str = None    # vector item / map value policy, when it can be one
    vector_code: str = None  # type code of a vector of it
    value: str = None   # map value policy
    key: str = None     # map key policy, when it can key a map
    converter: str = None  # its name part in converter names
    key_part: bool = False  # may be a key part
    element: int = None  # BSON element type byte, when the kind writes one fixed type (put with a constant head)


KINDS = {
    "bool": ScalarKind("bool", "BoolKind", "DT_BOOL", "false", "BoolItem", "DT_VECTOR_BOOL", "BoolValue", None, "Bool",
                       True, element=0x08),
    "int": ScalarKind("int", "IntKind", "DT_INT", "0", "IntItem", "DT_VECTOR_INT", "IntValue", "IntKey<int>", "Int",
                      True, element=0x10),
    "long long": ScalarKind("long long", "Int64Kind", "DT_INT64", "0LL", key_part=True, element=0x12),
    "double": ScalarKind("double", "DoubleKind", "DT_DOUBLE", "0.0", "DoubleItem", "DT_VECTOR_DOUBLE", "DoubleValue",
                         None, "Double", True, element=0x01),
    "std::string": ScalarKind("std::string", "StringKind", "DT_STRING", None, "StringItem", "DT_VECTOR_STRING",
                              "StringValue", "StringKey", "String", True, element=0x02),
    "bson::bo": ScalarKind("bson::bo", "BsonKind", "DT_OBJECT"),
}

INT_MIN, INT_MAX = -2**31, 2**31 - 1
LL_MIN, LL_MAX = -2**63, 2**63 - 1


class SchemaError(Exception):
    pass


# ---------------------------------------------------------------------------
# Types

class Type:
    """A parsed declared type."""

    def __init__(self, form, **kw):
        self.form = form  # scalar enum ptr record idataptr vector map
        self.__dict__.update(kw)

    # member type in C++
    def cpp(self):
        if self.form == "scalar":
            return KINDS[self.name].cpp
        if self.form in ("enum", "record"):
            return self.name
        if self.form == "ptr":
            return self.name + "Ptr"
        if self.form == "idataptr":
            return "IDataPtr"
        if self.form == "vector":
            return "std::vector<%s>" % self.item.cpp()
        if self.form == "map":
            return "std::map<%s, %s>" % (self.key.cpp(), self.value.cpp())
        raise AssertionError(self.form)

    # declared-type text as the descriptor carries it
    def text(self):
        if self.form == "scalar":
            return KINDS[self.name].cpp
        if self.form in ("enum", "record"):
            return "qbservice::" + self.name
        if self.form == "ptr":
            return "qbservice::%sPtr" % self.name
        if self.form == "idataptr":
            return "qbservice::IDataPtr"
        if self.form == "vector":
            return "std::vector< %s >" % self.item.text()
        if self.form == "map":
            return "std::map< %s, %s >" % (self.key.text(), self.value.text())
        raise AssertionError(self.form)

    def code(self):
        if self.form == "scalar":
            return KINDS[self.name].code
        if self.form == "enum":
            return "DT_ENUM"
        if self.form in ("ptr", "record", "map"):
            return "DT_OBJECT"
        if self.form == "vector":
            item = self.item
            if item.form == "scalar":
                return KINDS[item.name].vector_code
            return "DT_VECTOR_OBJECT"
        raise AssertionError(self.form)

    def kind(self):
        if self.form == "scalar":
            return KINDS[self.name].kind
        if self.form == "enum":
            return "EnumKind<%s>" % self.name
        if self.form == "ptr":
            return "RecordPtrKind<%s>" % self.name
        if self.form == "record":
            return "RecordKind<%s>" % self.name
        if self.form == "vector":
            return "VectorKind<%s>" % item_traits(self.item)
        if self.form == "map":
            return "MapKind<%s, %s>" % (key_traits(self.key), value_traits(self.value))
        raise AssertionError(self.form)

    def classes(self):
        """(class, held by value) pairs this type names."""
        if self.form in ("ptr", "record"):
            return [(self.name, self.form == "record")]
        if self.form == "vector":
            return self.item.classes()
        if self.form == "map":
            return self.key.classes() + self.value.classes()
        return []

    def enums(self):
        if self.form == "enum":
            return [self.name]
        if self.form == "vector":
            return self.item.enums()
        if self.form == "map":
            return self.key.enums() + self.value.enums()
        return []


def item_traits(t):
    if t.form == "scalar" and KINDS[t.name].item:
        return KINDS[t.name].item
    if t.form == "idataptr":
        return "IDataPtrItem"
    if t.form == "ptr":
        return "RecordPtrItem<%s>" % t.name
    if t.form == "record":
        return "RecordItem<%s>" % t.name
    raise SchemaError("a vector cannot hold %s" % t.text())


def key_traits(t):
    if t.form == "scalar" and KINDS[t.name].key:
        return KINDS[t.name].key
    if t.form == "enum":
        return "IntKey<%s>" % t.name
    raise SchemaError("a map cannot be keyed by %s" % t.text())


def value_traits(t):
    if t.form == "scalar" and KINDS[t.name].value:
        return KINDS[t.name].value
    if t.form == "idataptr":
        return "IDataPtrItem"
    if t.form == "ptr":
        return "RecordPtrItem<%s>" % t.name
    if t.form == "vector" and t.item.form == "scalar" and t.item.name == "std::string":
        return "VectorStringItem"
    raise SchemaError("a map cannot hold values of %s" % t.text())


def split_args(text):
    depth, parts, cur = 0, [], ""
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return [p.strip() for p in parts]


def parse_type(text, classes, enums):
    t = re.sub(r"\s+", " ", text.replace("qbservice::", "")).strip()
    t = re.sub(r"\s*([<>,])\s*", r"\1", t)
    m = re.fullmatch(r"std::vector<(.*)>", t)
    if m:
        return Type("vector", item=parse_type(m.group(1), classes, enums))
    m = re.fullmatch(r"std::map<(.*)>", t)
    if m:
        args = split_args(m.group(1))
        if len(args) != 2:
            raise SchemaError("bad map type %r" % text)
        return Type("map", key=parse_type(args[0], classes, enums), value=parse_type(args[1], classes, enums))
    if t in KINDS:
        return Type("scalar", name=t)
    if t == "IDataPtr":
        return Type("idataptr")
    if t in enums:
        return Type("enum", name=t)
    if t in classes:
        return Type("record", name=t)
    if t.endswith("Ptr") and t[:-3] in classes:
        return Type("ptr", name=t[:-3])
    raise SchemaError("unknown type %r" % text)


# ---------------------------------------------------------------------------
# C++ literals

def c_string(data):
    """A C++ string literal of the given bytes (non-ASCII as escapes)."""
    out, prev_hex = [], False
    for b in data:
        ch = chr(b)
        if b in (0x22, 0x5C):
            out.append("\\" + ch)
            prev_hex = False
        elif 0x20 <= b < 0x7F:
            if prev_hex and ch in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(ch)
            prev_hex = False
        else:
            out.append("\\x%02X" % b)
            prev_hex = True
    return '"' + "".join(out) + '"'


def gbk(text, where):
    try:
        return text.encode("gbk")
    except UnicodeEncodeError as e:
        raise SchemaError("%s: text %r has no GBK form (%s)" % (where, text, e))


def double_literal(v):
    v = float(v)
    if math.isnan(v):
        return "std::numeric_limits<double>::quiet_NaN()"
    if math.isinf(v):
        return ("-" if v < 0 else "") + "std::numeric_limits<double>::infinity()"
    named = {sys.float_info.max: "max()", -sys.float_info.max: "lowest()", sys.float_info.min: "min()"}
    if v in named:
        return "std::numeric_limits<double>::" + named[v]
    r = repr(v)
    if "e" not in r and "." not in r:
        r += ".0"
    return r


def default_literal(t, value, where):
    """The C++ initializer of a member default, or None for none."""
    if value is None:
        return None
    if t.form == "scalar":
        n = t.name
        if n == "bool":
            if not isinstance(value, bool):
                raise SchemaError("%s: default %r is not a bool" % (where, value))
            return "true" if value else "false"
        if isinstance(value, bool):
            raise SchemaError("%s: default %r does not fit %s" % (where, value, n))
        if n == "int":
            if not isinstance(value, int) or not INT_MIN <= value <= INT_MAX:
                raise SchemaError("%s: default %r does not fit an int" % (where, value))
            return {INT_MIN: "std::numeric_limits<int>::min()", INT_MAX: "std::numeric_limits<int>::max()"}.get(
                value, str(value))
        if n == "long long":
            if not isinstance(value, int) or not LL_MIN <= value <= LL_MAX:
                raise SchemaError("%s: default %r does not fit a long long" % (where, value))
            return {LL_MIN: "std::numeric_limits<long long>::min()",
                    LL_MAX: "std::numeric_limits<long long>::max()"}.get(value, "%dLL" % value)
        if n == "double":
            if not isinstance(value, (int, float)):
                raise SchemaError("%s: default %r is not a number" % (where, value))
            return double_literal(value)
        if n == "std::string":
            if not isinstance(value, str):
                raise SchemaError("%s: default %r is not a text" % (where, value))
            data = gbk(value, where)
            if not data:
                return None
            return "std::string(%s, %d)" % (c_string(data), len(data)) if b"\0" in data else c_string(data)
        raise SchemaError("%s: a %s field takes no default" % (where, n))
    if t.form == "enum":
        if isinstance(value, bool) or not isinstance(value, int) or not INT_MIN <= value <= INT_MAX:
            raise SchemaError("%s: default %r of enumeration %s is not an int" % (where, value, t.name))
        return "static_cast<%s>(%s)" % (t.name, {INT_MIN: "std::numeric_limits<int>::min()",
                                                  INT_MAX: "std::numeric_limits<int>::max()"}.get(value, value))
    raise SchemaError("%s: a %s field takes no default" % (where, t.text()))


def zero_literal(t):
    if t.form == "scalar":
        return KINDS[t.name].zero
    if t.form == "enum":
        return "static_cast<%s>(0)" % t.name
    return None


# ---------------------------------------------------------------------------
# Loading

@dataclass
class Field:
    """One field row, resolved."""
    name: str
    type: "Type"
    pos: int
    fid: int
    kind: str
    where: str
    init: str = None      # constructor initializer, None for the member type's own default
    desc: bytes = b""     # GBK
    brokers: bytes = b""  # GBK
    number: float = 1.0
    flags: int = 0
    pointee: int = -1
    intbool: list = field(default_factory=list)
    hooks: dict = field(default_factory=dict)
    last: bool = False
    secret: bool = False


@dataclass
class Record:
    """One record declaration; fields are filled in by Model.resolve."""
    cls: str
    sid: int
    schema: "Schema"
    raw: dict
    where: str
    parent: str = None
    custom_key: bool = False
    fields: list = None
    key: list = field(default_factory=list)


class Schema:
    def __init__(self, path, data):
        rel = os.path.relpath(path)
        self.path = path if rel.startswith("..") else rel
        self.data = data
        self.group = data.get("group")
        self.module = data.get("module", "main")


# The type every schema key's value must have, checked before anything is
# resolved. "str", "int", "number", "bool", "table", "list of str",
# "list of int", "list of table"; None: checked where it is resolved (row
# defaults depend on the declared type).
# "family" tables are expanded into records when the file is loaded.
FILE_KEY_TYPES = {"group": "str", "module": "str", "defaults": "table", "enum": "list of table",
                  "record": "list of table", "family": "list of table"}
ENUM_KEY_TYPES = {"name": "str", "values": "table"}
RECORD_KEY_TYPES = {"class": "str", "struct": "int", "key": "list of str", "fields": "list of table",
                    "defaults": "table", "parent": "str", "custom_key": "bool"}
ROW_KEY_TYPES = {"type": "str", "name": "str", "default": None, "desc": "str", "brokers": "str", "number": "number",
                 "flags": "int", "pointee": "int", "intbool": "list of int", "hooks": "table", "last": "bool",
                 "secret": "bool"}
# File keys accepted; generator extensions add theirs (and check their values).
FILE_KEYS = set(FILE_KEY_TYPES)
DEFAULT_KEY_TYPES = {"brokers": "str", "number": "number", "flags": "int", "value": "table", "desc": "str",
                     "intbool": "list of int", "hooks": "table", "last": "bool", "secret": "bool"}


def has_type(value, expected):
    if expected is None:
        return True
    if expected.startswith("list of "):
        return isinstance(value, list) and all(has_type(v, expected[8:]) for v in value)
    if expected == "str":
        return isinstance(value, str)
    if expected == "bool":
        return isinstance(value, bool)
    if expected == "int":
        return isinstance(value, int) and not isinstance(value, bool)
    if expected == "number":
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    if expected == "table":
        return isinstance(value, dict)
    raise AssertionError(expected)


def check_types(table, types, where, allowed=None):
    """Refuses unknown keys and values of the wrong type, naming the place."""
    check_keys(table, set(types) if allowed is None else allowed, where)
    for key, value in table.items():
        expected = types.get(key)
        if not has_type(value, expected):
            article = "an" if expected[0] in "aeiou" else "a"
            raise SchemaError("%s: '%s' must be %s %s, not %r" % (where, key, article, expected, value))


def validate(schema):
    """The validation pass over a file's raw tables: every key known and of
    its type, with the file, record and field in every message."""
    data, path = schema.data, schema.path
    check_types(data, FILE_KEY_TYPES, path, FILE_KEYS)
    check_types(data.get("defaults", {}), DEFAULT_KEY_TYPES, path + ": [defaults]")
    for e in data.get("enum", []):
        check_types(e, ENUM_KEY_TYPES, "%s: enum %s" % (path, e.get("name")))
    for r in data.get("record", []):
        where = "%s: record %s" % (path, r.get("class"))
        check_types(r, RECORD_KEY_TYPES, where)
        check_types(r.get("defaults", {}), DEFAULT_KEY_TYPES, where + ": defaults")
        for pos, row in enumerate(r.get("fields", [])):
            name = row.get("name")
            check_types(row, ROW_KEY_TYPES, "%s: field %s" % (where, name if isinstance(name, str) else "#%d" % pos))


def check_keys(table, allowed, where):
    unknown = set(table) - allowed
    if unknown:
        raise SchemaError("%s: unknown key(s) %s" % (where, ", ".join(sorted(unknown))))


def load(path):
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except (OSError, tomllib.TOMLDecodeError) as e:
        raise SchemaError("%s: %s" % (path, e))
    # The one place a schema's raw tables are obtained: anything that rewrites
    # them into ordinary records belongs right here, before validation.
    data = __import__("schema_families").expand_families(data, path, SchemaError)
    s = Schema(path, data)
    validate(s)
    if not s.group or not re.fullmatch(r"[a-z][a-z0-9_]*", s.group):
        raise SchemaError("%s: 'group' must be a lower-case name" % path)
    stem = os.path.splitext(os.path.basename(path))[0]
    if s.group != stem:
        raise SchemaError("%s: group %r must match the file name %r" % (path, s.group, stem))
    if s.module not in MODULE_FUNCTIONS:
        raise SchemaError("%s: unknown module %r" % (path, s.module))
    return s


class Model:
    """Every record and enumeration of the schemas, generated or imported."""

    def __init__(self, schemas, imports):
        self.records = {}  # class -> Record
        self.enums = {}  # name -> (schema, values)
        self.struct_ids = {}
        self.generated = schemas
        all_schemas = schemas + imports
        for s in all_schemas:
            s.imported = s in imports
            for e in s.data.get("enum", []):
                where = "%s: enum %s" % (s.path, e.get("name"))
                check_keys(e, {"name", "values"}, where)
                name = e.get("name")
                if not name or not re.fullmatch(r"E\w*", name):
                    raise SchemaError("%s: enumeration names begin with E" % where)
                if name in self.enums:
                    raise SchemaError("%s: enumeration declared twice (also in %s)" % (where, self.enums[name][0].path))
                values = e.get("values", {})
                for k, v in values.items():
                    if isinstance(v, bool) or not isinstance(v, int) or not INT_MIN <= v <= INT_MAX:
                        raise SchemaError("%s: value %s = %r is not an int" % (where, k, v))
                self.enums[name] = (s, values)
            for r in s.data.get("record", []):
                cls = r.get("class")
                where = "%s: record %s" % (s.path, cls)
                check_keys(r, set(RECORD_KEY_TYPES), where)
                if not cls or not re.fullmatch(r"[A-Za-z_]\w*", cls):
                    raise SchemaError("%s: bad class name" % where)
                if cls in self.records:
                    raise SchemaError("%s: class declared twice" % where)
                sid = r.get("struct")
                if not isinstance(sid, int) or isinstance(sid, bool) or not 0 < sid < 21474836:
                    raise SchemaError("%s: bad struct id %r" % (where, sid))
                if sid in self.struct_ids:
                    raise SchemaError("%s: struct id %d already used by %s" % (where, sid, self.struct_ids[sid]))
                self.struct_ids[sid] = cls
                rec = Record(cls, sid, s, r, where)
                self.records[cls] = rec
        for rec in self.records.values():
            self.resolve(rec)
        self.field_ids = {f.fid for rec in self.records.values() for f in rec.fields}
        for rec in self.records.values():
            self.check_hooks(rec)

    def resolve(self, rec):
        r, s = rec.raw, rec.schema
        rec.parent = r.get("parent")
        rec.custom_key = bool(r.get("custom_key", False))
        rec.fields = []
        if rec.parent is not None:
            if rec.parent not in self.records:
                raise SchemaError("%s: parent %r is not a declared record" % (rec.where, rec.parent))
            if "fields" in r:
                raise SchemaError("%s: a derived record declares no fields" % rec.where)
            if self.records[rec.parent].sid >= rec.sid:
                raise SchemaError("%s: parent %s must have a lower struct id so it registers first" %
                                  (rec.where, rec.parent))
        defaults = dict(s.data.get("defaults", {}))
        check_keys(defaults, set(DEFAULT_KEY_TYPES), s.path + ": [defaults]")
        rdefaults = r.get("defaults", {})
        check_keys(rdefaults, set(DEFAULT_KEY_TYPES), rec.where + ": defaults")
        values = dict(defaults.get("value", {}))
        values.update(rdefaults.get("value", {}))
        defaults.update(rdefaults)
        defaults["value"] = values
        seen = set()
        rows = r.get("fields", [])
        if len(rows) > 99:
            raise SchemaError("%s: %d fields; field ids allow 99 per record" % (rec.where, len(rows)))
        for pos, row in enumerate(rows):
            name = row.get("name")
            where = "%s: field %s" % (rec.where, name if name else "#%d" % pos)
            check_keys(row, set(ROW_KEY_TYPES), where)
            if not name or not re.fullmatch(r"[A-Za-z_]\w*", name):
                raise SchemaError("%s: bad member name" % where)
            if name in seen:
                raise SchemaError("%s: duplicate member" % where)
            seen.add(name)
            if "type" not in row:
                raise SchemaError("%s: no type" % where)
            try:
                t = parse_type(row["type"], self.records, self.enums)
            except SchemaError as e:
                raise SchemaError("%s: %s" % (where, e))
            try:
                kind = t.kind()
            except SchemaError as e:
                raise SchemaError("%s: %s" % (where, e))
            f = Field(name, t, pos, rec.sid * 100 + pos + 1, kind, where)
            value = row.get("default", values.get(t.text().replace("qbservice::", ""), values.get(row["type"])))
            if "default" not in row and t.form not in ("scalar", "enum"):
                value = None
            f.init = default_literal(t, value, where)
            if f.init is None:
                f.init = zero_literal(t)
            elif t.form == "enum":
                # The enumerator's own name when the value has one.
                names = [k for k, v in self.enums[t.name][1].items() if v == value]
                if names:
                    f.init = names[0]
            f.desc = gbk(row.get("desc", defaults.get("desc", "")), where)
            f.brokers = gbk(row.get("brokers", defaults.get("brokers", "")), where)
            f.number = row.get("number", defaults.get("number", 1.0))
            if isinstance(f.number, bool) or not isinstance(f.number, (int, float)):
                raise SchemaError("%s: number must be a number" % where)
            f.flags = row.get("flags", defaults.get("flags", 0))
            if isinstance(f.flags, bool) or not isinstance(f.flags, int) or not INT_MIN <= f.flags <= INT_MAX:
                raise SchemaError("%s: flags must be an int" % where)
            if "pointee" in row:
                f.pointee = row["pointee"]
            elif t.form == "ptr":
                f.pointee = self.records[t.name].sid
            else:
                f.pointee = -1
            f.intbool = row.get("intbool", defaults.get("intbool", []))
            if not isinstance(f.intbool, list) or not all(isinstance(k, int) and not isinstance(k, bool)
                                                          for k in f.intbool):
                raise SchemaError("%s: intbool must be a list of ints" % where)
            f.hooks = row.get("hooks", defaults.get("hooks", {}))
            if not isinstance(f.hooks, dict):
                raise SchemaError("%s: hooks must be a table of hook name to paths" % where)
            for hook, paths in f.hooks.items():
                if not hook or any(ch in hook for ch in "=;|,\\\"") or not hook.isprintable():
                    raise SchemaError("%s: hook name %r is not a plain name" % (where, hook))
                if not isinstance(paths, list) or not all(
                        isinstance(p, list) and p and all(isinstance(i, int) and not isinstance(i, bool)
                                                          and INT_MIN <= i <= INT_MAX for i in p) for p in paths):
                    raise SchemaError("%s: hook %s must be a list of non-empty field-id paths" % (where, hook))
            f.last = bool(row.get("last", defaults.get("last", False)))
            f.secret = bool(row.get("secret", defaults.get("secret", False)))
            rec.fields.append(f)
        rec.key = r.get("key", [])
        by_name = {f.name: f for f in self.all_fields(rec)}
        for k in rec.key:
            if k not in by_name:
                raise SchemaError("%s: key member %r does not exist" % (rec.where, k))
            if by_name[k].secret:
                raise SchemaError("%s: key member %r is a secret; secrets never enter keys" % (rec.where, k))

    def all_fields(self, rec):
        if rec.parent is not None and rec.parent in self.records:
            p = self.records[rec.parent]
            if p.fields is None:
                self.resolve(p)
            return self.all_fields(p)
        return rec.fields

    def check_hooks(self, rec):
        for f in rec.fields:
            for hook, paths in f.hooks.items():
                for p in paths:
                    for fid in p:
                        if fid not in self.field_ids:
                            raise SchemaError("%s: hook %s names field id %d, which does not exist" %
                                              (f.where, hook, fid))


# ---------------------------------------------------------------------------
# Writing

def header_name(schema):
    return "records/%s/%s_records.h" % (schema.group, schema.group)


def by_value_deps(model, rec):
    deps = set()
    if rec.parent:
        deps.add(rec.parent)
    for f in rec.fields:
        for cls, by_value in f.type.classes():
            if by_value:
                deps.add(cls)
    return deps


def ordered_records(model, schema):
    """The schema's records, each after the records it holds by value."""
    recs = [model.records[r["class"]] for r in schema.data.get("record", [])]
    names = {r.cls for r in recs}
    done, out, visiting = set(), [], set()

    def visit(rec):
        if rec.cls in done:
            return
        if rec.cls in visiting:
            raise SchemaError("%s: records hold each other by value" % rec.where)
        visiting.add(rec.cls)
        for d in sorted(by_value_deps(model, rec)):
            if d in names:
                visit(model.records[d])
        visiting.discard(rec.cls)
        done.add(rec.cls)
        out.append(rec)

    for rec in recs:
        visit(rec)
    return out


def key_param_type(t):
    if t.form == "scalar" and KINDS[t.name].key_part:
        return t.cpp()
    if t.form in ("enum", "ptr", "record"):
        return t.cpp()
    raise SchemaError("a %s cannot be a key part" % t.text())


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


BANNER = "// Generated by tools/gen_records.py from %s. Do not edit.\n"


def fwd_name(schema):
    return "records/%s/%s_fwd.h" % (schema.group, schema.group)


def enum_body(values):
    body = ", ".join("%s = %s" % (k, "(-2147483647 - 1)" if v == INT_MIN else v) for k, v in values.items())
    return (" " + body + " ") if body else ""


def gen_group_fwd(model, schema):
    """A group's enumerations, forward declarations and pointer typedefs: what
    another unit needs to name the group's types without their classes."""
    out = [BANNER % schema.path, "#pragma once\n\n",
           "#include <boost/shared_ptr.hpp>\n\n#include \"idata/idata.h\"\n\n#pragma GCC visibility push(default)\n\n"
           "namespace qbservice {\n"]
    enums = [(n, v) for n, (s, v) in model.enums.items() if s is schema]
    if enums:
        out.append("\n")
    for name, values in enums:
        out.append("enum %s : int {%s};\n" % (name, enum_body(values)))
    recs = sorted((r for r in model.records.values() if r.schema is schema), key=lambda r: r.sid)
    if recs:
        out.append("\n")
    for rec in recs:
        out.append("class %s;\ntypedef boost::shared_ptr<%s> %sPtr;\n" % (rec.cls, rec.cls, rec.cls))
    out.append("\n}  // namespace qbservice\n\n#pragma GCC visibility pop\n")
    return "".join(out)


def gen_fwd(model, module, schemas):
    """The module's forward header: every group's, for units that use many."""
    out = [BANNER % "the %s module's schemas" % module, "#pragma once\n\n"]
    for module_name in sorted({s.module for s in schemas if s.imported}):
        out.append("#include \"%s_fwd.h\"\n" % module_name)
    for s in schemas:
        if not s.imported:
            out.append("#include \"%s\"\n" % fwd_name(s))
    return "".join(out)


def gen_header(model, schema):
    recs = ordered_records(model, schema)
    out = [BANNER % schema.path, "#pragma once\n\n",
           "#include <map>\n#include <sstream>\n#include <string>\n#include <vector>\n\n",
           "#include \"framework/framework.h\"\n#include \"%s\"\n" % fwd_name(schema)]
    # Only what the classes name: a record added to another group leaves
    # this header's includes untouched.
    includes = set()
    for rec in recs:
        for d in by_value_deps(model, rec):
            other = model.records[d].schema
            if other is not schema:
                includes.add(header_name(other))
        for f in rec.fields:
            for e in f.type.enums():
                includes.add(fwd_name(model.enums[e][0]))
            for cls, _ in f.type.classes():
                includes.add(fwd_name(model.records[cls].schema))
    includes.discard(fwd_name(schema))
    for inc in sorted(includes):
        out.append("#include \"%s\"\n" % inc)
    out.append("\n#pragma GCC visibility push(default)\n\nnamespace qbservice {\n")
    for rec in recs:
        out.append(gen_class(model, rec))
    out.append("\n// Registration builders, called by the module's registration function.\n")
    for rec in sorted(recs, key=lambda r: r.sid):
        out.append("void register%s();\n" % rec.cls)
    out.append("\n}  // namespace qbservice\n\n#pragma GCC visibility pop\n")
    return "".join(out)


def key_signature(model, rec):
    fields = {f.name: f for f in model.all_fields(rec)}
    return ", ".join("%s %s" % (key_param_type(fields[k].type), k) for k in rec.key)


def gen_class(model, rec):
    base = rec.parent if rec.parent else "IData"
    o = ["\n// struct id %d\nclass %s : public %s {\npublic:\n" % (rec.sid, rec.cls, base)]
    o.append("    %s();\n    %s(const %s& other);\n    ~%s() override;\n" % (rec.cls, rec.cls, rec.cls, rec.cls))
    o.append("    %s& operator=(const %s& other);\n    bool operator==(const %s& other) const;\n\n" %
             (rec.cls, rec.cls, rec.cls))
    o.append("    const StructDes& getStructDes() const override;\n    IDataPtr copy() const override;\n")
    o.append("    std::ostringstream& toStream(std::ostringstream& stream) const override;\n")
    o.append("    std::ostringstream& toLogStream(std::ostringstream& stream) const override;\n")
    o.append("    static std::string genKey(%s);\n\n" % key_signature(model, rec))
    o.append("    static StructDes s_desc;\n")
    o.append("    // The default record every field's default is read from.\n    static const %s& prototype();\n" % rec.cls)
    for f in rec.fields:
        o.append("    static constexpr int ITEM_%s = %d;\n" % (f.name, f.fid))
    if rec.fields:
        o.append("\n")
    for f in rec.fields:
        notes = []
        if f.desc:
            notes.append(" ".join(f.desc.decode("gbk").split()).replace("\\", "/"))
        if f.secret:
            notes.append("secret: masked in every text, never part of a key")
        if notes:
            o.append("    // %s\n" % "; ".join(notes))
        init = " = %s" % f.init if f.init is not None else ""
        o.append("    %s %s%s;\n" % (f.type.cpp(), f.name, init))
    o.append("};\n")
    return "".join(o)


def gen_source(model, schema):
    recs = ordered_records(model, schema)
    out = [BANNER % schema.path, "#include \"%s\"\n\n#include <limits>\n\n" % header_name(schema)]
    includes = set()
    for rec in recs:
        for f in rec.fields:
            for cls, _ in f.type.classes():
                other = model.records[cls].schema
                if other is not schema:
                    includes.add(header_name(other))
        if rec.parent:
            includes.add(header_name(model.records[rec.parent].schema))
    includes.discard(header_name(schema))
    for inc in sorted(includes):
        out.append("#include \"%s\"\n" % inc)
    out.append("\nnamespace qbservice {\n")
    for rec in recs:
        out.append(gen_members(model, rec))
    for rec in recs:
        out.append(gen_parsers(rec))
    out.append("\nnamespace {\n")
    for rec in recs:
        if not rec.parent:
            out.append(gen_rows(rec))
            out.append(gen_codec(rec))
    out.append("\n}  // namespace\n")
    for rec in sorted(recs, key=lambda r: r.sid):
        out.append(gen_builder(model, rec))
    out.append("\n}  // namespace qbservice\n")
    return "".join(out)


def holds_links(t):
    """True when a member of type t owns records through shared pointers
    (record pointers, IDataPtr, vectors and maps of them): releasing it can run
    the destructors of a whole chain. Records held by value release their own."""
    if t.form in ("ptr", "idataptr"):
        return True
    if t.form == "vector":
        return t.item.form in ("ptr", "idataptr")
    if t.form == "map":
        return t.value.form in ("ptr", "idataptr")
    return False


def gen_destructor(rec):
    """The destructor: a record whose members link to records hands them to
    releaseLinks (framework/release.h), which keeps the release of a long chain
    off the stack; any other record's is the default."""
    links = [f.name for f in rec.fields if holds_links(f.type)]
    if not links:
        return "%s::~%s() = default;\n\n" % (rec.cls, rec.cls)
    return "%s::~%s() { releaseLinks(%s); }\n\n" % (rec.cls, rec.cls, ", ".join(links))


def gen_members(model, rec):
    c = rec.cls
    o = ["\n// ---- %s\nStructDes %s::s_desc;\n\n" % (c, c)]
    if rec.parent:
        o.append("%s::%s() : %s() {}\n\n" % (c, c, rec.parent))
        o.append("%s::%s(const %s& other) : %s(other) {}\n\n" % (c, c, c, rec.parent))
    else:
        # The defaults are the members' initializers in the header.
        o.append("%s::%s() : IData() {}\n\n" % (c, c))
        copies = ["IData()"] + ["%s(other.%s)" % (f.name, f.name) for f in rec.fields]
        # IData's tag, named in full: a record may declare a member of the same name.
        o.append("%s::%s(const %s& other)\n    : %s {\n    IData::m_strTag = other.IData::m_strTag;\n}\n\n" %
                 (c, c, c, ",\n      ".join(copies)))
    o.append(gen_destructor(rec))
    # Built on first use and never destroyed: parsers keep pointers into it
    # for as long as the registry lives.
    o.append("const %s& %s::prototype() {\n    static const %s* const record = new %s;\n    return *record;\n}\n\n"
             % (c, c, c, c))
    o.append("%s& %s::operator=(const %s& other) {\n    assign(&other);\n    return *this;\n}\n\n" % (c, c, c))
    o.append("bool %s::operator==(const %s& other) const { return isEqual(&other); }\n\n" % (c, c))
    o.append("const StructDes& %s::getStructDes() const { return s_desc; }\n\n" % c)
    o.append("IDataPtr %s::copy() const { return IDataPtr(new %s(*this)); }\n\n" % (c, c))
    o.append("std::ostringstream& %s::toLogStream(std::ostringstream& stream) const { return stream; }\n\n" % c)
    if rec.custom_key:
        o.append("// toStream and genKey are written by hand in the group's custom source.\n")
        return "".join(o)
    if rec.key:
        parts = " << ".join(rec.key)
        o.append("std::ostringstream& %s::toStream(std::ostringstream& stream) const {\n"
                 "    KeyWriter(stream) << %s;\n    return stream;\n}\n\n" % (c, parts))
        o.append("std::string %s::genKey(%s) {\n    KeyStream key;\n    KeyWriter(key.stream()) << %s;\n"
                 "    return key.str();\n}\n" % (c, key_signature(model, rec), parts))
    else:
        o.append("std::ostringstream& %s::toStream(std::ostringstream& stream) const { return stream; }\n\n" % c)
        o.append("std::string %s::genKey() { return std::string(); }\n" % c)
    return "".join(o)


def gen_parsers(rec):
    """The named parser classes: each one is its kind's parser filled in with
    the field's data. The registry itself uses the kind parsers directly, so
    these cost nothing unless a host constructs one."""
    o = []
    for f in rec.fields:
        p = "%s_%s" % (rec.cls, f.name)
        o.append("\nclass TESSERA_LOCAL %s final : public KindParser<%s> {\npublic:\n"
                 "    %s() : KindParser(%s::prototype(), &%s::%s, %d, \"%s\") {}\n};\n"
                 % (p, f.kind, p, rec.cls, rec.cls, f.name, f.pos, f.name))
    return "".join(o)


def default_test(f):
    """A C++ expression that is true when r.<member> equals its default; d is
    the class's prototype."""
    member = "r.%s" % f.name
    t = f.type
    if t.form == "scalar" and t.name == "std::string":
        return "%s.empty()" % member if f.init is None else "%s == %s" % (member, f.init)
    if t.form in ("scalar", "enum") and t.name != "bson::bo" and f.init is not None:
        return "%s::equal(%s, %s)" % (f.kind, member, f.init)
    # Containers, pointers and documents take no default: empty, null, {}.
    if t.form in ("vector", "map"):
        return "%s.empty()" % member
    if t.form == "ptr":
        return "!%s" % member
    if t.form == "scalar" and t.name == "bson::bo":
        return "%s.isEmpty()" % member
    return "%s::equal(%s, d.%s)" % (f.kind, member, f.name)


def string_data(text):
    data = text.encode()
    return "mongo::StringData(%s, %d)" % (c_string(data), len(data))


def element_type(t):
    """The BSON type byte a field of type t always writes, or None."""
    if t.form == "scalar":
        return KINDS[t.name].element
    if t.form == "enum":
        return 0x10
    return None


def write_field(f, compact):
    """The statement writing field f under its member name or its ordinal."""
    name = str(f.pos) if compact else f.name
    code = element_type(f.type)
    if code is not None:
        return "%s::put(b, %s, r.%s);" % (f.kind, c_string(bytes([code]) + name.encode()), f.name)
    method = "appendCompact" if compact else "appendNamed"
    return "%s::%s(b, %s, r.%s);" % (f.kind, method, string_data(name), f.name)


def gen_codec(rec):
    """The class's writers and reader: one statement per field, in order."""
    c = rec.cls
    # Flattened: in a unit of many records the compiler's inlining budget runs
    # out, and each field would cost a call into the driver's out-of-line append.
    o = ["\nTESSERA_FLATTEN void writeNamed_%s(const IData& record, bson::BSONObjBuilder& b) {\n" % c]
    if rec.fields:
        o.append("    const %s& r = static_cast<const %s&>(record);\n" % (c, c))
    for f in rec.fields:
        o.append("    %s\n" % write_field(f, False))
    o.append("}\n\nvoid writeCompact_%s(const IData& record, bson::BSONObjBuilder& b, bool all) {\n" % c)
    tests = [default_test(f) for f in rec.fields]
    if rec.fields:
        o.append("    const %s& r = static_cast<const %s&>(record);\n" % (c, c))
        if any(re.search(r"\bd\.", t) for t in tests):
            o.append("    const %s& d = %s::prototype();\n" % (c, c))
    else:
        o.append("    (void)record;\n    (void)b;\n    (void)all;\n")
    for f, t in zip(rec.fields, tests):
        # Fields at their defaults are what the compact encoding is for: the
        # writes are laid out of the path that tests the defaults.
        o.append("    if (TESSERA_UNLIKELY(all || !(%s))) %s\n" % (t, write_field(f, True)))
    o.append("}\n\nbool equal_%s(const IData& left, const IData& right) {\n" % c)
    if rec.fields:
        o.append("    const %s& a = static_cast<const %s&>(left);\n    const %s& b = static_cast<const %s&>(right);\n"
                 % (c, c, c, c))
        o.append("    return %s;\n" % " &&\n           ".join(
            "%s::equal(a.%s, b.%s)" % (f.kind, f.name, f.name) for f in rec.fields))
    else:
        o.append("    (void)left;\n    (void)right;\n    return true;\n")
    o.append("}\n\nvoid readField_%s(IData& record, int position, const bson::BSONElement& e) {\n" % c)
    if rec.fields:
        o.append("    %s& r = static_cast<%s&>(record);\n    switch (position) {\n" % (c, c))
        for f in rec.fields:
            o.append("    case %d: %s::read(e, r.%s); return;\n" % (f.pos, f.kind, f.name))
        o.append("    default: return;\n    }\n")
    else:
        o.append("    (void)record;\n    (void)position;\n    (void)e;\n")
    o.append("}\n")
    return "".join(o)


def int_bool_text(keys):
    return ",".join(str(k) for k in keys)


def hooks_text(hooks):
    return ";".join("%s=%s" % (name, "|".join(",".join(str(i) for i in p) for p in paths))
                    for name, paths in sorted(hooks.items()))


def gen_rows(rec):
    """The class's descriptor values, one constant row per field."""
    o = ["\nconst FieldRow kRows_%s[] = {\n" % rec.cls]
    for f in rec.fields:
        if f.desc:
            # The text for readers of the generated code; a backslash could
            # splice the next line into the comment, so none is written.
            text = " ".join(f.desc.decode("gbk").split()).replace("\\", "/")
            o.append("    // %s: %s\n" % (f.name, text))
        o.append("    {%d, %s, %s, %s, 0x%X, %d, %s, \"%s\", \"%s\", \"%s\", \"%s\", %s, %s},\n" % (
            f.fid, f.type.code(), c_string(f.desc), double_literal(f.number), f.flags & 0xFFFFFFFF, f.pointee,
            c_string(f.brokers), f.type.text(), int_bool_text(f.intbool), hooks_text(f.hooks), f.name,
            "true" if f.last else "false", "true" if f.secret else "false"))
    o.append("};\n")
    return "".join(o)


def gen_builder(model, rec):
    c = rec.cls
    if rec.parent:
        return "\nvoid register%s() { registerDerivedRecord<%s, %s>(%d, \"%s\"); }\n" % (c, c, rec.parent, rec.sid, c)
    o = ["\nvoid register%s() {\n    const %s& d = %s::prototype();\n    FieldList fields(d, kRows_%s);\n"
         % (c, c, c, c)]
    for f in rec.fields:
        o.append("    fields.add<%s>(d.%s);\n" % (f.kind, f.name))
    o.append("    RecordCodec codec;\n    codec.writeNamed = &writeNamed_%s;\n    codec.writeCompact = &writeCompact_%s;\n"
             "    codec.readField = &readField_%s;\n    codec.equal = &equal_%s;\n" % (c, c, c, c))
    o.append("    registerRecord<%s>(%d, -1, \"%s\", fields.take(), codec);\n}\n" % (c, rec.sid, c))
    return "".join(o)


def gen_registry(model, module, schemas):
    fn = MODULE_FUNCTIONS[module]
    recs = sorted((r for r in model.records.values() if not r.schema.imported), key=lambda r: r.sid)
    out = [BANNER % "the %s module's schemas" % module, "#include \"%s_module.h\"\n\n#include <iterator>\n" % module]
    out.append("\nnamespace qbservice {\n\nnamespace {\n\nbool g_registered = false;\n\n")
    out.append("// Every record of the module, by ascending struct id: a derived record's\n"
               "// parent always registers before it.\nconst RecordBuilder kBuilders[] = {\n")
    for r in recs:
        out.append("    {%d, \"%s\", &register%s, \"%s\"},\n" % (r.sid, r.cls, r.cls, r.schema.group))
    out.append("};\n\n}  // namespace\n\n")
    out.append("int %s() { return runRegistration(g_registered, std::begin(kBuilders), std::end(kBuilders)); }\n\n"
               % fn)
    out.append("const RecordBuilder* %sTable(std::size_t* count) {\n    *count = sizeof kBuilders / sizeof kBuilders[0];\n"
               "    return kBuilders;\n}\n\n}  // namespace qbservice\n" % fn)
    return "".join(out)


FRAMEWORK_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "framework", "framework.h")


def framework_converters():
    """The container converters the framework declares by name (read from its
    header, so the list is never kept twice): the generator writes only those
    it lacks, the ones that name a record class or an enumeration."""
    try:
        with open(FRAMEWORK_HEADER, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise SchemaError("cannot read the framework's header: %s" % e)
    return set(re.findall(r"\b((?:read|append)(?:Vector|Map)\w*_\w+)\s*\(", text))


def converter_name(t):
    """The name part a type takes in converter names (String, Int, CAccountInfoPtr, ...)."""
    if t.form == "scalar":
        return {"std::string": "String", "int": "Int", "double": "Double", "bool": "Bool"}.get(t.name)
    if t.form == "idataptr":
        return "IDataPtr"
    if t.form == "ptr":
        return t.name + "Ptr"
    if t.form in ("record", "enum"):
        return t.name
    if t.form == "vector" and t.item.form == "scalar" and t.item.name == "std::string":
        return "VectorString"
    return None


def gen_converters(model, module):
    """Named instances of the framework's converters, for the types the module uses."""
    out = [BANNER % "the %s module's schemas" % module, "#pragma once\n\n"]
    for s in model.generated:
        out.append("#include \"%s\"\n" % header_name(s))
    # Exported: a converter written by hand in a group's custom source is
    # declared here and defined in the library.
    out.append("\n#pragma GCC visibility push(default)\n\nnamespace qbservice {\n\n")
    declared = framework_converters()
    done = set()

    def emit(name, text):
        if name not in done:
            done.add(name)
            out.append(text)

    for rec in sorted(model.records.values(), key=lambda r: r.sid):
        if rec.schema.imported:
            continue
        for f in rec.fields:
            t = f.type
            if t.form == "enum":
                emit("E" + t.name, "inline void readEnumField_%s(const bson::BSONElement& e, %s& t) { readEnumField(e, t); }\n"
                     % (t.name, t.name))
            elif t.form == "record":
                c = t.name
                emit("R" + c, "inline void readRecordField_%s(const bson::BSONElement& e, %s& t) { readRecordField(e, t); }\n"
                     "inline void appendRecordFieldNamed_%s(bson::BSONObjBuilder& b, const char* n, const %s& v) {\n"
                     "    appendRecordFieldNamed(b, n, v);\n}\n" % (c, c, c, c))
            elif t.form in ("vector", "map"):
                if t.form == "vector":
                    n, base = converter_name(t.item), "Vector"
                else:
                    kn, vn = converter_name(t.key), converter_name(t.value)
                    n, base = ("%s_%s" % (kn, vn) if kn and vn else None), "Map"
                if n is None:
                    continue
                cpp, kind = t.cpp(), t.kind()
                reader = "read%sField_%s" % (base, n)
                if reader not in declared:
                    emit(reader, "inline void %s(const bson::BSONElement& e, %s& t) { %s::read(e, t); }\n"
                         % (reader, cpp, kind))
                if "append%s_%s" % (base, n) in declared:  # one writer serves both encodings
                    continue
                for enc in ("Named", "Compact"):
                    fn = "append%s%s_%s" % (base, enc, n)
                    if fn not in declared:
                        emit(fn, "inline void %s(bson::BSONObjBuilder& b, const char* n, const %s& v) {\n"
                             "    %s::append%s(b, n, v);\n}\n" % (fn, cpp, kind, enc))
    out.append("\n}  // namespace qbservice\n\n#pragma GCC visibility pop\n")
    return "".join(out)


def gen_module_header(module, schemas):
    fn = MODULE_FUNCTIONS[module]
    out = [BANNER % "the %s module's schemas" % module, "#pragma once\n\n#include <cstddef>\n\n"]
    for s in schemas:
        out.append("#include \"%s\"\n" % header_name(s))
    out.append("#include \"%s_converters.h\"\n" % module)
    out.append("\n#pragma GCC visibility push(default)\n\nnamespace qbservice {\n\n"
               "// Registers every record type of the module with TypeManager; returns 0.\n"
               "// Later calls do nothing. Call it from one thread before records are used.\n"
               "int %s();\n\n"
               "// The module's builders in registration order (ascending struct id).\n"
               "const RecordBuilder* %sTable(std::size_t* count);\n\n}  // namespace qbservice\n\n"
               "#pragma GCC visibility pop\n" % (fn, fn))
    return "".join(out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--module")
    ap.add_argument("--out")
    ap.add_argument("--import", dest="imports", action="append", default=[])
    ap.add_argument("--check", action="store_true")
    ap.add_argument("schemas", nargs="+")
    args = ap.parse_args(argv)
    try:
        schemas = [load(p) for p in args.schemas]
        imports = [load(p) for p in args.imports]
        if args.check:
            Model(schemas, imports)
            for s in schemas:
                recs = s.data.get("record", [])
                nfields = sum(len(r.get("fields", [])) for r in recs)
                print("%s: %d records, %d fields, %d enumerations" % (s.path, len(recs), nfields,
                                                                      len(s.data.get("enum", []))))
            return 0
        if not args.module or not args.out:
            ap.error("--module and --out are required unless --check")
        for s in schemas:
            if s.module != args.module:
                raise SchemaError("%s: belongs to module %r, not %r" % (s.path, s.module, args.module))
        groups = [s.group for s in schemas]
        if len(set(groups)) != len(groups):
            raise SchemaError("two schema files declare the same group")
        model = Model(schemas, imports)
        every = schemas + imports
        # Every text first, then the files: a refusal found while writing
        # leaves nothing half generated.
        outputs = []
        for s in schemas:
            outputs.append((fwd_name(s), gen_group_fwd(model, s)))
            outputs.append((header_name(s), gen_header(model, s)))
            outputs.append((header_name(s)[:-2] + ".cpp", gen_source(model, s)))
        outputs.append(("%s_fwd.h" % args.module, gen_fwd(model, args.module, every)))
        outputs.append(("%s_registry.cpp" % args.module, gen_registry(model, args.module, schemas)))
        outputs.append(("%s_module.h" % args.module, gen_module_header(args.module, schemas)))
        outputs.append(("%s_converters.h" % args.module, gen_converters(model, args.module)))
        for name, text in outputs:
            write_if_changed(os.path.join(args.out, name), text)
    except SchemaError as e:
        print("gen_records: error: %s" % e, file=sys.stderr)
        return 1
    return 0


__import__("schema_custom_converters").install(sys.modules[__name__])
__import__("schema_shared_converters").install(sys.modules[__name__])

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
