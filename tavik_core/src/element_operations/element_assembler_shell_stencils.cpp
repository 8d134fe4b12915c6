// Element assembler instances of the shell stencil, with and without displacements.
#define TAVIK_ELEMENT_ASSEMBLER_UNIT 0
#include "element_assembler_unit.h"
