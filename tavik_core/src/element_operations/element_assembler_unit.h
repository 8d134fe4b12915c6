#pragma once
// Explicit instances of the element assembler's entry for the rows of element_assembler_instances.inc whose unit is
// TAVIK_ELEMENT_ASSEMBLER_UNIT; the unit that includes this defines it first. Every other row keeps its extern
// declaration, so each shape body is compiled in exactly one unit.
#include <tavik_core/element_operations/element_assembler_inl.h>

#if TAVIK_ELEMENT_ASSEMBLER_UNIT == 0
#define TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_0(...) __VA_ARGS__
#else
#define TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_0(...)
#endif
#if TAVIK_ELEMENT_ASSEMBLER_UNIT == 1
#define TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_1(...) __VA_ARGS__
#else
#define TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_1(...)
#endif
#if TAVIK_ELEMENT_ASSEMBLER_UNIT == 2
#define TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_2(...) __VA_ARGS__
#else
#define TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_2(...)
#endif

namespace tavik::details {

#define TAVIK_ELEMENT_ASSEMBLER(Unit, D, WithDisp, ...)                                                              \
    TAVIK_ELEMENT_ASSEMBLER_IN_UNIT_##Unit(template void AssembleObjResDResImpl<__VA_ARGS__, D, 8, WithDisp>(        \
        const Local2GlobalMap&, const NodalBasedStructure&, const EntryOperation<__VA_ARGS__, D, 8, WithDisp>&,      \
        DisplacementView, AssemblyResults<float>, const AssemblyActiveSubset&);)
#include <tavik_core/element_operations/element_assembler_instances.inc>
#undef TAVIK_ELEMENT_ASSEMBLER

}  // namespace tavik::details
