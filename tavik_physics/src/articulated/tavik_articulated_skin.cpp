/*
 * Deforms a mesh with the links of an articulated skeleton: node displacements from link
 * transforms, and their derivatives with respect to the joints. InitSkinnedMesh prepares an entity
 * with mesh components, zeroed displacements and an ArticulatedSkinningData holding rest
 * positions, the transform and derivative storage. ResolveSkinning then fills displacements, while
 * ResolveSkinningJacobianDJoints fills dBones and multiplies it by the articulated Jacobian into
 * dJoints. The entity-level wrappers look everything up on one entity, so link transforms and
 * Jacobian have to be there beside the skinning data. An empty node list means all nodes, not
 * none.
 */
#include <articulated/tavik_articulated_skin.h>

#include <world/tavik_discretization_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <shape/tavik_shape.h>

#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavik {

namespace articulated_skin {

using articulated::compound::ArticulatedSkinningData;

// A missing component and an empty list both give an empty span, which the callers take as a
// request for the whole skin.
Span<const int> NodesOf(const CActiveUniqueNodes* active) {
    if (active == nullptr) return {};
    return {active->_nodes.data(), active->_nodes.size()};
}

// Listed nodes past the skinned ones would be read and written past the skin's arrays.
bool NodesInRange(Span<const int> nodes, int numSkinned) {
    // One bad index rejects the whole list, and the callers then return before writing. An empty
    // list passes.
    for (const int n : nodes)
        if (n < 0 || n >= numSkinned) {
            TAVIK_CHECK(n >= 0 && n < numSkinned, "Active skin node %d outside the %d skinned nodes.", n, numSkinned);
            return false;
        }
    return true;
}

DSkinningTransform::VectorView Rest(const ArticulatedSkinningData& skin) {
    return DSkinningTransform::VectorView(skin.restPositions.data(), skin.restPositions.Rows());
}

// Listed nodes per task: about 100000 multiply-adds each, and never 0 (a skin without derivative
// entries or a skeleton without DoFs would otherwise ask for empty chunks).
int MinNodesPerChunk(const DSkinningTransform::DBones& dBones, int numDofs) {
    // dBones has three rows per node, one for each coordinate.
    const int64_t nodes = dBones.Rows() / 3;
    // 1000 nodes with 48000 entries and 6 DoFs give 576000, hence 100000 * 1000 / 576000 = 173
    // nodes per task. The 64-bit type is needed because 100000 * nodes passes the int range from
    // 21475 nodes on.
    const int64_t work = 2 * int64_t(dBones.NumNonZeros()) * int64_t(numDofs);
    if (nodes == 0 || work == 0) return 1;
    const int64_t g = 100000 * nodes / work;
    return int(std::clamp<int64_t>(g, 1, std::numeric_limits<int>::max()));
}

// Rows 3n..3n+2 of out = those of dBones times J, for J of 2 to 8 columns and the three rows on one
// column pattern (as the skin builds them): each row of J is read once for the three. Per row the
// operations of the sparse product in its order (entries alternately into two sums, added last), so
// the bits are the same. False, nothing written, for rows on different patterns.
bool NodeProduct(const DSkinningTransform::DBones& dBones, const articulated::JacobianMatrix& J,
                 articulated::JacobianMatrix& out, int n) {
    using V = Simd<float, 8>;
    // Four row starts are read, ptr[0] to ptr[3]; the last one closes the third row.
    const int* ptr = dBones._ptr.data() + 3 * n;
    const int begin = ptr[0], count = ptr[1] - ptr[0];
    if (ptr[2] - ptr[1] != count || ptr[3] - ptr[2] != count) return false;
    const int* idx = dBones._idx.data() + begin;
    // Rows of equal length lie one after another, so the column lists of the second and third rows
    // start at idx + count and idx + 2 * count. Values are laid out alike: with count 4, entry 2
    // of the second row is v[6].
    if (!std::equal(idx, idx + count, idx + count) || !std::equal(idx, idx + count, idx + 2 * count)) return false;
    const float* v = dBones._v.data() + begin;
    const int m = J.Cols();
    const float* x = J.data();
    V even[3] = {}, odd[3] = {};
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        // Row idx[k] of J starts at idx[k] * m. Only m lanes are loaded, because a full load of
        // eight could run past the end of J.
        const V a = V::LoadPartial(x + ptrdiff_t(idx[k]) * m, m);
        const V b = V::LoadPartial(x + ptrdiff_t(idx[k + 1]) * m, m);
        for (int r = 0; r < 3; ++r) {
            even[r] = Fma(V(v[r * count + k]), a, even[r]);
            odd[r] = Fma(V(v[r * count + k + 1]), b, odd[r]);
        }
    }
    // An odd count leaves one entry, which goes to the even sum as its turn in the alternation
    // requires. With no entries at all, both sums stay zero and the three rows are written as
    // zeros.
    if (k < count) {
        const V a = V::LoadPartial(x + ptrdiff_t(idx[k]) * m, m);
        for (int r = 0; r < 3; ++r) even[r] = Fma(V(v[r * count + k]), a, even[r]);
    }
    // Stores just the m columns of each row, so a neighbouring node's rows, perhaps being written
    // by another task, are not touched.
    for (int r = 0; r < 3; ++r) (even[r] + odd[r]).StoreFirst(out.data() + ptrdiff_t(3 * n + r) * m, m);
    return true;
}

