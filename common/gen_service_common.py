#!/usr/bin/env python3
"""Generator of the service common module's enumerations and plain records.

Reads common/service_common.toml and writes into OUT:
  service_common_records.h    the enumerations, the plain record structs
  service_common_records.cpp  their member tables and functions, and the
                              module's enumeration registrations (GBK texts)

  gen_service_common.py --out OUT service_common.toml
  gen_service_common.py --check service_common.toml     (validate only)

Standard library only. Texts are written in UTF-8 in the schema and emitted
as GBK byte literals; files are written only when they change.
"""

import argparse
import os
import re
import sys
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import kinds  # noqa: E402  (the record schema's field kinds: one literal writer for the whole project)
from kinds import INT_MAX, INT_MIN, SchemaError, c_string, gbk  # noqa: E402

NAMESPACE = "qbservice"
# The member types of a plain record, as the record schema's kinds.
PLAIN_KINDS = {"std::string": kinds.Text(), "bool": kinds.Scalar("bool"), "int": kinds.Scalar("int"),
               "long long": kinds.Scalar("long long"), "double": kinds.Scalar("double"),
               "bson::BSONObj": kinds.Document("bson::BSONObj")}
# MAX_PLAIN_MEMBERS of common/plain_record.h.
MAX_MEMBERS = 64
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
VECTOR = re.compile(r"^vector<([A-Za-z_][A-Za-z0-9_]*)>$")

FILE_KEYS = {"enum", "record", "defaults"}
ENUM_KEYS = {"name", "values"}
VALUE_KEYS = {"value", "enumerator", "text"}
RECORD_KEYS = {"class", "doc", "from", "fields"}
FIELD_KEYS = {"type", "name", "default", "doc"}


def check_keys(table, allowed, where):
    unknown = sorted(set(table) - allowed)
    if unknown:
        raise SchemaError("%s: unknown key(s) %s" % (where, ", ".join(unknown)))


def identifier(name, where):
    if not isinstance(name, str) or not IDENT.match(name):
        raise SchemaError("%s: %r is not a C++ identifier" % (where, name))
    return name


def declared(table, what, name_key, allowed, seen):
    """The place text and the checked name of an [[enum]] or [[record]] table."""
    where = "%s %s" % (what, table.get(name_key, "?"))
    check_keys(table, allowed, where)
    name = identifier(table.get(name_key), where)
    if name in seen:
        raise SchemaError("%s: declared twice" % where)
    return where, name


# ---------------------------------------------------------------------------
# Enumerations

def load_enums(data):
    enums, names, enumerators = [], set(), set()
    for e in data.get("enum", []):
        where, name = declared(e, "enum", "name", ENUM_KEYS, names)
        names.add(name)
        rows = []
        for i, row in enumerate(e.get("values", [])):
            rwhere = "%s, row %d" % (where, i + 1)
            check_keys(row, VALUE_KEYS, rwhere)
            value = row.get("value")
            if not isinstance(value, int) or isinstance(value, bool) or not INT_MIN <= value <= INT_MAX:
                raise SchemaError("%s: value %r is not an int" % (rwhere, value))
            enumerator = row.get("enumerator")
            if enumerator is not None:
                identifier(enumerator, rwhere)
                if enumerator in enumerators:
                    raise SchemaError("%s: enumerator %s declared twice" % (rwhere, enumerator))
                enumerators.add(enumerator)
            text = row.get("text", "")
            if not isinstance(text, str):
                raise SchemaError("%s: text must be a string" % rwhere)
            rows.append({"value": value, "enumerator": enumerator, "text": text, "gbk": gbk(text, rwhere)})
        if not rows:
            raise SchemaError("%s: no values" % where)
        enums.append({"name": name, "rows": rows})
    return enums


# ---------------------------------------------------------------------------
# Plain records

def default_literal(kind, value, where):
    """A member default: the kind's literal, its limits spelled as numbers
    (the header does not include <limits>, so NaN and infinity are refused)."""
    return kind.default_literal(value, where, named_limits=False)


def load_records(data):
    defaults = data.get("defaults", {})
    check_keys(defaults, {"value"}, "[defaults]")
    type_defaults = defaults.get("value", {})
    records, by_name = [], {}
    for r in data.get("record", []):
        where, name = declared(r, "record", "class", RECORD_KEYS, by_name)
        fields = []
        start = r.get("from")
        if start is not None:
            check_keys(start, {"record", "count"}, where + ", from")
            base = by_name.get(start.get("record"))
            count = start.get("count")
            if base is None:
                raise SchemaError("%s: from names %r, which is not an earlier record" % (where, start.get("record")))
            if not isinstance(count, int) or not 0 < count <= len(base["fields"]):
                raise SchemaError("%s: from count %r is out of range for %s" % (where, count, base["name"]))
            fields.extend(base["fields"][:count])
        for i, f in enumerate(r.get("fields", [])):
            fwhere = "%s, field %s" % (name, f.get("name", "#%d" % (i + 1)))
            check_keys(f, FIELD_KEYS, fwhere)
            member = identifier(f.get("name"), fwhere)
            type_ = f.get("type")
            m = VECTOR.match(type_) if isinstance(type_, str) else None
            if m:
                item = m.group(1)
                if item not in by_name:
                    raise SchemaError("%s: vector item %s is not an earlier record" % (fwhere, item))
                kind = kinds.Vector(kinds.RecordPtr(item))
            elif type_ in PLAIN_KINDS:
                kind = PLAIN_KINDS[type_]
            else:
                raise SchemaError("%s: unknown type %r" % (fwhere, type_))
            if "default" in f:
                literal = default_literal(kind, f["default"], fwhere)
            elif type_ in type_defaults:
                literal = default_literal(kind, type_defaults[type_], fwhere + " ([defaults])")
            elif isinstance(kind, kinds.Scalar):
                raise SchemaError("%s: no default for a %s member" % (fwhere, type_))
            else:
                literal = None
            doc = f.get("doc", "")
            fields.append({"name": member, "type": kind.cpp(), "default": literal, "doc": doc})
        seen = set()
        for f in fields:
            if f["name"] in seen:
                raise SchemaError("%s: member %s declared twice" % (where, f["name"]))
            seen.add(f["name"])
        if not fields:
            raise SchemaError("%s: no members" % where)
        if len(fields) > MAX_MEMBERS:
            raise SchemaError("%s: %d members, more than the %d a plain record may have" % (where, len(fields), MAX_MEMBERS))
        record = {"name": name, "doc": r.get("doc", ""), "fields": fields}
        by_name[name] = record
        records.append(record)
    return records


