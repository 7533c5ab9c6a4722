#!/usr/bin/env python3
"""Record generator.

Reads the record schema files (TOML) of one module and writes, per record
group, a header and a source with the record classes, their ITEM_ constants,
the parser classes <Class>_<member>, the registration builders, plus the
module's forward header (enumerations, forward declarations, pointer typedefs)
and its registration table. See docs/SCHEMA.md for the schema format.
Every field's kind (its C++, descriptor values and codec) comes from
tools/kinds.py; the passes run in order: load (families expanded, keys
validated), Model (rows resolved into kinds), the writers, and the converters
header with its hand-written and shared-converter passes.

  gen_records.py --module main --out DIR [--import X.toml ...] A.toml B.toml ...
  gen_records.py --check A.toml B.toml ...      (validate only)

Standard library only.
"""

import argparse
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

# Every kind of field, its C++ and its codec: tools/kinds.py.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kinds  # noqa: E402
import schema_custom_converters  # noqa: E402
import schema_families  # noqa: E402
import schema_shared_converters  # noqa: E402
# The literal writers and the error are the model's (gen_bindings takes them from here).
from kinds import INT_MAX, INT_MIN, SchemaError, c_string, double_literal, gbk  # noqa: E402


# ---------------------------------------------------------------------------
# Loading

@dataclass
class Field:
    """One field row, resolved."""
    name: str
    kind: "kinds.Kind"
    pos: int
    fid: int
    policy: str           # the framework's kind policy (IntKind, VectorKind<IntItem>, ...)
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
# File keys accepted: the hand-written converters' list is checked by its pass.
FILE_KEYS = set(FILE_KEY_TYPES) | {schema_custom_converters.FILE_KEY}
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
    data = schema_families.expand_families(data, path, SchemaError)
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
        self.class_ids = {cls: r.sid for cls, r in self.records.items()}
        for rec in self.records.values():
            self.resolve(rec)
        self.field_ids = {f.fid for rec in self.records.values() for f in rec.fields}
        for rec in self.records.values():
            self.check_hooks(rec)
        self.levels = {}
        for rec in self.records.values():
            self.check_levels(rec)

    # The writers count on this bound (kLevelsPerRecord, idata/elements.h):
    # a record's document holds the document of a record it holds through a
    # pointer, or a raw document, at most this many levels below its own, so
    # records nested MAX_NESTING_DEPTH deep stay within the readers' depth.
    LEVELS_PER_RECORD = 4

    def kind_levels(self, kind):
        """Levels below a field's own element that its value's documents
        take, up to a pointed-to record's document or a raw document (each
        counted as one level) or the deepest container."""
        if isinstance(kind, kinds.Record):
            # Records holding each other by value are refused elsewhere.
            return 1 + (self.record_levels(self.records[kind.cls]) or 0)
        if isinstance(kind, (kinds.RecordPtr, kinds.Document)):
            return 1
        if isinstance(kind, kinds.Vector):
            return 1 + self.kind_levels(kind.item)
        if isinstance(kind, kinds.Map):
            return 1 + max(self.kind_levels(kind.key), self.kind_levels(kind.value))
        return 0

    def record_levels(self, rec):
        if rec.cls not in self.levels:
            self.levels[rec.cls] = None  # no class holds itself by value
            inherited = [self.record_levels(self.records[rec.parent])] if rec.parent else []
            self.levels[rec.cls] = max([self.kind_levels(f.kind) for f in rec.fields] + inherited + [0])
        return self.levels[rec.cls]

    def check_levels(self, rec):
        levels = self.record_levels(rec)
        if levels > self.LEVELS_PER_RECORD:
            raise SchemaError("%s: its document nests %d levels before the next record's (records held by value "
                              "and containers); the writers allow %d" % (rec.where, levels, self.LEVELS_PER_RECORD))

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
                t = kinds.parse(row["type"], self.records, self.enums)
                policy = t.policy()
            except SchemaError as e:
                raise SchemaError("%s: %s" % (where, e))
            f = Field(name, t, pos, rec.sid * 100 + pos + 1, policy, where)
            value = row.get("default", values.get(kinds.defaults_key(t), values.get(row["type"])))
            if "default" not in row and not kinds.takes_default(t):
                value = None
            f.init = t.default_literal(value, where)
            if f.init is None:
                f.init = t.zero()
            elif isinstance(t, kinds.Enum):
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
            f.pointee = row["pointee"] if "pointee" in row else t.pointee(self.class_ids)
            f.intbool = row.get("intbool", defaults.get("intbool", []))
            if not isinstance(f.intbool, list) or not all(kinds.is_int(k, INT_MIN, INT_MAX) for k in f.intbool):
                raise SchemaError("%s: intbool must be a list of ints" % where)
            f.hooks = row.get("hooks", defaults.get("hooks", {}))
            if not isinstance(f.hooks, dict):
                raise SchemaError("%s: hooks must be a table of hook name to paths" % where)
            for hook, paths in f.hooks.items():
                if not hook:
                    raise SchemaError("%s: a hook needs a name" % where)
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
        for cls, by_value in f.kind.classes():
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
    if t.key_part():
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


