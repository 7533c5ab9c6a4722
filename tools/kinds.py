"""The field kinds of the record schema: one class per kind.

A declared type ("int", "EEntrustBS", "std::vector< CAccountInfoPtr >", ...)
becomes one kind object, and every output asks that object what it needs:

    cpp()            the member type in C++
    text()           the declared-type text the descriptor carries
    code()           the descriptor's type code (DT_...)
    policy()         the framework's kind policy (IntKind, VectorKind<IntItem>, ...)
    item_policy()    the policy as a vector item; value_policy() as a map value;
                     key_policy() as a map key (SchemaError when it cannot be one)
    default_literal(value, where)   the C++ initializer of a member default
    zero()           the initializer of a member without a default
    default_test(member, init)      C++ true when the member is at its default
    element()        the BSON type byte the kind always writes, or None
    write(member, name, compact) / read(member)   the codec statements
    converter()      its name part in converter names (String, CAccountInfoPtr, ...)
    converters()     the named converters a field of it needs beyond the framework's
    category()       the script property category (gen_bindings)
    pointee(ids)     the descriptor's pointee id when the row names none
    tag()            the C++ KindTag initializer kept beside the descriptor row
    key_part()       whether it may be a key part
    holds_links()    whether it owns records through shared pointers (the destructor)

The classes are Scalar (bool, int, long long, double; one row of SCALARS
each), Text, Document, Enum, RecordPtr (a record class or, without one,
IDataPtr: any registered record), Record (held by value), Vector and Map.
parse() turns declared-type text into a kind; nothing else reads type text.

Standard library only.
"""

import math
import re
import sys
from dataclasses import dataclass


class SchemaError(Exception):
    pass


INT_MIN, INT_MAX = -2**31, 2**31 - 1
LL_MIN, LL_MAX = -2**63, 2**63 - 1

# The C++ FieldKind enumerators (framework/registration.h), by kind.
TAGS = ("None", "Bool", "Int", "Int64", "Double", "String", "Enum", "Bson", "IDataPtr", "RecordPtr", "Record",
        "Vector", "Map")

# The converters framework/containers.h defines by name; the generator writes
# only those it lacks. A test checks the header declares exactly these.
FRAMEWORK_CONVERTERS = frozenset({
    "readVectorField_String", "readVectorField_Int", "readVectorField_IDataPtr",
    "appendVector_String", "appendVector_Int", "appendVectorNamed_IDataPtr", "appendVectorCompact_IDataPtr",
    "appendVectorElement_String",
    "readMapField_String_Double", "readMapField_String_String", "readMapField_String_Int",
    "readMapField_String_Bool", "appendMap_String_Double", "appendMap_String_String", "appendMap_String_Int",
    "appendMapNamed_String_Bool", "appendMapCompact_String_Bool",
    "readMapField_Int_VectorString", "appendMapNamed_Int_VectorString", "appendMapCompact_Int_VectorString",
    "readMapField_String_IDataPtr", "appendMapNamed_String_IDataPtr", "appendMapCompact_String_IDataPtr",
})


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


def double_literal(v, named_limits=True):
    """A double literal; without named limits (a header that does not include
    <limits>) the extremes are spelled as numbers and NaN or infinity refused."""
    v = float(v)
    if not named_limits:
        if math.isnan(v) or math.isinf(v):
            raise ValueError("not finite")
        return repr(v)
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


def int_literal(value, named_limits=True):
    if named_limits:
        return {INT_MIN: "std::numeric_limits<int>::min()", INT_MAX: "std::numeric_limits<int>::max()"}.get(
            value, str(value))
    return "(-2147483647 - 1)" if value == INT_MIN else str(value)


def int64_literal(value, named_limits=True):
    if named_limits:
        return {LL_MIN: "std::numeric_limits<long long>::min()",
                LL_MAX: "std::numeric_limits<long long>::max()"}.get(value, "%dLL" % value)
    return "(-9223372036854775807LL - 1)" if value == LL_MIN else "%dLL" % value


def is_int(value, lo, hi):
    return isinstance(value, int) and not isinstance(value, bool) and lo <= value <= hi


def string_data(text):
    data = text.encode()
    return "mongo::StringData(%s, %d)" % (c_string(data), len(data))


# ---------------------------------------------------------------------------
# Named converters

@dataclass(frozen=True)
class Converter:
    """One named converter: an inline function of the converters header."""
    name: str
    params: str
    body: str
    one_line: bool

    def definition(self):
        if self.one_line:
            return "inline void %s(%s) { %s }\n" % (self.name, self.params, self.body)
        return "inline void %s(%s) {\n    %s\n}\n" % (self.name, self.params, self.body)

    def declaration(self):
        return "void %s(%s);" % (self.name, self.params)


