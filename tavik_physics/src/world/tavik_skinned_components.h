#pragma once
// The records that tie soft skinned actors to their skeleton and a blended skin to its soft
// sources. Read below the skinned and blended modules too: the contact partitions read the
// blending tables, the automatic compounds the blended composition, the actor object the handles.
#include <tavik/actor_params.h>
#include <tavik/handle.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/blending.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/variant_jacobian.h>

#include <vector>

namespace tavik {

// On a soft skinned actor: the skeleton that carries it.
struct CSkinnedComposition {
    entt::entity articulatedEntity = entt::null;
    ActorHandle articulatedHandle;
};

// Unposed node positions p = x0 + u of the last skinning update, three per node.
struct CNodePositions {
    DynamicArray<float> value;
};

// Per node the 3 x 3 identity, one block under the other: what J_s is made from.
struct CSoftSkinnedJacobianRest {
    Matrix<float, -1, 3, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0> value;
};

// J_s, the skinned positions by the soft actor's own unknowns.
struct CSoftSkinnedJacobianDynamic : VariantJacobian {
    using VariantJacobian::VariantJacobian;
};

// Products reused by the coupled assembly: H J_s (dense J_s only) and H J_q.
struct CSoftSkinnedAssemblyScratchMemory {
    using RowMatrix = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;
    RowMatrix hJs;
    RowMatrix hJq;
};

// On a skeleton whose soft parts follow single links: one link index per soft part.
struct CSoftAttachmentLinks {
    DynamicArray<int32_t> value;
};

// On a blended actor: its soft sources, in source order.
struct CBlendedComposition : NoCopy {
    std::vector<entt::entity> sourceEntities;
    std::vector<ActorHandle> sourceHandles;
};

// Per source, in source order, the blending table of the skin.
struct CBlendingData : std::vector<BlendingDataSourceMesh> {};

// Per source, the source nodes that blend into the skin's active nodes.
struct CBlendedActiveNodes : std::vector<std::vector<int>> {};

}  // namespace tavik