# The framework headers the generated units include. A group's source names
# what it uses: the field kinds, the container kinds, keys, registration, the
# layout attributes and the release of links. A group's header declares its
# classes with the runtime alone, but it is a public header that hand-written
# code and consumers reach the framework through (KeyStream, KEY_SPLITTER,
# ...), so it keeps the whole framework.
RECORDS_HEADER_FRAMEWORK = "framework/framework.h"
RECORDS_SOURCE_FRAMEWORK = ("framework/attributes.h", "framework/containers.h", "framework/keys.h",
                            "framework/kinds.h", "framework/registration.h", "framework/release.h")


def gen_header(model, schema):
    recs = ordered_records(model, schema)
    out = [BANNER % schema.path, "#pragma once\n\n",
           "#include <map>\n#include <sstream>\n#include <string>\n#include <vector>\n\n",
           "#include \"%s\"\n#include \"%s\"\n" % (RECORDS_HEADER_FRAMEWORK, fwd_name(schema))]
    # Only what the classes name: a record added to another group leaves
    # this header's includes untouched.
    includes = set()
    for rec in recs:
        for d in by_value_deps(model, rec):
            other = model.records[d].schema
            if other is not schema:
                includes.add(header_name(other))
        for f in rec.fields:
            for e in f.kind.enums():
                includes.add(fwd_name(model.enums[e][0]))
            for cls, _ in f.kind.classes():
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
    return ", ".join("%s %s" % (key_param_type(fields[k].kind), k) for k in rec.key)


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
        o.append("    %s %s%s;\n" % (f.kind.cpp(), f.name, init))
    o.append("};\n")
    return "".join(o)


def gen_source(model, schema):
    recs = ordered_records(model, schema)
    out = [BANNER % schema.path, "#include \"%s\"\n\n#include <limits>\n\n" % header_name(schema)]
    out.extend("#include \"%s\"\n" % h for h in RECORDS_SOURCE_FRAMEWORK)
    includes = set()
    for rec in recs:
        for f in rec.fields:
            for cls, _ in f.kind.classes():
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
            out.append(gen_rows(model, rec))
            out.append(gen_codec(model, rec))
    out.append("\n}  // namespace\n")
    for rec in sorted(recs, key=lambda r: r.sid):
        out.append(gen_builder(model, rec))
    out.append("\n}  // namespace qbservice\n")
    return "".join(out)


def gen_destructor(rec):
    """The destructor: a record whose members link to records hands them to
    releaseLinks (framework/release.h), which keeps the release of a long chain
    off the stack; any other record's is the default."""
    links = [f.name for f in rec.fields if f.kind.holds_links()]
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
                 % (p, f.policy, p, rec.cls, rec.cls, f.name, f.pos, f.name))
    return "".join(o)