// Does nothing for an entity that lacks link transforms, skinning data or displacements. The list
// of active nodes is optional.
template <TimeStep S, bool full>
void ResolveOn(entt::registry& registry, entt::entity e) {
    const auto* bones = registry.try_get<CArticulatedLinkTransforms<S>>(e);
    const auto* skin = registry.try_get<articulated::compound::CArticulatedSkinningData>(e);
    auto* displacements = registry.try_get<CSkinnedDisplacement<S>>(e);
    if (bones == nullptr || skin == nullptr || displacements == nullptr) return;
    articulated::compound::ResolveSkinning<S, full>(*bones, *skin, registry.try_get<CActiveUniqueNodes>(e),
                                                    *displacements);
}

template <TimeStep S>
void EmplaceZeroSlice(entt::registry& registry, entt::entity e, int n) {
    CSkinnedDisplacement<S>& slice = registry.emplace_or_replace<CSkinnedDisplacement<S>>(e);
    // Resized before the reference below takes its address. The reference points into this storage
    // and does not own it, so resizing the slice later without renewing the reference could leave
    // it dangling.
    slice.value.Resize(n, 1);
    std::fill_n(slice.value.data(), n, 0.0f);
    CFinalDisplacementRef<S>& ref = registry.emplace_or_replace<CFinalDisplacementRef<S>>(e);
    ref.size = slice.value.Rows();
    ref.data = slice.value.data();
}

}  // namespace articulated_skin

