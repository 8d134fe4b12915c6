// The one-way contact response of a deformable actor on hand-built entities: the kernel's response
// of each record brought into the actor's frame (shared or per-contact to-collider matrices) and
// summed per sample, the request parts, explicit normals and the broken records.
#include <deformable/tavik_deformable_async_contact.h>

#include <contact/tavik_contact_pair_response.h>
#include <tavik_core/contact/contact_response.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <random>
#include <vector>

namespace tavik::deformable {
namespace tavik_deformable_async_contact_test {

using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;
using Async = CActiveCollisions<ContactType::Async, TimeStep::Current>;

// Row i of T goes into lanes 0 to 2 of entry i with the fourth lane zero, so the dot product of
// entry i with a vector is component i of T·v. T is narrowed to float here, while the tests'
// references keep the double matrix; the tolerances have to cover that difference.
Rows RotationEntry(const Eigen::Matrix3d& T) {
    Rows r;
    for (int i = 0; i < 3; ++i) r[size_t(i)] = Simd<float, 4>::Set(float(T(i, 0)), float(T(i, 1)), float(T(i, 2)), 0.0f);
    return r;
}

// Four normal deviates, normalised as a quaternion, give a rotation with no preferred axis. The
// order in which the four d(rng) arguments are evaluated is up to the compiler, so tests may pass
// the matrix around but must not rely on particular components.
Eigen::Matrix3d RandomRotation(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d;
    return Eigen::Quaterniond(d(rng), d(rng), d(rng), d(rng)).normalized().toRotationMatrix();
}

// The fields not set here keep their defaults. Kernel() depends on that: it takes its friction
// Hessian setting from a default AssemblyParams, which must equal the one in the request for the
// two results to agree.
AssemblyParams Request(bool obj, bool res, bool dres) {
    AssemblyParams p;
    p.assemObj = obj;
    p.assemRes = res;
    p.assemDRes = dres;
    return p;
}

// A shell-like surface of 100 triangles (7-point rule) touching two colliders; contacts 1 to 3 mm
// deep with friction, sliding.
struct AsyncContactResponse : ::testing::Test {
    std::vector<Vec3> x;
    std::vector<NdArray<int, 3>> tris;
    // Declared before the entities because member initialisers run in declaration order and `e`,
    // `c1` and `c2` are created from it.
    entt::registry registry;
    entt::entity e = registry.create(), c1 = registry.create(), c2 = registry.create();
    // Read by both Run() and Kernel(), so a test that changes a setting must do so before calling
    // either; otherwise the two would evaluate different laws.
    ExperimentalEvalParams eval;
    Eigen::Matrix3d R = RandomRotation(3);

    AsyncContactResponse() {
        // Nodes are numbered row by row, 11 to a row, so node (i, j) has index 11·j + i.
        for (int j = 0; j <= 5; ++j)
            for (int i = 0; i <= 10; ++i) x.push_back({0.1f * float(i), 0.1f * float(j), 0});
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 10; ++i) {
                // The cell's first corner; +1 is the next node in the row, +11 the one above and
                // +12 the diagonal. For j = 1, i = 2 this gives a = 13 and the triangles (13, 14,
                // 25) and (13, 25, 24).
                const int a = 11 * j + i;
                tris.push_back({a, a + 1, a + 12});
                tris.push_back({a, a + 12, a + 11});
            }
        registry.emplace<CFemSurfaceDiscretization>(
            e, CFemSurfaceDiscretization::Create(ActorBoundaryElementType::ExperimentalP1Q7,
                                                 Span<const Vec3>(x.data(), x.size()),
                                                 Span<const NdArray<int, 3>>(tris.data(), tris.size())));
        // The collider entities need parameters too, since Kernel() asks for the pair parameters
        // of the actor and the record's collider.
        for (const entt::entity a : {e, c1, c2}) {
            ContactParams& params = registry.emplace<ContactParams>(a);
            params.coulombFrictionCoefficient = 0.4f;
            params.normalViscousDampingCoefficient = 0.01f;
        }
        registry.emplace<CColliderInfo>(e);
        registry.emplace<CContactSamples<TimeStep::Current>>(e);
        // Must stay equal to the 0.01f that Kernel() passes as its step, or the expected responses
        // belong to another sliding speed.
        registry.emplace<CTimeIntegratorState>(e).stageStepSize = 0.01f;
        const Eigen::Quaterniond q(R);
        // Stored as x, y, z, w, hence the identity written as {0, 0, 0, 1} further down.
        registry.emplace<CRootTransform>(e).worldFromLocal.rotation = {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
        registry.emplace<CDeformablePointAsyncCollisionsResponse>(e);
        registry.emplace<Async>(e);
    }