# A record held by value is at its default when each of its fields is. For a
# class of a few fields the tests are written out in line, as a hand-written
# writer tests them (no call, nothing loaded from the prototype); larger
# classes are compared with the prototype's member.
INLINE_HELD_TESTS = 8


def default_test(f, model, member=None, prototype=None):
    """A C++ expression that is true when r.<member> equals its default; d is
    the class's prototype."""
    member = member or "r.%s" % f.name
    prototype = prototype or "d.%s" % f.name
    held = model.records.get(f.kind.cls) if isinstance(f.kind, kinds.Record) else None
    if held is not None and len(held.fields) <= INLINE_HELD_TESTS:
        tests = [default_test(g, model, "%s.%s" % (member, g.name), "%s.%s" % (prototype, g.name))
                 for g in held.fields]
        return "(%s)" % " && ".join(tests) if tests else "true"
    return f.kind.default_test(member, f.init, prototype)


def write_field(f, compact):
    """The statement writing field f under its member name or its ordinal."""
    return f.kind.write("r.%s" % f.name, str(f.pos) if compact else f.name, compact)


# The member-name document of a record is at least its heads and fixed-size
# values (empty texts and containers, null pointers); twice that is what
# appendElements reserves in a fresh builder before it starts
# (RecordCodec::namedBytes), for records whose estimate is past two
# doublings of the driver's initial 512 bytes (smaller ones would save one
# reallocation at most, not worth the test), or what the class's latest
# member-name document took when that is more (StructDes::documentHint). It
# does not count the records a record holds. (The compact writer cannot
# reserve from the fields, since a record of defaults writes almost nothing:
# it has the hint alone.)
RESERVE_FROM = 1024
VALUE_BYTES = {0x08: 1, 0x10: 4, 0x12: 8, 0x01: 8, 0x02: 5}


# A builder the library makes for one document (toBsonWithBson) starts at the
# driver's own 512 bytes, or at twice the least document of the record filled:
# its heads and fixed-size values with every record it holds, by value or by
# pointer, counted the same way (a class met again on the way counts as an
# empty document). One allocation of that size costs what the 512 bytes cost;
# starting small costs a reallocation and a copy each time the buffer doubles.
DOCUMENT_FROM = 512


def size_estimate(model, rec, with_held, path=()):
    """Twice the least member-name document of rec: its heads and fixed-size
    values, and with with_held the records it holds, counted the same way."""
    least = 4 + 8 + 1  # length, type element, terminator
    for f in rec.fields:
        least += len(f.name.encode()) + 2
        held = [cls for cls, _ in f.kind.classes()] if isinstance(f.kind, (kinds.Record, kinds.RecordPtr)) else []
        if with_held and held and held[0] in model.records and held[0] not in path:
            least += size_estimate(model, model.records[held[0]], True, path + (rec.cls,)) // 2
        else:
            least += VALUE_BYTES.get(f.kind.element(), 5)
    return 2 * least


