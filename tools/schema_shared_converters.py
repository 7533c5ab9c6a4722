"""Named converters that two modules both define.

Every module writes, into its <module>_converters.h, an inline converter under
the name hosts know it by for each container and enumeration type its fields
use. A module that imports another (the test module imports the main module)
may use the same type and so define the same function; a translation unit
that includes both converter headers would then see two definitions.

Each generated definition is therefore wrapped in a guard named after the
converter: the first header included defines it, the other skips it. The two
definitions are the same text (the name fixes the types), so every
translation unit gets one identical definition. Declarations of hand-written
converters are left as they are: repeated declarations are allowed.

install(gen) hooks this into the generator module by wrapping gen_converters.

Standard library only.
"""

import re

GUARD = "TESSERA_CONVERTER_"

# A generated converter: one inline function whose body holds no braces,
# on one line or spread over several.
_DEFINITION = re.compile(r"^inline void (\w+)\([^{}]*?\) \{[^{}]*\}\n", re.M)


def guard_definitions(text):
    """The converters header `text` with each inline definition guarded."""

    def wrap(m):
        name = GUARD + m.group(1)
        return "#ifndef %s\n#define %s\n%s#endif\n" % (name, name, m.group(0))

    return _DEFINITION.sub(wrap, text)


def install(gen):
    """Hooks the guards into the generator module `gen`."""
    if getattr(gen.gen_converters, "shared_converters", False):
        return
    generate = gen.gen_converters

    def gen_converters(model, module):
        return guard_definitions(generate(model, module))

    gen_converters.shared_converters = True
    gen.gen_converters = gen_converters