    // Appends one record. The number of matrices is independent of the number of samples, so a
    // test can build a shared list, a list per contact, an empty one or one of a wrong length.
    ContactDetectionResult& Add(entt::entity collider, const std::vector<int>& samples,
                                const std::vector<Eigen::Matrix3d>& T, const std::vector<Eigen::Matrix3d>& TStageStart) {
        ActiveCollision& record = registry.get<Async>(e).emplace_back();
        record.colliderEntity = collider;
        ContactDetectionResult& r = record.result;
        for (size_t k = 0; k < samples.size(); ++k) {
            // Depth cycles with the contact: k = 0, 1, 2 give 1, 2 and 3 mm and k = 3 is 1 mm
            // again. Neighbouring contacts therefore have different responses, and mixing them up
            // would show.
            const float d = -0.001f * float(1 + k % 3), s = 0.1f * float(k);
            r.sampleIndices.emplace_back(samples[k]);
            r.positions.emplace_back(Vec3{s, d, 0.05f});
            // The contact moves by (0.002, 0, 0.001·k) over the step, tangentially to the gradient
            // (0, 1, 0). The direction changes with k, so friction differs between contacts even
            // at equal depth.
            r.referencePositions.emplace_back(Vec3{s - 0.002f, d, 0.05f - 0.001f * float(k)});
            r.sdfInfo.distances.emplace_back(d);
            r.sdfInfo.gradients.emplace_back(Vec3{0, 1, 0});
            r.referenceSdfInfo.distances.emplace_back(d);
            r.referenceSdfInfo.gradients.emplace_back(Vec3{0, 1, 0});
            r.collidingNormals.emplace_back(Vec3{0, -1, 0});
        }
        for (const auto& m : T) r.colliderRotations.emplace_back(RotationEntry(m));
        for (const auto& m : TStageStart) r.referenceColliderRotations.emplace_back(RotationEntry(m));
        return r;
    }

    // `query` stands in for the tag on the watched actor without adding it to the registry. The
    // response component is reused from run to run, so a second Run() also checks what happens to
    // arrays filled by the first.
    void Run(const AssemblyParams& params, bool query = false) {
        ComputeAsyncContactResponse<CFemSurfaceDiscretization, 3>(
            ContactResponseRead(registry), e, eval, ecs::OptionalTag<TagQueryActiveContacts>(query),
            registry.get<CFemSurfaceDiscretization>(e), registry.get<CContactSamples<TimeStep::Current>>(e),
            registry.get<CColliderInfo>(e), registry.get<Async>(e), registry.get<CTimeIntegratorState>(e),
            registry.get<CRootTransform>(e), params, Response(), {});
    }
    CDeformablePointAsyncCollisionsResponse& Response() { return registry.get<CDeformablePointAsyncCollisionsResponse>(e); }