def reader(name, cpp, body):
    return Converter(name, "const bson::BSONElement& e, %s& t" % cpp, body, True)


def writer(name, cpp, body):
    # One element written under the converter's own name (ElementWrite,
    # idata/elements.h): a refusal names the converter the host called.
    body = 'ElementWrite write(b.bb(), "%s");\n    %s\n    write.done();' % (name, body)
    return Converter(name, "bson::BSONObjBuilder& b, const char* n, const %s& v" % cpp, body, False)


# ---------------------------------------------------------------------------
# The kinds

class Kind:
    """What every kind answers; the defaults are those of the kinds that take
    no default value and write no fixed element type."""

    tag_name = "None"

    def classes(self):
        """(class, held by value) pairs this type names."""
        return []

    def enums(self):
        return []

    def item_policy(self):
        raise SchemaError("a vector cannot hold %s" % self.text())

    def key_policy(self):
        raise SchemaError("a map cannot be keyed by %s" % self.text())

    def value_policy(self):
        raise SchemaError("a map cannot hold values of %s" % self.text())

    def converter(self):
        return None

    def converters(self):
        return []

    def element(self):
        return None

    def key_part(self):
        return False

    def holds_links(self):
        """Whether a member owns records through shared pointers (record
        pointers, IDataPtr, vectors and maps of them): releasing it can run the
        destructors of a whole chain. Records held by value release their own."""
        return False

    def zero(self):
        return None

    def check_default(self, value, where):
        raise SchemaError("%s: a %s field takes no default" % (where, self.text()))

    def default_literal(self, value, where, named_limits=True):
        """The C++ initializer of a member default, or None for none."""
        if value is None:
            return None
        self.check_default(value, where)
        return self.literal(value, where, named_limits)

    def default_test(self, member, init, prototype_member):
        """A C++ expression true when member equals its default (init, the
        constructor's initializer; prototype_member, the prototype's member)."""
        return "%s::equal(%s, %s)" % (self.policy(), member, prototype_member)

    def write(self, member, name, compact):
        """The statement writing the member under its member name or ordinal."""
        code = self.element()
        if code is not None:
            return "%s::put(w, %s, %s);" % (self.policy(), c_string(bytes([code]) + name.encode()), member)
        return "w.through(%s::%s, %s, %s);" % (self.policy(), "appendCompact" if compact else "appendNamed",
                                               string_data(name), member)

    def read(self, member):
        return "%s::read(e, %s);" % (self.policy(), member)

    def pointee(self, struct_ids):
        """The descriptor's pointee id when the row names none: the pointee's
        struct id for a single record pointer, -1 for all else."""
        return -1

    def record_id(self, struct_ids):
        """The struct id of the one record class the type names, or -1."""
        names = [c for c, _ in self.classes()]
        return struct_ids[names[0]] if names else -1

    def tag_parts(self):
        """(kind, item or map value, map key, the map value's item)."""
        return (self.tag_name,)

    def tag(self, struct_ids):
        parts = list(self.tag_parts())
        rid = self.record_id(struct_ids)
        out = ["FieldKind::" + parts[0]]
        rest = parts[1:]
        while rest and rest[-1] == "None":
            rest.pop()
        if rid != -1 or rest:
            out.append(str(rid))
        out += ["FieldKind::" + p for p in rest]
        return "{%s}" % ", ".join(out)

    def category(self):
        raise SchemaError("a field of type %s has no script property" % self.text())

    def __eq__(self, other):
        return type(self) is type(other) and self.text() == other.text()

    def __hash__(self):
        return hash(self.text())

    def __repr__(self):
        return "<%s %s>" % (type(self).__name__, self.text())


@dataclass(frozen=True)
class ScalarRow:
    cpp: str            # member type, also the declared-type text
    policy: str         # the framework's kind policy
    code: str           # descriptor type code
    tag: str            # FieldKind enumerator
    zero: str           # constructor initializer when the row has no default
    element: int        # BSON type byte written with a constant head
    category: str       # script property category
    item: str = None    # vector item / map value policy
    vector_code: str = None  # type code of a vector of it
    value: str = None   # map value policy
    key: str = None     # map key policy
    converter: str = None  # name part in converter names


