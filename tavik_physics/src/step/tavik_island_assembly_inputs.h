#pragma once
// What an island's assemblies read of its bodies, looked up once per solve instead of at every
// assembly: made with the island, filled before each of its solves and dropped after it, so that
// nothing between steps (actors added or removed, tags switched) can leave it stale.
#include <rigid/tavik_rigid_assembly.h>

#include <vector>

namespace tavik {

struct CIslandAssemblyInputs {
    std::vector<rigid::AssemblyInputs> rigid;  // the island's rigid actors that assemble, in their order
    bool valid = false;  // during a solve only
};

}  // namespace tavik
