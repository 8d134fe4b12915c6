/*
 * Gives each contact on a deformable boundary its surface normal, taken from the deformed element
 * and expressed in the collider's frame. SetupDeformableCollisionNormals chooses the system by the
 * entity's tags, and the system passes its collision records in parallel to RecordNormals. That
 * walks the contacts, gathers the touched element's displaced nodes and gets the normal from
 * TetFaceNormal or TriangleNormal. Sample indices and collider rotations must be in the record
 * beforehand, since they are read here and only the normals are written.
 */
#include <deformable/tavik_deformable_normals.h>

#include <ecs/tavik_ecs_invoker.h>

#include <tavik_core/utils/mat3_ops.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <type_traits>
#include <variant>

namespace tavik::deformable {

namespace tavik_deformable_normals {

using Vec3 = NdArray<float, 3>;
using Mat3 = NdArray<float, 3, 3>;

// smallest positive normal float: keeps a zero normal zero
constexpr float kTiny = 1.1754944e-38f;

// At ordinary lengths the added term is lost in rounding, so (0, 3, 4) is divided by 5 and gives
// (0, 0.6, 0.8). For a zero vector the divisor is kTiny itself, and 0 / kTiny stays 0.
Vec3 Guarded(const Vec3& n) {
    const float d = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]) + kTiny;
    return {n[0] / d, n[1] / d, n[2] / d};
}

// the to-collider matrix: the collider rotation's axis images as rows
Mat3 ToCollider(const NdArray<Simd<float, 4>, 3>& columns) {
    // Writing column i into row i transposes the rotation, which inverts it: collider-to-world
    // becomes world-to-collider. The fourth SIMD lane is not read.
    Mat3 t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = columns[i][j];
    return t;
}

// The deformed node positions of an element and its normal at a point.
template <typename E>
struct ElementNormals;

template <int k>
struct ElementNormals<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>> {
    using E = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>;
    // All four nodes of the parent tetrahedron, not just the face's three: the deformation
    // gradient in TetFaceNormal sums over the whole parent.
    Vec3 x[4];
    void Gather(const E& e, Span<const float> u) {
        // The face element reaches its node numbers through the parent tetrahedron. They index u,
        // which holds three floats per node, so component 1 of node 5 is u[16].
        const NdArray<int, 4>& nodes = e.parent->connectivity[size_t(e.parent->elementIndex)];
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i) x[a][size_t(i)] = e.nodes[a][size_t(i)] + u[3 * size_t(nodes[size_t(a)]) + size_t(i)];
    }
    // The gradients are looked up per point q, while the gathered positions serve all points of
    // the element.
    Vec3 Normal(const E& e, int q) const {
        return TetFaceNormal(x, e.basis.dBasisEvaluated[q], E::kReferenceNormals[e.face]);
    }
};

template <int k>
struct ElementNormals<triangular::Pk2DElement<1, k>> {
    using E = triangular::Pk2DElement<1, k>;
    Vec3 x[3];
    void Gather(const E& e, Span<const float> u) {
        const NdArray<int, 3>& nodes = e.triangles[size_t(e.elementIndex)];
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 3; ++i) x[a][size_t(i)] = e.nodes[a][size_t(i)] + u[3 * size_t(nodes[size_t(a)]) + size_t(i)];
    }
    // the linear triangle's tangents are the same at every point
    Vec3 Normal(const E&, int) const { return TriangleNormal(x); }
};

template <typename E>
void RecordNormals(Span<const E> elements, Span<const float> u, const Mat3& R, bool explicitNormals,
                   ContactDetectionResult& r) {
    // Must equal the points per element used when the samples were numbered. With k = 3, sample 7
    // is element 2, point 1.
    constexpr int k = E::kNumQuadPoints;
    const size_t n = r.sampleIndices.size();
    // Leaves before T[0] is read below and before the stored normals are resized.
    if (n == 0) return;
    r.collidingNormals.resize(n);
    // Chosen by the same flag as the caller's displacement, so positions and collider rotations
    // come from the same moment.
    const auto& T = explicitNormals ? r.referenceColliderRotations : r.colliderRotations;
    // With one shared rotation the product is the same for the whole record, so it is formed once.
    // With one rotation per contact M0 goes unused and the loop builds each product itself.
    const Mat3 M0 = mat3::Mul(ToCollider(T[0]), R);
    ElementNormals<E> cache;
    // No element has index -1, so the first contact always gathers.
    int cached = -1;
    for (size_t i = 0; i < n; ++i) {
        const int s = r.sampleIndices[i];
        const int e = s / k, q = s % k;
        // Neighbouring contacts on one element reuse its nodes. Samples in mixed order still give
        // right normals, at the cost of gathering again.
        if (e != cached) {
            cache.Gather(elements[size_t(e)], u);
            cached = e;
        }
        const Vec3 normal = cache.Normal(elements[size_t(e)], q);
        r.collidingNormals[i] = T.size() == 1 ? mat3::Mul(M0, normal) : mat3::Mul(ToCollider(T[i]), mat3::Mul(R, normal));
    }
}

}  // namespace tavik_deformable_normals