SCALARS = {
    "bool": ScalarRow("bool", "BoolKind", "DT_BOOL", "Bool", "false", 0x08, "value", "BoolItem", "DT_VECTOR_BOOL",
                      "BoolValue", None, "Bool"),
    "int": ScalarRow("int", "IntKind", "DT_INT", "Int", "0", 0x10, "int", "IntItem", "DT_VECTOR_INT", "IntValue",
                     "IntKey<int>", "Int"),
    "long long": ScalarRow("long long", "Int64Kind", "DT_INT64", "Int64", "0LL", 0x12, "int64"),
    "double": ScalarRow("double", "DoubleKind", "DT_DOUBLE", "Double", "0.0", 0x01, "value", "DoubleItem",
                        "DT_VECTOR_DOUBLE", "DoubleValue", None, "Double"),
}


class Scalar(Kind):
    """bool, int, long long, double: one row of SCALARS."""

    def __init__(self, name):
        self.row = SCALARS[name]
        self.name = name
        self.tag_name = self.row.tag

    def cpp(self):
        return self.row.cpp

    def text(self):
        return self.row.cpp

    def code(self):
        return self.row.code

    def policy(self):
        return self.row.policy

    def item_policy(self):
        return self.row.item or Kind.item_policy(self)

    def value_policy(self):
        return self.row.value or Kind.value_policy(self)

    def key_policy(self):
        return self.row.key or Kind.key_policy(self)

    def vector_code(self):
        return self.row.vector_code

    def converter(self):
        return self.row.converter

    def element(self):
        return self.row.element

    def key_part(self):
        return True

    def zero(self):
        return self.row.zero

    def category(self):
        return self.row.category

    def check_default(self, value, where):
        n = self.name
        if n == "bool":
            if not isinstance(value, bool):
                raise SchemaError("%s: default %r is not a bool" % (where, value))
            return
        if isinstance(value, bool):
            raise SchemaError("%s: default %r does not fit %s" % (where, value, n))
        if n == "int" and not is_int(value, INT_MIN, INT_MAX):
            raise SchemaError("%s: default %r does not fit an int" % (where, value))
        if n == "long long" and not is_int(value, LL_MIN, LL_MAX):
            raise SchemaError("%s: default %r does not fit a long long" % (where, value))
        if n == "double" and not isinstance(value, (int, float)):
            raise SchemaError("%s: default %r is not a number" % (where, value))

    def literal(self, value, where, named_limits):
        n = self.name
        if n == "bool":
            return "true" if value else "false"
        if n == "int":
            return int_literal(value, named_limits)
        if n == "long long":
            return int64_literal(value, named_limits)
        try:
            return double_literal(value, named_limits)
        except ValueError:
            raise SchemaError("%s: default %r is not finite" % (where, float(value)))

    def default_test(self, member, init, prototype_member):
        if self.name == "double" and tolerance_cannot_matter(init):
            return "%s == %s" % (member, init)
        return "%s::equal(%s, %s)" % (self.policy(), member, init)


def tolerance_cannot_matter(init):
    """Whether DoubleKind::equal(x, init) is x == init: doubles are equal
    within 1e-8, but from 2^27 up no other double lies that close (the gap
    between neighbours is 2^-26 or more), so the compact writer's default
    test of such a default (DBL_MAX above all) is one comparison."""
    if init.lstrip("-") == "std::numeric_limits<double>::max()":
        return True
    try:
        return abs(float(init)) >= 2.0 ** 27
    except ValueError:
        return False


class Text(Kind):
    """std::string: GBK bytes, any length, embedded zeros included."""
    tag_name = "String"

    def cpp(self):
        return "std::string"

    def text(self):
        return "std::string"

    def code(self):
        return "DT_STRING"

    def policy(self):
        return "StringKind"

    def item_policy(self):
        return "StringItem"

    def value_policy(self):
        return "StringValue"

    def key_policy(self):
        return "StringKey"

    def vector_code(self):
        return "DT_VECTOR_STRING"

    def converter(self):
        return "String"

    def element(self):
        return 0x02

    def key_part(self):
        return True

    def category(self):
        return "value"

    def check_default(self, value, where):
        if not isinstance(value, str):
            raise SchemaError("%s: default %r is not a text" % (where, value))

    def literal(self, value, where, named_limits):
        data = gbk(value, where)
        if not data:
            return None
        return "std::string(%s, %d)" % (c_string(data), len(data)) if b"\0" in data else c_string(data)

    def default_test(self, member, init, prototype_member):
        return "%s.empty()" % member if init is None else "StringKind::is(%s, %s)" % (member, init)