    // The kernel's own response of record i, in the collider's coordinates.
    CollisionResponseResult Kernel(size_t i) {
        // All three outputs are requested whatever the test asked of Run(), so one kernel result
        // can serve as reference for a partial request.
        const ActiveCollision& record = registry.get<Async>(e)[i];
        const int n = int(record.result.sampleIndices.size());
        CollisionResponseResult k;
        k.ResizeNoInit(n, true, true, true);
        ComputeCollisionResponseRange<0>({0, n}, record.result,
                                         GetContactPairParams(ContactResponseRead(registry), e, record.colliderEntity),
                                         MakeContactEvalConfig(eval, ColliderType::None, false, AssemblyParams{}.fittedSaturationHessian.contactFriction), 0.01f, true,
                                         true, true, k);
        return k;
    }
};

// Starts at zero and accumulates in double, so a sample touched by two records is built by calling
// AddMapped twice.
struct Expected {
    double energy = 0;
    Eigen::Vector3d force = Eigen::Vector3d::Zero();
    Eigen::Matrix3d dforce = Eigen::Matrix3d::Zero();
};

// Adds contact j of a kernel result mapped by M (actor frame to collider coordinates).
void AddMapped(Expected& x, const CollisionResponseResult& k, size_t j, const Eigen::Matrix3d& M) {
    Eigen::Vector3d f;
    Eigen::Matrix3d D;
    for (int i = 0; i < 3; ++i) {
        f[i] = k.force[j][size_t(i)];
        for (int c = 0; c < 3; ++c) D(i, c) = k.dforce[j][size_t(i)][c];
    }
    x.energy += k.energy[j];
    // M is a rotation, so its transpose brings the force back to the actor's frame. With y = M·x
    // the force is Mᵀ·f(M·x), and differentiating by x gives the Mᵀ·D·M below. Energy is a scalar
    // and needs no mapping.
    x.force += M.transpose() * f;
    x.dforce += M.transpose() * D * M;
}

void ExpectSample(const CDeformablePointAsyncCollisionsResponse& r, int sample, const Expected& x) {
    SCOPED_TRACE(sample);
    const int slot = r.sampleToResponse[size_t(sample)];
    // An untouched sample has slot -1, which would index out of range below; the assertion leaves
    // this helper first.
    ASSERT_GE(slot, 0);
    EXPECT_NEAR(r.energy[size_t(slot)], x.energy, 1e-9 * (1 + std::abs(x.energy)));
    // Tolerances scale with the largest component, so components that nearly cancel under the
    // rotation are not judged against their own tiny size.
    const double fs = x.force.cwiseAbs().maxCoeff(), ds = x.dforce.cwiseAbs().maxCoeff();
    // With a zero force the comparisons below would pass without showing anything.
    ASSERT_GT(fs, 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.force[size_t(slot)][size_t(i)], x.force[i], 1e-5 * fs);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.dforce[size_t(slot)][size_t(i)][size_t(c)], x.dforce(i, c), 1e-5 * ds);
    }
}

// Two colliders share sample 10: one slot holds both records' sums, its element listed once; the
// table covers the 100 triangles' 700 samples whatever the contacts.
TEST_F(AsyncContactResponse, RecordsAreMappedIntoTheActorFrameAndSummedPerSample) {
    const Eigen::Matrix3d C1 = RandomRotation(5), C2 = RandomRotation(6);
    Add(c1, {10, 3, 40}, {C1}, {});
    // An empty record between two filled ones must add no slot and must not shift the others; the
    // third record is therefore Kernel(2).
    Add(c2, {}, {C2}, {});
    Add(c2, {12, 10}, {C2}, {});
    Run(Request(true, true, true));
    const CDeformablePointAsyncCollisionsResponse& r = Response();
    EXPECT_EQ(r.sampleToResponse.size(), 700u);
    // Slots follow first touch: the second visit to sample 10 reuses slot 0, and 12 takes the next
    // free one.
    EXPECT_EQ(std::vector<int>(r.samples.begin(), r.samples.end()), (std::vector<int>{10, 3, 40, 12}));
    // Seven samples per triangle: 10 / 7 = 1, 3 / 7 = 0, 40 / 7 = 5, and 12 / 7 = 1 is already
    // listed.
    EXPECT_EQ(std::vector<int>(r.activeElements.begin(), r.activeElements.end()), (std::vector<int>{1, 0, 5}));
    const CollisionResponseResult k0 = Kernel(0), k2 = Kernel(2);
    Expected s10, s3, s40, s12;
    // R takes the actor's frame to world and C1 takes world to the collider, so the product is
    // read from right to left.
    AddMapped(s10, k0, 0, C1 * R);
    AddMapped(s3, k0, 1, C1 * R);
    AddMapped(s40, k0, 2, C1 * R);
    AddMapped(s12, k2, 0, C2 * R);
    AddMapped(s10, k2, 1, C2 * R);
    ExpectSample(r, 10, s10);
    ExpectSample(r, 3, s3);
    ExpectSample(r, 40, s40);
    ExpectSample(r, 12, s12);
}

