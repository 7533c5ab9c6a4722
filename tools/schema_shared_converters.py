"""Named converters that two modules both define: a pass of the converters
header.

Every module writes, into its <module>_converters.h, an inline converter under
the name hosts know it by for each container and enumeration type its fields
use. A module that imports another (the test module imports the main module)
may use the same type and so define the same function; a translation unit
that includes both converter headers would then see two definitions.

Each generated definition is therefore wrapped in a guard named after the
converter: the first header included defines it, the other skips it. The two
definitions are the same text (the name fixes the types), so every
translation unit gets one identical definition. Declarations of hand-written
converters are not guarded: repeated declarations are allowed.

gen_records.gen_converters calls guarded() for every converter it defines.
Standard library only.
"""

GUARD = "TESSERA_CONVERTER_"


def guarded(converter):
    """The inline definition of a converter (kinds.Converter) in its guard."""
    name = GUARD + converter.name
    return "#ifndef %s\n#define %s\n%s#endif\n" % (name, name, converter.definition())
