#pragma once
// An assembly request by its three flags (objective, residual, Hessian), as the element assembler tests write them.
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::test {

inline AssemblyParams Request(bool obj, bool res, bool dres) {
    AssemblyParams params;
    params.assemObj = obj;
    params.assemRes = res;
    params.assemDRes = dres;
    return params;
}

}  // namespace tavik::test
