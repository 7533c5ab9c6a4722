"""Hand-written named converters of the record schema: a pass of the
converters header.

The generator writes, into <module>_converters.h, an inline converter under
the name hosts know it by for every type the module's fields use (each kind
says which, tools/kinds.py). A few of those converters behave differently
from the framework's generic one (for instance a writer that always writes
its own element name), so a group writes them by hand in
records/<group>/<group>_custom.cpp and lists them at file level in its
schema:

    custom_converters = ["appendRecordFieldNamed_COrderSetting"]

The converters header then only declares each listed converter, with the
signature the generator would have defined it with, so every translation unit
calls the one hand-written definition. A listed name must be one of the
converters the generator writes for the module, and a name may be listed
once only.

gen_records.gen_converters calls owners(), check_used() and declaration()
in that order. Standard library only.
"""

import re

FILE_KEY = "custom_converters"


def _names(schema, error):
    names = schema.data.get(FILE_KEY, [])
    if not isinstance(names, list) or not all(isinstance(n, str) and re.fullmatch(r"[A-Za-z_]\w*", n)
                                              for n in names):
        raise error("%s: %s must be a list of converter names" % (schema.path, FILE_KEY))
    return names


def owners(model, error):
    """Every converter the module's groups write by hand, to the source that
    defines it, in schema order."""
    owner = {}
    for schema in model.generated:
        for name in _names(schema, error):
            if name in owner:
                raise error("%s: converter %s is already written by hand in %s" % (schema.path, name, owner[name]))
            owner[name] = "records/%s/%s_custom.cpp" % (schema.group, schema.group)
    return owner


def check_used(owner, converters, error):
    """Refuses a listed name that is none of the converters (kinds.Converter)
    the module's fields need."""
    needed = {c.name for c in converters}
    for name, source in owner.items():
        if name not in needed:
            raise error("%s: %s names no converter that the module's fields use" % (source, name))


def declaration(converter, source):
    """The header text declaring a hand-written converter, naming its source."""
    return ("// Written by hand in %s; exported from the library.\n"
            "__attribute__((visibility(\"default\"))) %s\n" % (source, converter.declaration()))
