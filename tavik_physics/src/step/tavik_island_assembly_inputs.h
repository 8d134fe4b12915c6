#pragma once
// What an island's assemblies read of its bodies, and whether they have contacts to detect, found
// once per solve instead of at every assembly: made with the island, filled before each of its
// solves and dropped after it, so that nothing between steps (actors added or removed, tags
// switched, colliders come near) can leave it stale.
#include <articulated/tavik_articulated_actor_record.h>
#include <articulated/tavik_articulated_pipelines.h>
#include <articulated/tavik_articulated_chain_stages.h>
#include <rigid/tavik_rigid_assembly.h>
#include <tavik_core/ecs/registry.h>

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
    // the island's lone articulated actor when the island is it and its links and nothing else acts
    // on them (see FindLoneChain): its assemblies and Newton moves run on it directly
    entt::entity chain = entt::null;
    // with `chain`, what its passes read of it and its links, and its convergence weights (may be null)
    articulated::compound::ActorRecord chainRecord;
    std::vector<articulated::compound::LinkRecord> chainLinks;
    std::vector<articulated::LinkPoseRecord> chainLinkPoses;
    CActorConvergenceWeights* chainWeights = nullptr;
    // that chain's components for its stage passes, found at each step's start
    articulated::ChainStageParts chainParts;
    bool valid = false;  // during a solve only
};

}  // namespace tavik