// The mend: one to-collider matrix per contact (a deforming collider) maps each contact by its own;
// a count that is neither one nor one per contact is a failed check and that record adds nothing.
TEST_F(AsyncContactResponse, PerContactMatricesAndBrokenCounts) {
    const std::vector<Eigen::Matrix3d> own = {RandomRotation(11), RandomRotation(12), RandomRotation(13)};
    Add(c1, {20, 21, 22}, own, {});
    // Two matrices for three contacts: neither shared nor one per contact.
    Add(c2, {30, 31, 32}, {own[0], own[1]}, {});
    test::AssertCapture capture;
    Run(Request(true, true, true));
    // Exactly one message, so the first record, with three matrices for three contacts, raises
    // none.
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"Collider transform must be shared by all sample points for async contact."});
    const CDeformablePointAsyncCollisionsResponse& r = Response();
    EXPECT_EQ(std::vector<int>(r.samples.begin(), r.samples.end()), (std::vector<int>{20, 21, 22}));
    const CollisionResponseResult k = Kernel(0);
    for (size_t j = 0; j < 3; ++j) {
        Expected x;
        AddMapped(x, k, j, own[j] * R);
        ExpectSample(r, 20 + int(j), x);
    }
}

// Explicit normals read only the stage-start matrices (the current list may hold anything).
TEST_F(AsyncContactResponse, ExplicitNormalsUseTheStageStartMatrix) {
    eval.explicitNormals = true;
    const Eigen::Matrix3d C = RandomRotation(21);
    // The current list has two matrices for three contacts, a count refused in the test above. The
    // absence of messages shows that it is not even counted here.
    Add(c1, {5, 6, 7}, {RandomRotation(22), RandomRotation(23)}, {C});
    test::AssertCapture capture;
    Run(Request(true, true, true));
    EXPECT_TRUE(capture.Messages().empty());
    const CollisionResponseResult k = Kernel(0);
    for (size_t j = 0; j < 3; ++j) {
        Expected x;
        AddMapped(x, k, j, C * R);
        ExpectSample(Response(), 5 + int(j), x);
    }
}

// Without records the table is all -1 with nothing touched; an objective-only request leaves the
// force and derivative arrays empty and the records' forces as they were; the watched actor keeps
// its contacts' forces with the residual only.
TEST_F(AsyncContactResponse, RequestsAndWatchedForces) {
    Run(Request(true, true, true));
    EXPECT_EQ(Response().sampleToResponse.size(), 700u);
    for (const int s : Response().sampleToResponse) EXPECT_EQ(s, -1);
    EXPECT_TRUE(Response().samples.empty());
    EXPECT_TRUE(Response().activeElements.empty());

    ContactDetectionResult& r = Add(c1, {1, 2}, {Eigen::Matrix3d::Identity()}, {});
    // One marker force for two contacts: size 1 afterwards means the array was left alone, size 2
    // that it was rewritten.
    r.forcePerUnitArea.emplace_back(Vec3{9, 9, 9});
    Run(Request(true, false, false), true);
    EXPECT_EQ(Response().energy.size(), 2u);
    EXPECT_TRUE(Response().force.empty());
    EXPECT_TRUE(Response().dforce.empty());
    // Watched but without the residual, then the residual without the watch: neither may touch the
    // marker. Both together, in the fourth run, replace it.
    Run(Request(false, false, true), true);
    ASSERT_EQ(r.forcePerUnitArea.size(), 1u);
    Run(Request(false, true, false), false);
    ASSERT_EQ(r.forcePerUnitArea.size(), 1u);
    Run(Request(false, true, false), true);
    ASSERT_EQ(r.forcePerUnitArea.size(), 2u);
    // identity frames: the stored force is the kernel's
    registry.get<CRootTransform>(e).worldFromLocal.rotation = {0, 0, 0, 1};
    // With both rotations the identity no rounding enters through the mapping, so the comparison
    // below can be exact.
    Run(Request(false, true, false), true);
    const CollisionResponseResult k = Kernel(0);
    for (size_t j = 0; j < 2; ++j)
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(r.forcePerUnitArea[j][i], k.force[j][i]);
            EXPECT_EQ(Response().force[size_t(Response().sampleToResponse[1 + j])][i], k.force[j][i]);
        }
}

}  // namespace tavik_deformable_async_contact_test
}  // namespace tavik::deformable