class Document(Kind):
    """bson::bo: a raw BSON document, empty by default. (The plain records of
    the service common module spell the same type bson::BSONObj.)"""
    tag_name = "Bson"

    def __init__(self, spelling="bson::bo"):
        self.spelling = spelling

    def cpp(self):
        return self.spelling

    def text(self):
        return "bson::bo"

    def code(self):
        return "DT_OBJECT"

    def policy(self):
        return "BsonKind"

    def element(self):
        return 0x03

    def category(self):
        return "container"

    def default_test(self, member, init, prototype_member):
        return "%s.isEmpty()" % member


class Enum(Kind):
    """An enumeration of the schemas: an int on the wire."""
    tag_name = "Enum"

    def __init__(self, name):
        self.name = name

    def cpp(self):
        return self.name

    def text(self):
        return "qbservice::" + self.name

    def code(self):
        return "DT_ENUM"

    def policy(self):
        return "EnumKind<%s>" % self.name

    def key_policy(self):
        return "IntKey<%s>" % self.name

    def converter(self):
        return self.name

    def converters(self):
        return [reader("readEnumField_" + self.name, self.name, "readEnumField(e, t);")]

    def enums(self):
        return [self.name]

    def element(self):
        return 0x10

    def key_part(self):
        return True

    def zero(self):
        return "static_cast<%s>(0)" % self.name

    def category(self):
        return "enum"

    def check_default(self, value, where):
        if not is_int(value, INT_MIN, INT_MAX):
            raise SchemaError("%s: default %r of enumeration %s is not an int" % (where, value, self.name))

    def literal(self, value, where, named_limits):
        return "static_cast<%s>(%s)" % (self.name, int_literal(value, named_limits))

    def default_test(self, member, init, prototype_member):
        return "%s::equal(%s, %s)" % (self.policy(), member, init)


class RecordPtr(Kind):
    """A shared pointer to a record: of one class, or (cls None) IDataPtr,
    any registered record, which only containers hold."""

    def __init__(self, cls=None):
        self.cls = cls
        self.tag_name = "RecordPtr" if cls else "IDataPtr"

    def cpp(self):
        return self.cls + "Ptr" if self.cls else "IDataPtr"

    def text(self):
        return "qbservice::%s" % self.cpp()

    def code(self):
        if self.cls is None:
            raise SchemaError("a field cannot be an IDataPtr; hold it in a vector or a map")
        return "DT_OBJECT"

    def policy(self):
        if self.cls is None:
            raise SchemaError("a field cannot be an IDataPtr; hold it in a vector or a map")
        return "RecordPtrKind<%s>" % self.cls

    def item_policy(self):
        return "RecordPtrItem<%s>" % self.cls if self.cls else "IDataPtrItem"

    def value_policy(self):
        return self.item_policy()

    def converter(self):
        return self.cpp()

    def classes(self):
        return [(self.cls, False)] if self.cls else []

    def key_part(self):
        return self.cls is not None

    def pointee(self, struct_ids):
        return struct_ids[self.cls] if self.cls else -1

    def holds_links(self):
        return True

    def category(self):
        if self.cls is None:
            return Kind.category(self)
        return "ptr"

    def default_test(self, member, init, prototype_member):
        return "!%s" % member

    def write(self, member, name, compact):
        return write_nested(self, member, name, compact)


def write_nested(kind, member, name, compact):
    """A record's field, by pointer or by value, is always an embedded
    document (a null pointer the empty one): its head is a constant too, and
    the encoding the document is written in is the writer's."""
    return "%s::%s(w, %s, %s);" % (kind.policy(), "putCompact" if compact else "putNamed",
                                   c_string(b"\x03" + name.encode()), member)


class Record(Kind):
    """A record held by value, compared against the prototype's member."""
    tag_name = "Record"

    def __init__(self, cls):
        self.cls = cls

    def cpp(self):
        return self.cls

    def text(self):
        return "qbservice::" + self.cls

    def code(self):
        return "DT_OBJECT"

    def policy(self):
        return "RecordKind<%s>" % self.cls

    def item_policy(self):
        return "RecordItem<%s>" % self.cls

    def converter(self):
        return self.cls

    def converters(self):
        c = self.cls
        return [reader("readRecordField_" + c, c, "readRecordField(e, t);"),
                writer("appendRecordFieldNamed_" + c, c, "appendRecordFieldNamed(b, n, v);")]

    def classes(self):
        return [(self.cls, True)]

    def key_part(self):
        return True

    def category(self):
        return "record"

    def write(self, member, name, compact):
        return write_nested(self, member, name, compact)