def gen_codec(model, rec):
    """The class's writers and reader: one statement per field, in order."""
    c = rec.cls
    # Flattened: in a unit of many records the compiler's inlining budget runs
    # out, and each field would cost a call into the driver's out-of-line append.
    o = ["\nTESSERA_FLATTEN void writeNamed_%s(const IData& record, bson::BSONObjBuilder& b) {\n" % c]
    if rec.fields:
        o.append("    const %s& r = static_cast<const %s&>(record);\n" % (c, c))
    if rec.fields:
        o.append("    ElementWriter w(b);\n")
    for f in rec.fields:
        o.append("    %s\n" % write_field(f, False))
    if rec.fields:
        o.append("    w.finish();\n")
    # Flattened too: a filled record writes every field here, each in place.
    o.append("}\n\nTESSERA_FLATTEN void writeCompact_%s(const IData& record, bson::BSONObjBuilder& b, bool all) {\n" % c)
    tests = [default_test(f, model) for f in rec.fields]
    if rec.fields:
        o.append("    if (TESSERA_UNLIKELY(all)) {\n        writeEveryFieldCompact(record, b);\n        return;\n    }\n")
        o.append("    const %s& r = static_cast<const %s&>(record);\n" % (c, c))
        if any(re.search(r"\bd\.", t) for t in tests):
            o.append("    const %s& d = %s::prototype();\n" % (c, c))
        o.append("    ElementWriter w(b);\n")
    else:
        o.append("    (void)record;\n    (void)b;\n    (void)all;\n")
    for f, t in zip(rec.fields, tests):
        # No hint on the default test: records sent filled are as common as
        # records of defaults, and a write laid out of line costs a filled
        # record two jumps per field.
        o.append("    if (!(%s)) %s\n" % (t, write_field(f, True)))
    if rec.fields:
        o.append("    w.finish();\n")
    o.append("}\n\nbool equal_%s(const IData& left, const IData& right) {\n" % c)
    if rec.fields:
        o.append("    const %s& a = static_cast<const %s&>(left);\n    const %s& b = static_cast<const %s&>(right);\n"
                 % (c, c, c, c))
        o.append("    return %s;\n" % " &&\n           ".join(
            "%s::equal(a.%s, b.%s)" % (f.policy, f.name, f.name) for f in rec.fields))
    else:
        o.append("    (void)left;\n    (void)right;\n    return true;\n")
    o.append("}\n\nvoid readField_%s(IData& record, int position, const bson::BSONElement& e) {\n" % c)
    if rec.fields:
        o.append("    %s& r = static_cast<%s&>(record);\n    switch (position) {\n" % (c, c))
        for f in rec.fields:
            o.append("    case %d: %s return;\n" % (f.pos, f.kind.read("r.%s" % f.name)))
        o.append("    default: return;\n    }\n")
    else:
        o.append("    (void)record;\n    (void)position;\n    (void)e;\n")
    o.append("}\n")
    return "".join(o)


def gen_lists(f):
    """The constant lists a field's row points at: its int-to-bool keys and
    its display hooks (by name), with the row's initializers of both."""
    o, int_bool, hooks = [], "{}", "{}"
    if f.intbool:
        o.append("const int kIntBool_%d[] = {%s};\n" % (f.fid, ", ".join(str(k) for k in f.intbool)))
        int_bool = "rowList(kIntBool_%d)" % f.fid
    if f.hooks:
        ids, paths, rows = [], [], []
        for name, hook_paths in sorted(f.hooks.items()):
            listed = "{kHookPaths_%d + %d, %d}" % (f.fid, len(paths), len(hook_paths)) if hook_paths else "{}"
            rows.append("{%s, %s}" % (c_string(name.encode()), listed))
            for p in hook_paths:
                paths.append("{kHookIds_%d + %d, %d}" % (f.fid, len(ids), len(p)))
                ids.extend(p)
        if ids:
            o.append("const int kHookIds_%d[] = {%s};\n" % (f.fid, ", ".join(str(i) for i in ids)))
            o.append("const RowList<int> kHookPaths_%d[] = {%s};\n" % (f.fid, ", ".join(paths)))
        o.append("const HookRow kHooks_%d[] = {%s};\n" % (f.fid, ", ".join(rows)))
        hooks = "rowList(kHooks_%d)" % f.fid
    return "".join(o), int_bool, hooks


def gen_rows(model, rec):
    """The class's descriptor values, one constant row per field, after the
    lists the rows point at."""
    lists, rows = [], []
    for f in rec.fields:
        text, int_bool, hooks = gen_lists(f)
        lists.append(text)
        if f.desc:
            # The text for readers of the generated code; a backslash could
            # splice the next line into the comment, so none is written.
            desc = " ".join(f.desc.decode("gbk").split()).replace("\\", "/")
            rows.append("    // %s: %s\n" % (f.name, desc))
        rows.append("    {%d, %s, %s, %s, 0x%X, %d, %s, \"%s\", %s, %s, \"%s\", %s, %s, %s},\n" % (
            f.fid, f.kind.code(), c_string(f.desc), double_literal(f.number), f.flags & 0xFFFFFFFF, f.pointee,
            c_string(f.brokers), f.kind.text(), int_bool, hooks, f.name,
            "true" if f.last else "false", "true" if f.secret else "false", f.kind.tag(model.class_ids)))
    return "\n" + "".join(lists) + "const FieldRow kRows_%s[] = {\n" % rec.cls + "".join(rows) + "};\n"


