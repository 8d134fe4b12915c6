#pragma once
// What an island's assemblies read of its bodies, and whether they have contacts to detect, found
// once per solve instead of at every assembly: made with the island, filled before each of its
// solves and dropped after it. Its lookups (component pointers, the lone chain found) are kept from
// step to step while no component of the types they read comes, goes or is replaced and the
// island's members stay the same; what they find by values is asked again each step.
#include <articulated/tavik_articulated_chain_stages.h>
#include <rigid/tavik_rigid_assembly.h>
#include <tavik_core/ecs/registry.h>

#include <cstdint>
#include <vector>

namespace tavik {

struct CActorConvergenceWeights;

struct CIslandAssemblyInputs {
    rigid::AssemblyGather rigid;  // the island's rigid actors that assemble, in their order
    // no contact to detect and no contact record: a solve's detection finds none (the candidates
    // come from the step's broad phase), so its detection and contact-Jacobian passes are left out
    bool contactIdle = false;
    // besides, no constraint: nothing in the solve reads the links' copies of their rows of the
    // articulated Jacobian, which are then made once, when it ends
    bool linkBlocksUnread = false;
    // some member has Dirichlet DOFs, whose rows and columns each assembly zeroes (set before the
    // step's solves)
    bool dirichletDofs = true;
    // the island's lone articulated actor when the island is it and its links and nothing else acts
    // on them (see FindLoneChain): its assemblies and Newton moves run on it directly
    entt::entity chain = entt::null;
    // that chain's components for its stage passes, assembly and Newton moves, found at a step's
    // start (see chain), and its convergence weights (may be null)
    articulated::ChainStageParts chainParts;
    CActorConvergenceWeights* chainWeights = nullptr;
    bool valid = false;  // during a solve only

    // What the lone chain was found by that changes without a signal, of its actor, then its links.
    struct ChainMemberValues {
        const CActorSnle* snle = nullptr;  // a link's: no block of its own in the solve
        const CDirichletBC<float>* dirichlet = nullptr;  // no Dirichlet DoF
    };
    std::vector<ChainMemberValues> chainValues;
    // the lookups kept from step to step were made at this count of watched changes
    // (ecs::kUnwatched: none is kept) for these members: the island's actors, rigid and compound actors
    std::uint64_t keptChanges = ~std::uint64_t(0);
    std::vector<entt::entity> keptMembers;
    bool rigidKept = false;  // rigid.inputs (its batches are made per stage)
    bool partsKept = false;  // the chain's finding, chainParts, chainWeights and chainValues
};

}  // namespace tavik