namespace articulated::compound {

skinning::SkinningParams CreateSkinningParams(const entt::registry& registry, entt::entity skeleton,
                                              bool allowUnusedBones, Error& error) {
    if (!error.IsOK()) return {};
    const CGroupMembers* members = registry.try_get<CGroupMembers>(skeleton);
    if (members == nullptr || members->actors.empty()) {
        error.SetFirstError("Not a compound actor", __FILE__, __LINE__);
        return {};
    }
    // The first member stands for the skeleton's root. Its own frame is used here, while the bones
    // below are taken from the rigid states.
    const TransformRT rootInverse = Inverse(registry.get<CRootTransform>(members->actors[0]).worldFromLocal);
    skinning::SkinningParams params;
    params.allowUnusedBones = allowUnusedBones;
    skinning::SkeletonReferenceFrames& frames = params.referenceFrames;
    frames.initialWorldFromBone.reserve(members->actors.size());
    frames.referenceRootFromBone.reserve(members->actors.size());
    // Bone index i is the i-th member, the numbering the skinning indices have to follow. Frames
    // come from the links' current states, so the pose held at this call becomes the reference
    // pose.
    for (entt::entity link : members->actors) {
        const TransformRT& bone = registry.get<CRigidState<TimeStep::Current>>(link).value;
        frames.initialWorldFromBone.push_back(bone);
        // The bone as seen from the root link: with the root at x = 2 without rotation and a bone
        // at x = 5, this stores x = 3.
        frames.referenceRootFromBone.push_back(Compose(rootInverse, bone));
    }
    return params;
}

template <TimeStep S, bool full>
void ResolveSkinning(const CArticulatedLinkTransforms<S>& bones, const CArticulatedSkinningData& skin,
                     const CActiveUniqueNodes* active, CSkinnedDisplacement<S>& displacements) {
    using namespace articulated_skin;
    const ArticulatedSkinningData& data = skin.value;
    const int rows = data.restPositions.Rows();
    // The displacements may cover more nodes than the skin does; values past the skinned rows are
    // not written here. Fewer would be overrun, so nothing is done then.
    if (displacements.value.Rows() < rows) {
        TAVIK_CHECK(displacements.value.Rows() >= rows, "Skin displacements of %d values for %d rest values.",
                    int(displacements.value.Rows()), rows);
        return;
    }
    // With full set, the active list is ignored and the whole skin is resolved.
    const Span<const int> nodes = full ? Span<const int>() : NodesOf(active);
    if (!NodesInRange(nodes, rows / 3)) return;
    const Span<const TransformRT> frames(bones.value.data(), bones.value.size());
    // u serves twice: it holds deformed positions until the last step turns them into
    // displacements in place.
    float* u = displacements.value.data();
    const float* x = data.restPositions.data();
    // a node weighted to no bone is left alone by the transform: it stays at its rest position
    if (nodes.empty()) {
        std::copy_n(x, rows, u);
    } else {
        for (const int n : nodes) std::copy_n(x + 3 * n, 3, u + 3 * n);
    }
    // Has to follow the copy of the rest positions, which supplies the value of nodes it leaves
    // alone; these then end with displacement 0.
    data.transform.Transform(frames, Rest(data), DSkinningTransform::OutVectorView(u, rows), nodes);
    if (nodes.empty()) {
        for (int i = 0; i < rows; ++i) u[i] -= x[i];
        return;
    }
    // Nodes not listed keep the displacement of an earlier call. A node may be listed only once:
    // rest 1.0 moved to 1.2 gives 0.2, while a second pass over it would give -0.8.
    for (const int n : nodes)
        for (int a = 0; a < 3; ++a) u[3 * n + a] -= x[3 * n + a];
}

// The template bodies are in this source file, so code elsewhere can link only to the combinations
// instantiated here. A further time step or full variant needs its own line.
template void ResolveSkinning<TimeStep::Current, false>(const CArticulatedLinkTransforms<TimeStep::Current>&,
                                                        const CArticulatedSkinningData&, const CActiveUniqueNodes*,
                                                        CSkinnedDisplacement<TimeStep::Current>&);
template void ResolveSkinning<TimeStep::Current, true>(const CArticulatedLinkTransforms<TimeStep::Current>&,
                                                       const CArticulatedSkinningData&, const CActiveUniqueNodes*,
                                                       CSkinnedDisplacement<TimeStep::Current>&);
template void ResolveSkinning<TimeStep::StageStart, false>(const CArticulatedLinkTransforms<TimeStep::StageStart>&,
                                                           const CArticulatedSkinningData&, const CActiveUniqueNodes*,
                                                           CSkinnedDisplacement<TimeStep::StageStart>&);

void ResolveSkinningJacobianDBones(Span<const TransformRT> bones, DSkinningTransform::VectorView rest,
                                   ArticulatedSkinningData& skin, const CActiveUniqueNodes* active) {
    // The node count comes from the transform's per-vertex bones here, as this function is not
    // given the skin component.
    if (!articulated_skin::NodesInRange(articulated_skin::NodesOf(active), int(skin.transform.perVertexBones.size())))
        return;
    skin.transform.DTransformDBones(bones, rest, skin.dBones, articulated_skin::NodesOf(active));
}

void ResolveSkinningJacobianDJoints(const CArticulatedLinkTransforms<TimeStep::Current>& bones,
                                    const CArticulatedJacobian& J, const CActiveUniqueNodes* active,
                                    CArticulatedSkinningData& skin) {
    using namespace articulated_skin;
    ArticulatedSkinningData& data = skin.value;
    if (!NodesInRange(NodesOf(active), data.restPositions.Rows() / 3)) return;
    // First half of the chain rule: dBones, the derivative of the nodes with respect to the bones,
    // is renewed before the product below uses it.
    ResolveSkinningJacobianDBones(Span<const TransformRT>(bones.value.data(), bones.value.size()), Rest(data), data,
                                  active);
    const int m = J.value.Cols();
    // Without DoFs or skinned nodes there is no product to form; dBones has been brought up to
    // date all the same.
    if (m == 0 || data.dJoints.Rows() == 0) return;
    // The sizes have to chain: (3n by B) times (B by m) gives 3n by m, where B is the number of
    // rows of the articulated Jacobian and m its columns.
    TAVIK_ASSERT(J.value.Rows() == data.dBones.Cols() && data.dJoints.Cols() == m &&
                     data.dJoints.Rows() == data.dBones.Rows(),
                 "Skin derivative sizes do not match the articulated Jacobian");
    DJointsProduct(data.dBones, J.value, data.dJoints, NodesOf(active));
}

void DJointsProduct(const DSkinningTransform::DBones& dBones, const JacobianMatrix& J, JacobianMatrix& out,
                    Span<const int> nodes) {
    using namespace articulated_skin;
    const int m = J.Cols();
    // NodeProduct keeps a row of J in one eight-lane vector, which limits it to 8 columns, and it
    // needs whole groups of three rows.
    const bool byNode = m >= 2 && m <= 8 && dBones.Rows() % 3 == 0;
    // A full product outside those limits, for example with 12 columns, goes through the general
    // sparse product in one call. A list with 12 columns still runs node by node below.
    if (nodes.empty() && !byNode) {
        dBones.ApplyToRange(J, out, 0, dBones.Rows());
        return;
    }
    const int count = nodes.empty() ? dBones.Rows() / 3 : isize(nodes);
    // Each task writes only the rows of its own nodes, so tasks need no locking as long as no node
    // is listed twice.
    ParallelForRange("ResolveSkinningJacobianDJoints", 0, count, MinNodesPerChunk(dBones, m), detail::kNoMaxChunk,
                     [&](int first, int last) {
                         for (int k = first; k < last; ++k) {
                             const int n = nodes.empty() ? k : nodes[size_t(k)];
                             // NodeProduct returns false before writing anything when the rows
                             // differ in pattern, so the general product can take over rows 3n to
                             // 3n + 2; for node 4 those are rows 12 to 14.
                             if (!byNode || !NodeProduct(dBones, J, out, n))
                                 dBones.ApplyToRange(J, out, 3 * n, 3 * n + 3);
                         }
                     });
}

template <TimeStep S, bool full>
void ResolveSkinningOf(entt::registry& registry, entt::entity e) {
    articulated_skin::ResolveOn<S, full>(registry, e);
}

template void ResolveSkinningOf<TimeStep::Current, false>(entt::registry&, entt::entity);
template void ResolveSkinningOf<TimeStep::Current, true>(entt::registry&, entt::entity);
template void ResolveSkinningOf<TimeStep::StageStart, false>(entt::registry&, entt::entity);

// Needs link transforms and a Jacobian of the same pose, since the product combines derivatives
// from both. An entity lacking one of the three components is skipped.
void ResolveSkinningJacobianOf(entt::registry& registry, entt::entity e) {
    const auto* bones = registry.try_get<CArticulatedLinkTransforms<TimeStep::Current>>(e);
    const auto* J = registry.try_get<CArticulatedJacobian>(e);
    auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    if (bones == nullptr || J == nullptr || skin == nullptr) return;
    ResolveSkinningJacobianDJoints(*bones, *J, registry.try_get<CActiveUniqueNodes>(e), *skin);
}

}  // namespace articulated::compound