def gen_builder(model, rec):
    c = rec.cls
    if rec.parent:
        return "\nvoid register%s() { registerDerivedRecord<%s, %s>(%d, \"%s\"); }\n" % (c, c, rec.parent, rec.sid, c)
    o = ["\nvoid register%s() {\n    const %s& d = %s::prototype();\n    FieldList fields(d, kRows_%s);\n"
         % (c, c, c, c)]
    for f in rec.fields:
        o.append("    fields.add<%s>(d.%s);\n" % (f.policy, f.name))
    o.append("    RecordCodec codec;\n    codec.writeNamed = &writeNamed_%s;\n    codec.writeCompact = &writeCompact_%s;\n"
             "    codec.readField = &readField_%s;\n    codec.equal = &equal_%s;\n" % (c, c, c, c))
    document_bytes = size_estimate(model, rec, True)
    if document_bytes > DOCUMENT_FROM:
        o.append("    codec.documentBytes = %d;\n" % document_bytes)
    named_bytes = size_estimate(model, rec, False)
    if named_bytes > RESERVE_FROM:
        o.append("    codec.namedBytes = %d;\n" % named_bytes)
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


def named_converters(model):
    """The converters the module's fields need under the names hosts know
    them by, beyond the framework's own (kinds.FRAMEWORK_CONVERTERS): each
    field's kind says which; in struct-id order, each name once."""
    out, done = [], set()
    for rec in sorted(model.records.values(), key=lambda r: r.sid):
        if rec.schema.imported:
            continue
        for f in rec.fields:
            for converter in f.kind.converters():
                if converter.name not in done:
                    done.add(converter.name)
                    out.append(converter)
    return out


def gen_converters(model, module):
    """The converters header: every named converter the module needs, each
    either defined inline (guarded, as two modules may both define it) or,
    when a group writes it by hand, declared."""
    out = [BANNER % "the %s module's schemas" % module, "#pragma once\n\n#include \"framework/containers.h\"\n"]
    for s in model.generated:
        out.append("#include \"%s\"\n" % header_name(s))
    # Exported: a converter written by hand in a group's custom source is
    # declared here and defined in the library.
    out.append("\n#pragma GCC visibility push(default)\n\nnamespace qbservice {\n\n")
    converters = named_converters(model)
    by_hand = schema_custom_converters.owners(model, SchemaError)
    schema_custom_converters.check_used(by_hand, converters, SchemaError)
    for converter in converters:
        if converter.name in by_hand:
            out.append(schema_custom_converters.declaration(converter, by_hand[converter.name]))
        else:
            out.append(schema_shared_converters.guarded(converter))
    out.append("\n}  // namespace qbservice\n\n#pragma GCC visibility pop\n")
    return "".join(out)


def gen_module_header(module, schemas):
    fn = MODULE_FUNCTIONS[module]
    out = [BANNER % "the %s module's schemas" % module,
           "#pragma once\n\n#include <cstddef>\n\n#include \"framework/registration.h\"\n"]
    for s in schemas:
        out.append("#include \"%s\"\n" % header_name(s))
    out.append("#include \"%s_converters.h\"\n" % module)
    out.append("\n#pragma GCC visibility push(default)\n\nnamespace qbservice {\n\n"
               "// Registers every record type of the module with TypeManager; returns 0. Later calls do nothing.\n"
               "// Threads may make the first call at once (the others wait for it); call it before records are used.\n"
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


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
