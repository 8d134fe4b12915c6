// Element assembler instances of the soft stencil, with and without displacements, and the tetrahedron faces.
#define TAVIK_ELEMENT_ASSEMBLER_UNIT 1
#include "element_assembler_unit.h"
