"""Hand-written named converters of the record schema.

The generator writes, into <module>_converters.h, an inline converter under
the name hosts know it by for every type the module's fields use. A few of
those converters behave differently from the framework's generic one (for
instance a writer that always writes its own element name), so a group writes
them by hand in records/<group>/<group>_custom.cpp and lists them at file
level in its schema:

    custom_converters = ["appendRecordFieldNamed_COrderSetting"]

The converters header then only declares each listed converter, with the
signature the generator would have defined it with, so every translation unit
calls the one hand-written definition.

install(gen) hooks this into the generator module: it accepts the new file
key and wraps gen_converters. A listed name must be one of the converters the
generator writes for the module, and a name may be listed once only.

Standard library only.
"""

import re

FILE_KEY = "custom_converters"


def _names(schema, error):
    names = schema.data.get(FILE_KEY, [])
    if not isinstance(names, list) or not all(isinstance(n, str) and re.fullmatch(r"[A-Za-z_]\w*", n)
                                              for n in names):
        raise error("%s: %s must be a list of converter names" % (schema.path, FILE_KEY))
    return names


def declare_custom(text, model, error):
    """The converters header `text` with each listed converter's definition
    turned into a declaration that names the source defining it."""
    owner = {}
    for schema in model.generated:
        for name in _names(schema, error):
            if name in owner:
                raise error("%s: converter %s is already written by hand in %s" % (schema.path, name, owner[name]))
            owner[name] = "records/%s/%s_custom.cpp" % (schema.group, schema.group)
    for name, source in owner.items():
        # A generated converter is one inline function whose body holds no braces.
        pattern = re.compile(r"^inline (void %s\([^)]*\)) \{[^{}]*\}\n" % re.escape(name), re.M)
        text, count = pattern.subn(lambda m: "// Written by hand in %s; exported from the library.\n"
                                 "__attribute__((visibility(\"default\"))) %s;\n" % (source, m.group(1)), text)
        if count != 1:
            raise error("%s: %s names no converter that the module's fields use" % (source, name))
    return text


def install(gen):
    """Hooks the hand-written converters into the generator module `gen`."""
    if getattr(gen.gen_converters, "custom_converters", False):
        return
    gen.FILE_KEYS.add(FILE_KEY)
    generate = gen.gen_converters

    def gen_converters(model, module):
        return declare_custom(generate(model, module), model, gen.SchemaError)

    gen_converters.custom_converters = True
    gen.gen_converters = gen_converters
