// Instances of the element assembler listed in element_assembler_instances.inc.
#include <tavik_core/element_operations/element_assembler_inl.h>

namespace tavik::details {

#undef TAVIK_ELEMENT_ASSEMBLER
// Turns each row of the included list into one explicit instance. The operation is sized by the
// product K * D, so a row with K = 4 and D = 3 uses ElementOperationOf<12, WithDisp>.
#define TAVIK_ELEMENT_ASSEMBLER(K, D, WithDisp)                                                                  \
    template void AssembleElements<K, D, WithDisp>(const Local2GlobalMap&, const NodalBasedStructure&,           \
                                                   const ElementOperationOf<K * D, WithDisp>&, DisplacementView, \
                                                   AssemblyResults<float>, const AssemblyActiveSubset&);
#include <tavik_core/element_operations/element_assembler_instances.inc>
#undef TAVIK_ELEMENT_ASSEMBLER

}  // namespace tavik::details
