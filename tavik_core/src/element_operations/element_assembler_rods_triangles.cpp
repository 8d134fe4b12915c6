// Element assembler instances of the rod stencil, the rod-contact segments and the shell-contact triangles.
#define TAVIK_ELEMENT_ASSEMBLER_UNIT 2
#include "element_assembler_unit.h"
