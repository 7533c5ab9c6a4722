"""Record families of the record schema.

A family is a set of records that share one field table: the table is written
once and every member names only its class, its struct id and what differs.
expand_families turns the `[[family]]` tables of a loaded schema (the dict
that tomllib gives) into ordinary `[[record]]` entries, so the generator sees
nothing but records:

    [[family]]
    name     = "query responses"
    defaults = { brokers = "0,1,2" }               # record-level defaults of every member
    fields   = [
      { type = "bool", name = "success" },
      { type = "std::vector< IDataPtr >", name = "value" },
    ]
    members  = [
      { class = "QueryFundResp", struct = 511 },
      { class = "QuerySettlementInfoResp", struct = 526, fields = { value = { type = "std::string" } } },
      { class = "QueryExerciseDetailResp", struct = 707, defaults = { brokers = "0,1" } },
    ]

A member's `fields` replaces keys of the named rows (a row keeps its name and
place); its `defaults` go over the family's `defaults` (the `value` table
merged key by key). An optional family `key` is every member's key.

Standard library only.
"""

import copy

FAMILY_KEYS = {"name", "fields", "defaults", "key", "members"}
MEMBER_KEYS = {"class", "struct", "fields", "defaults"}


class FamilyError(ValueError):
    pass


def _merge_defaults(base, over):
    merged = copy.deepcopy(base)
    for k, v in over.items():
        if k == "value" and isinstance(v, dict) and isinstance(merged.get("value"), dict):
            merged["value"].update(copy.deepcopy(v))
        else:
            merged[k] = copy.deepcopy(v)
    return merged


def _check_keys(table, allowed, where, error):
    unknown = set(table) - allowed
    if unknown:
        raise error("%s: unknown key(s) %s" % (where, ", ".join(sorted(unknown))))


def _table(value, what, where, error):
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise error("%s: %s must be a table" % (where, what))
    return value


def _rows(family, where, error):
    rows = family.get("fields")
    if not isinstance(rows, list) or not rows:
        raise error("%s: a family needs a non-empty list of field rows" % where)
    names = []
    for pos, row in enumerate(rows):
        if not isinstance(row, dict):
            raise error("%s: field row #%d is not a table" % (where, pos))
        name = row.get("name")
        if not isinstance(name, str) or not name:
            raise error("%s: field row #%d has no member name" % (where, pos))
        if name in names:
            raise error("%s: field %s: duplicate member" % (where, name))
        names.append(name)
    return rows, names


def _expand_member(member, rows, names, family, where, error):
    cls = member.get("class")
    sid = member.get("struct")
    if not isinstance(cls, str) or not cls:
        raise error("%s: a member has no class" % where)
    where = "%s: member %s" % (where, cls)
    _check_keys(member, MEMBER_KEYS, where, error)
    if isinstance(sid, bool) or not isinstance(sid, int):
        raise error("%s: bad struct id %r" % (where, sid))
    overrides = _table(member.get("fields"), "fields", where, error)
    for name, change in overrides.items():
        if name not in names:
            raise error("%s: overrides field %r, which the family does not have" % (where, name))
        if not isinstance(change, dict):
            raise error("%s: the override of field %s must be a table" % (where, name))
        if "name" in change:
            raise error("%s: the override of field %s cannot rename it" % (where, name))
    fields = []
    for row in rows:
        row = copy.deepcopy(row)
        row.update(copy.deepcopy(overrides.get(row["name"], {})))
        fields.append(row)
    record = {"class": cls, "struct": sid, "fields": fields}
    defaults = _merge_defaults(_table(family.get("defaults"), "defaults", where, error),
                               _table(member.get("defaults"), "defaults", where, error))
    if defaults:
        record["defaults"] = defaults
    if "key" in family:
        record["key"] = list(family["key"])
    return record


def expand_families(data, path, error=FamilyError):
    """The schema with every family replaced by its member records.

    data is not changed; a schema without families comes back as it is.
    Faults raise error (the caller's exception class) naming the file, the
    family and the member."""
    families = data.get("family")
    if families is None:
        return data
    if not isinstance(families, list):
        raise error("%s: 'family' must be an array of tables ([[family]])" % path)
    out = {k: v for k, v in data.items() if k != "family"}
    records = list(out.get("record", []))
    classes = {r.get("class") for r in records if isinstance(r, dict)}
    for family in families:
        if not isinstance(family, dict):
            raise error("%s: a family must be a table" % path)
        name = family.get("name")
        if not isinstance(name, str) or not name:
            raise error("%s: a family needs a name" % path)
        where = "%s: family %r" % (path, name)
        _check_keys(family, FAMILY_KEYS, where, error)
        rows, names = _rows(family, where, error)
        members = family.get("members")
        if not isinstance(members, list) or not members:
            raise error("%s: a family needs a non-empty list of members" % where)
        sids = set()
        for member in members:
            if not isinstance(member, dict):
                raise error("%s: a member must be a table" % where)
            record = _expand_member(member, rows, names, family, where, error)
            if record["class"] in classes:
                raise error("%s: member %s: class declared twice" % (where, record["class"]))
            if record["struct"] in sids:
                raise error("%s: member %s: struct id %d used twice in the family" %
                            (where, record["class"], record["struct"]))
            classes.add(record["class"])
            sids.add(record["struct"])
            records.append(record)
    out["record"] = records
    return out