void InitSkinnedMesh(entt::registry& registry, entt::entity skin, entt::entity skeleton,
                     std::shared_ptr<const Shape> shape, Error& error) {
    using namespace articulated_skin;
    if (!error.IsOK()) return;
    // A null shape passes through the casts as null and ends in the mesh error below, so shape is
    // not dereferenced before it is known to hold a mesh.
    const auto* tetrahedral = dynamic_cast<const TetrahedralMeshShape*>(shape.get());
    const auto* triangular = dynamic_cast<const TriangularMeshShape*>(shape.get());
    std::shared_ptr<const SimplicialMesh> mesh;
    if (tetrahedral != nullptr) mesh = tetrahedral->_mesh;
    if (triangular != nullptr) mesh = triangular->_mesh;
    if (mesh == nullptr) {
        error.SetFirstError("Mesh not available", __FILE__, __LINE__);
        return;
    }
    const std::shared_ptr<const SkinningData>& skinning = shape->GetMeshSkinning();
    if (skinning == nullptr) {
        error.SetFirstError("Skinning data not available", __FILE__, __LINE__);
        return;
    }
    // EnTT's emplace requires that the entity does not have the component yet, so the mesh
    // components are added on the first call only. Displacements and skinning data are replaced on
    // every successful call.
    if (!registry.all_of<CSimplicialMesh>(skin)) {
        registry.emplace<CSimplicialMesh>(skin).mesh = mesh;
        // The surface of a tetrahedral mesh is its boundary; a triangular mesh is its own surface.
        registry.emplace<CSurfaceMesh>(skin).mesh =
            tetrahedral != nullptr ? tetrahedral->_mesh->GetBoundaryMesh() : triangular->_mesh;
        registry.emplace<CShape>(skin).shape = shape;
        if (tetrahedral != nullptr) registry.emplace<CTetrahedralMesh>(skin).mesh = tetrahedral->_mesh;
        else registry.emplace<CTriangularMesh>(skin).mesh = triangular->_mesh;
        const auto& visual = tetrahedral != nullptr ? tetrahedral->_visualMesh : triangular->_visualMesh;
        const auto& embedding = tetrahedral != nullptr ? tetrahedral->_visualMeshEmbedding : triangular->_visualMeshEmbedding;
        if (visual != nullptr && embedding != nullptr) {
            CVisualMesh& v = registry.emplace<CVisualMesh>(skin);
            v.mesh = visual;
            v.embedding = embedding;
        }
    }
    const int numNodes = registry.get<CSimplicialMesh>(skin).mesh->GetNumNodes();
    // Sized for all mesh nodes, while the skinning data below may cover fewer. Nodes beyond the
    // skinned ones keep the zeros set here.
    EmplaceZeroSlice<TimeStep::Current>(registry, skin, 3 * numNodes);
    EmplaceZeroSlice<TimeStep::StageStart>(registry, skin, 3 * numNodes);

    skinning::SkinningParams params = articulated::compound::CreateSkinningParams(registry, skeleton, true, error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(isize(skinning->weights) == isize(skinning->indices), "Indices and weights have different sizes");
    // weights for more nodes than the mesh has would be read and written past its nodes
    const int n = skinning->weightsPerNode > 0 ? isize(skinning->weights) / skinning->weightsPerNode : 0;
    // 12000 weights at 4 per node make 3000 skinned nodes. The zero test in the line above guards
    // the division, and a count of 0 or less is turned into an error here.
    if (skinning->weightsPerNode <= 0 || n > numNodes || isize(skinning->weights) != isize(skinning->indices)) {
        error.SetFirstError("Skinning data does not match the skin mesh.", __FILE__, __LINE__);
        return;
    }
    ArticulatedSkinningData data;
    data.restPositions.Resize(3 * n, 1);
    const Span<const NdArray<float, 3>> X = mesh->GetCoordinates();
    // The skinned nodes are the first n of the mesh, so node k has the same index in the skin, the
    // mesh and the displacements.
    for (int k = 0; k < n; ++k)
        for (int a = 0; a < 3; ++a) data.restPositions(3 * k + a) = X[size_t(k)][a];
    data.skinningData.weightsPerNode = skinning->weightsPerNode;
    data.skinningData.indices = skinning->indices;
    data.skinningData.weights = skinning->weights;
    Error local;
    // Built from the copies held in data. dBones can be created only afterwards, as the transform
    // supplies it.
    data.transform = skinning::CreateSkinningTransform(data.skinningData, params, local);
    TAVIK_ASSERT(local.IsOK(), "Error creating skinning transform");
    const int dofs = registry.get<CArticulatedProps>(skeleton).value.reducedDofDim;
    // One column per reduced DoF of the skeleton, which is what the size check in
    // ResolveSkinningJacobianDJoints compares with the Jacobian.
    data.dJoints = articulated::CreateJacobianStorage(3 * n, dofs);
    data.dBones = data.transform.CreateDBones();
    // Stored last, once complete. After an early return a new skin has no skinning data, so the
    // resolve functions skip it.
    registry.emplace_or_replace<articulated::compound::CArticulatedSkinningData>(skin).value = std::move(data);
}

}  // namespace tavik