NdArray<float, 3> TetFaceNormal(const NdArray<float, 3> (&x)[4], const NdArray<float, 3> (&g)[4],
                                const NdArray<float, 3>& referenceNormal) {
    using namespace tavik_deformable_normals;
    // G[r][c] = sum_a x_a[r] g_a[c]
    Mat3 G{};
    // With deformed positions in x, G is the deformation gradient. The basis gradients sum to
    // zero, so moving all nodes by the same amount leaves G unchanged.
    for (int a = 0; a < 4; ++a)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) G[r][c] += x[a][size_t(r)] * g[a][size_t(c)];
    // cof(G)·N = det(G) G^-T N without the division, so a flat face gives zero, not NaN
    const Vec3 c0 = mat3::Cross({G[0][1], G[1][1], G[2][1]}, {G[0][2], G[1][2], G[2][2]});
    // The cofactor columns follow the cyclic order 1x2, 2x0, 0x1; swapping the factors of one
    // would flip its sign. For G = diag(2, 1, 1) and N along (1, 1, 0) they give (1, 2, 0):
    // stretching along x tilts the normal towards y, where G·N would tilt it the wrong way.
    const Vec3 c1 = mat3::Cross({G[0][2], G[1][2], G[2][2]}, {G[0][0], G[1][0], G[2][0]});
    const Vec3 c2 = mat3::Cross({G[0][0], G[1][0], G[2][0]}, {G[0][1], G[1][1], G[2][1]});
    const Vec3& N = referenceNormal;
    return Guarded({(c0[0] * N[0] + c1[0] * N[1]) + c2[0] * N[2], (c0[1] * N[0] + c1[1] * N[1]) + c2[1] * N[2],
                    (c0[2] * N[0] + c1[2] * N[1]) + c2[2] * N[2]});
}

NdArray<float, 3> TriangleNormal(const NdArray<float, 3> (&x)[3]) {
    using namespace tavik_deformable_normals;
    // The node order sets the side: (0,0,0), (1,0,0), (0,2,0) gives (0,0,2), hence +z, and
    // swapping two nodes gives -z.
    return Guarded(mat3::Cross(mat3::Sub(x[1], x[0]), mat3::Sub(x[2], x[0])));
}

template <ContactType C, typename D>
void SetupActiveCollisionNormals(entt::exclude_t<TagShellActor, TagRodActor>,
                                 ecs::CtxGlobal<const CSimulationParams> simulation, const D& discretization,
                                 const CFinalDisplacementRef<TimeStep::Current>& current,
                                 const CFinalDisplacementRef<TimeStep::StageStart>& stageStart,
                                 const CRootTransform& root, const CContactSamples<TimeStep::Current>&,
                                 CActiveCollisions<C, TimeStep::Current>& active) {
    using namespace tavik_deformable_normals;
    const bool explicitNormals = simulation->experimentalEval.explicitNormals;
    // Positions at the stage start do not change while the current displacement is updated, so
    // with explicit normals the local normal stays fixed over the stage.
    const Span<const float> u = explicitNormals ? stageStart.View() : current.View();
    const Mat3 R = QuaternionToMatrix(root.worldFromLocal.rotation);
    // Each task writes the normals of its own record and otherwise reads shared data, so the
    // records need no locking.
    ParallelForEach("SetupCollisionResultNormals", active, 1, [&](ActiveCollision& record) {
        std::visit(
            [&](const auto& alternative) {
                using E = std::decay_t<decltype(alternative.femElements[0])>;
                // The element type is resolved here, once per record, so the loop over contacts
                // runs without variant dispatch. Naming femElements[0] inside decltype evaluates
                // nothing and is fine for an empty list.
                RecordNormals<E>(Span<const E>(alternative.femElements.data(), alternative.femElements.size()), u, R,
                                 explicitNormals, record.result);
            },
            discretization.variant);
    });
}

namespace tavik_deformable_normals {

// An articulated skin's displaced nodes are world positions already: no root rotation.
template <ContactType C, typename D>
void SetupSkinCollisionNormals(entt::get_t<TagArticulatedActor>, ecs::CtxGlobal<const CSimulationParams> simulation,
                               const D& discretization, const CFinalDisplacementRef<TimeStep::Current>& current,
                               const CFinalDisplacementRef<TimeStep::StageStart>& stageStart,
                               const CContactSamples<TimeStep::Current>& samples,
                               CActiveCollisions<C, TimeStep::Current>& active) {
    // Stands in for the actor's own root transform, which would rotate the world-space nodes a
    // second time.
    const CRootTransform world{};
    // In a direct call the exclude argument is an empty value that filters nothing. Shells and
    // rods are turned away earlier, in SetupDeformableCollisionNormals.
    SetupActiveCollisionNormals<C, D>({}, simulation, discretization, current, stageStart, world, samples, active);
}

}  // namespace tavik_deformable_normals

template <ContactType C>
void SetupDeformableCollisionNormals(entt::registry& registry, entt::entity e) {
    // Needed for the skin systems below, whose signatures do not exclude shells and rods
    // themselves.
    if (registry.any_of<TagShellActor, TagRodActor>(e)) return;
    const ecs::InvokerImpl<entt::type_list<>> invoker;
    // The branch must return: falling through would let the plain systems overwrite the skin's
    // normals with root-rotated ones.
    if (registry.all_of<TagArticulatedActor>(e)) {
        using namespace tavik_deformable_normals;
        invoker.InvokeOnEntityWithComponents(&SetupSkinCollisionNormals<C, CFemBoundaryDiscretization>, registry, e);
        invoker.InvokeOnEntityWithComponents(&SetupSkinCollisionNormals<C, CFemSurfaceDiscretization>, registry, e);
        return;
    }
    invoker.InvokeOnEntityWithComponents(&SetupActiveCollisionNormals<C, CFemBoundaryDiscretization>, registry, e);
    invoker.InvokeOnEntityWithComponents(&SetupActiveCollisionNormals<C, CFemSurfaceDiscretization>, registry, e);
}

// The template's body lives in this source file, so a further contact type needs its own
// instantiation here to link.
template void SetupDeformableCollisionNormals<ContactType::Async>(entt::registry&, entt::entity);
template void SetupDeformableCollisionNormals<ContactType::Sync>(entt::registry&, entt::entity);

}  // namespace tavik::deformable