class Container(Kind):
    """What vectors and maps share: empty by default, named converters."""

    def category(self):
        return "container"

    def default_test(self, member, init, prototype_member):
        return "%s.empty()" % member

    def element(self):
        return 0x04  # vectors and maps are Array documents

    def write(self, member, name, compact):
        # A constant head like the scalars', then the array in the writer's
        # encoding (the items' own, when they are records).
        return "%s::%s(w, %s, %s);" % (self.policy(), "putCompact" if compact else "putNamed",
                                       c_string(b"\x04" + name.encode()), member)

    def container_converters(self, base, n):
        if n is None:
            return []
        cpp, policy = self.cpp(), self.policy()
        out = []
        name = "read%sField_%s" % (base, n)
        if name not in FRAMEWORK_CONVERTERS:
            out.append(reader(name, cpp, "%s::read(e, t);" % policy))
        if "append%s_%s" % (base, n) in FRAMEWORK_CONVERTERS:  # one writer serves both encodings
            return out
        for enc in ("Named", "Compact"):
            name = "append%s%s_%s" % (base, enc, n)
            if name not in FRAMEWORK_CONVERTERS:
                out.append(writer(name, cpp, "%s::append%s(b, n, v);" % (policy, enc)))
        return out


class Vector(Container):
    tag_name = "Vector"

    def __init__(self, item):
        self.item = item

    def cpp(self):
        return "std::vector<%s>" % self.item.cpp()

    def text(self):
        return "std::vector< %s >" % self.item.text()

    def code(self):
        code = getattr(self.item, "vector_code", None)
        return code() if code else "DT_VECTOR_OBJECT"

    def policy(self):
        return "VectorKind<%s>" % self.item.item_policy()

    def value_policy(self):
        if isinstance(self.item, Text):
            return "VectorStringItem"
        return Kind.value_policy(self)

    def converter(self):
        return "VectorString" if isinstance(self.item, Text) else None

    def converters(self):
        return self.container_converters("Vector", self.item.converter())

    def holds_links(self):
        return isinstance(self.item, RecordPtr)

    def classes(self):
        return self.item.classes()

    def enums(self):
        return self.item.enums()

    def tag_parts(self):
        return (self.tag_name, self.item.tag_name)


class Map(Container):
    tag_name = "Map"

    def __init__(self, key, value):
        self.key, self.value = key, value

    def cpp(self):
        return "std::map<%s, %s>" % (self.key.cpp(), self.value.cpp())

    def text(self):
        return "std::map< %s, %s >" % (self.key.text(), self.value.text())

    def code(self):
        return "DT_OBJECT"

    def policy(self):
        return "MapKind<%s, %s>" % (self.key.key_policy(), self.value.value_policy())

    def converters(self):
        kn, vn = self.key.converter(), self.value.converter()
        return self.container_converters("Map", "%s_%s" % (kn, vn) if kn and vn else None)

    def holds_links(self):
        return isinstance(self.value, RecordPtr)

    def classes(self):
        return self.key.classes() + self.value.classes()

    def enums(self):
        return self.key.enums() + self.value.enums()

    def tag_parts(self):
        inner = self.value.item.tag_name if isinstance(self.value, Vector) else "None"
        return (self.tag_name, self.value.tag_name, self.key.tag_name, inner)


# ---------------------------------------------------------------------------
# Declared-type text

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


def parse(text, classes, enums):
    """The kind of a declared type; classes and enums are the names the
    schemas declare. The qbservice:: prefix and blanks are optional."""
    t = re.sub(r"\s+", " ", text.replace("qbservice::", "")).strip()
    t = re.sub(r"\s*([<>,])\s*", r"\1", t)
    m = re.fullmatch(r"std::vector<(.*)>", t)
    if m:
        return Vector(parse(m.group(1), classes, enums))
    m = re.fullmatch(r"std::map<(.*)>", t)
    if m:
        args = split_args(m.group(1))
        if len(args) != 2:
            raise SchemaError("bad map type %r" % text)
        return Map(parse(args[0], classes, enums), parse(args[1], classes, enums))
    if t in SCALARS:
        return Scalar(t)
    if t == "std::string":
        return Text()
    if t == "bson::bo":
        return Document()
    if t == "IDataPtr":
        return RecordPtr()
    if t in enums:
        return Enum(t)
    if t in classes:
        return Record(t)
    if t.endswith("Ptr") and t[:-3] in classes:
        return RecordPtr(t[:-3])
    raise SchemaError("unknown type %r" % text)


# The value-table keys of [defaults] a kind's default may come from: the
# canonical text without the namespace.
def defaults_key(kind):
    return kind.text().replace("qbservice::", "")


def takes_default(kind):
    """Whether a row of this kind without `default` looks in [defaults]
    `value` (a document does, and refuses what it finds)."""
    return isinstance(kind, (Scalar, Text, Document, Enum))
