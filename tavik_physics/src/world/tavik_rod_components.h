#pragma once
// What a rod actor carries besides its poses (CRodPose, CIntegrationRodPoses): its rest polyline
// and frames borrowed from the shape, its lumped masses and twist inertias, its material, and the
// visual mesh carried along by its element frames.
#include "shape/tavik_rod_visual_embedding.h"

#include <tavik/dynamic_array.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/no_copy.h>

#include <memory>

namespace tavik {

// The rest centre line, a view into the rod's shape (kept alive by CShape): n nodes, two node
// indices per element, and whether the last element closes the loop.
struct CPolylineMesh : NoCopy {
    Span<const NdArray<float, 3>> nodes;
    Span<const int> connectivity;
    bool closed = false;
};

// Half of each adjacent element's mass, per node.
struct CNodalMasses : NoCopy {
    DynamicArray<float> values;
};

// rotationalInertia times the element's rest length, per element.
struct CElementRotationalInertias : NoCopy {
    DynamicArray<float> values;
};

// The rest frame axis of every element, a view into the shape.
struct CReferenceElementFrameAxes : NoCopy {
    Span<const NdArray<float, 3>> axes;
};

// The curvature binormal of every node at rest.
struct CReferenceNodeCurvatureBinormal : NoCopy {
    DynamicArray<NdArray<float, 3>> values;
};

struct CRodMaterialParams : experimental::RodMaterialParams {};

// The shape's visual mesh held in the rest element frames.
struct CRodVisualMeshEmbedding : NoCopy {
    std::shared_ptr<const RodVisualMeshEmbeddingData> embedding;
};

namespace rod {

template <TimeStep S>
using VelocitySlice = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, S>;
using ConstVectorView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using VectorView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Elements of a rod of `numNodes` nodes: one fewer than the nodes when open.
inline int NumElements(int numNodes, bool closed) { return closed ? numNodes : numNodes - 1; }

// Registers the rod components, in a fixed order.
void InitializeOnce(entt::registry& registry);

}  // namespace rod

// d(visual vertex position)/d(rod DoF) in compressed rows: one row per visual vertex, 4 x node
// count columns; row j holds the four DoFs of both nodes of every element j is skinned to,
// ascending. The pattern is fixed at creation, the values recomputed before every assembly.
struct CRodSkinningData : NoCopy {
    int numColumns = 0;
    DynamicArray<int> rowOffsets;  // vertices + 1
    DynamicArray<int> columns;
    DynamicArray<NdArray<float, 3>> values;

    dmap::SparseNodeJacobianView View() const;
};

}  // namespace tavik