def load(path):
    with open(path, "rb") as f:
        try:
            data = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise SchemaError("%s: %s" % (path, e))
    check_keys(data, FILE_KEYS, path)
    return load_enums(data), load_records(data)


# ---------------------------------------------------------------------------
# Output

def header(enums, records):
    out = ["// Generated by common/gen_service_common.py from common/service_common.toml. Do not edit.",
           "#pragma once", "", "#include <boost/shared_ptr.hpp>", "", "#include <cstddef>", "#include <string>",
           "#include <vector>", "", '#include "common/plain_record.h"', "", "namespace %s {" % NAMESPACE, ""]
    for e in enums:
        out.append("enum %s : int {" % e["name"])
        for row in e["rows"]:
            if row["enumerator"]:
                out.append("    %s = %d,%s" % (row["enumerator"], row["value"],
                                               "  // " + row["text"] if row["text"] else ""))
        out += ["};", ""]
    out += ["// One registration of an enumeration value: the qualified enumeration",
            "// name, the value, its GBK text with the text's length, and the same text",
            "// in UTF-8. Constant data, in registration order.",
            "struct ServiceEnumRegistration {",
            "    const char* enumName;", "    int value;", "    const char* text;", "    std::size_t length;",
            "    const char* utf8;", "};",
            "extern const ServiceEnumRegistration SERVICE_ENUM_REGISTRATIONS[];",
            "extern const std::size_t SERVICE_ENUM_REGISTRATION_COUNT;", ""]
    for r in records:
        out.append("struct %s;" % r["name"])
        out.append("typedef boost::shared_ptr<%s> %sPtr;" % (r["name"], r["name"]))
    out.append("")
    for r in records:
        if r["doc"]:
            out.append("// " + r["doc"])
        out.append("struct %s {" % r["name"])
        for f in r["fields"]:
            decl = "    %s %s" % (f["type"], f["name"])
            if f["default"] is not None:
                decl += " = %s" % f["default"]
            decl += ";"
            if f["doc"]:
                decl += "  // " + f["doc"]
            out.append(decl)
        out += ["",
                "    // Members the document names take its values; the others keep theirs.",
                "    void bsonValueFromObj(bson::BSONObj obj);",
                "    // Every member under its name, in declaration order.",
                "    void appendElements(bson::BSONObjBuilder& builder) const;",
                "};",
                "template <>",
                "const PlainFieldTable<%s>& plainFields<%s>();" % (r["name"], r["name"]), ""]
    out += ["}  // namespace %s" % NAMESPACE, ""]
    return "\n".join(out)


def source(enums, records):
    out = ["// Generated by common/gen_service_common.py from common/service_common.toml. Do not edit.",
           '#include "service_common_records.h"', "", "namespace %s {" % NAMESPACE, "",
           "const ServiceEnumRegistration SERVICE_ENUM_REGISTRATIONS[] = {"]
    count = 0
    for e in enums:
        qualified = c_string(("%s::%s" % (NAMESPACE, e["name"])).encode())
        for row in e["rows"]:
            out.append("    {%s, %d, %s, %d, %s}," % (qualified, row["value"], c_string(row["gbk"]), len(row["gbk"]),
                                                     c_string(row["text"].encode("utf-8"))))
            count += 1
    out += ["};", "const std::size_t SERVICE_ENUM_REGISTRATION_COUNT = %d;" % count, ""]
    for r in records:
        n = r["name"]
        out += ["template <>", "const PlainFieldTable<%s>& plainFields<%s>() {" % (n, n),
                "    static const PlainField<%s> fields[] = {" % n]
        for f in r["fields"]:
            out.append('        plainField<&%s::%s>("%s"),' % (n, f["name"], f["name"]))
        out += ["    };",
                "    static_assert(sizeof fields / sizeof fields[0] <= MAX_PLAIN_MEMBERS, \"too many members\");",
                "    static const PlainFieldTable<%s> table = {fields, %d};" % (n, len(r["fields"])),
                "    return table;", "}",
                "void %s::bsonValueFromObj(bson::BSONObj obj) { readPlainRecord(obj, *this); }" % n,
                "void %s::appendElements(bson::BSONObjBuilder& builder) const { appendPlainRecord(builder, *this); }"
                % n, ""]
    out += ["}  // namespace %s" % NAMESPACE, ""]
    return "\n".join(out)


def write_if_changed(path, text):
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", help="output directory")
    parser.add_argument("--check", action="store_true", help="validate only")
    parser.add_argument("schema")
    args = parser.parse_args(argv)
    try:
        enums, records = load(args.schema)
    except SchemaError as e:
        print("gen_service_common: error: %s" % e, file=sys.stderr)
        return 1
    if args.check:
        return 0
    if not args.out:
        parser.error("--out is required unless --check is given")
    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "service_common_records.h"), header(enums, records))
    write_if_changed(os.path.join(args.out, "service_common_records.cpp"), source(enums, records))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
