/*
 * Checks the rigid-body derivative maps against independent references: central differences of the
 * motion they linearise, columns worked out by hand, and matrices built with Eigen. A test builds
 * a map, gives it contact indices or a query result, lets it write into an array of slices, then
 * reads values and DoF numbers back, densely or from raw storage. Maps driven by a query receive
 * it through _query, set after construction and before the write. Slices prefilled with a sentinel
 * show whether a refused or empty call left them alone. Transforms are passed by address, so they
 * must outlive the map.
 */
#include "dmap_test_helpers.h"

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/geometry/tetrahedral_map.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace tavik {
namespace dmap_rigid_test {

using namespace dmap_test_helpers;
using Vec3 = NdArray<float, 3>;

Eigen::Vector3d ToEigen3(const Vec3& v) { return {double(v[0]), double(v[1]), double(v[2])}; }

// exp([θ]×) for the rotation part of a rigid displacement
Eigen::Matrix3d Exp(const Eigen::Vector3d& theta) {
    const double angle = theta.norm();
    // The zero case needs its own branch because theta / angle would be 0 / 0. It is reached
    // often: the difference quotients leave the rotation at exactly zero whenever they step a
    // translation or an unused DoF.
    if (angle == 0) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(angle, theta / angle).toRotationMatrix();
}

// A body whose centre-of-mass frame and root frame agree: com_local in the root frame.
struct Body {
    Quaternion q = {0.2f, -0.4f, 0.1f, 0.85f};
    Vec3 comLocal = {0.3f, -0.1f, 0.2f};
    Vec3 comWorld = {1.0f, 2.0f, -1.5f};
    TransformRT comFrame, rootFrame;
    Body() {
        // Quaternion lists its components as x, y, z, w while Eigen's constructor takes w first.
        // The initial value has a squared norm of 0.9325, so it is normalised in double and
        // rounded back before both frames take it.
        const Eigen::Quaterniond unit = Eigen::Quaterniond(double(q.w), double(q.x), double(q.y), double(q.z)).normalized();
        q = {float(unit.x()), float(unit.y()), float(unit.z()), float(unit.w())};
        comFrame = {q, comWorld};
        // Solves root(comLocal) = comWorld for the root translation: t = c − R · comLocal. With
        // that, a sample given in the root frame and the centre of mass move as one rigid body.
        const Eigen::Vector3d t = ToEigen3(comWorld) - unit.toRotationMatrix() * ToEigen3(comLocal);
        rootFrame = {q, {float(t[0]), float(t[1]), float(t[2])}};
    }
    Eigen::Matrix3d R() const { return RotationMatrix(q); }
};

TEST(DMapRTInputTest, EqualsDifferencesOfTheCollidingPointsInTheColliderFrame) {
    const Body body;
    const std::vector<Vec3> samples = {{0.5f, 0.2f, -0.3f}, {-1.0f, 0.4f, 0.9f}, {0.0f, 0.0f, 1.0f}};
    // Out of order and shorter than the samples, so contact 0 reads sample 2 and contact 1 reads
    // sample 0. A map that confused contact numbers with sample numbers would miss the expected
    // matrix.
    const std::vector<int> indsY = {2, 0};
    Eigen::Matrix3d M1, M2;
    // M1 is not orthogonal (its first row has squared norm 0.65), so the result cannot depend on
    // the to-collider Jacobian being a rotation.
    M1 << 0.8, 0.1, 0, -0.1, 0.9, 0.2, 0.3, 0, 1.1;
    M2 = RotationMatrix({0.1f, 0.7f, -0.2f, 0.6f});
    for (const bool perContact : {false, true}) {
        // Several Jacobians are matched to contacts by position in indsY, not by sample number:
        // contact 0 takes M1 although it reads sample 2. A single one serves both contacts.
        const std::vector<dmap::ToColliderJac> S =
            perContact ? std::vector<dmap::ToColliderJac>{ToCollider(M1), ToCollider(M2)} : std::vector<dmap::ToColliderJac>{ToCollider(M1)};
        const dmap::DMapRTInput map(0, &body.comFrame, &body.rootFrame, 10, samples, S);
        ContactJac out[2];
        map.WriteJacobianSlice(indsY, out);
        ASSERT_EQ(out[0].numContacts, 2);
        EXPECT_TRUE(out[0].sharedDofs);
        EXPECT_FALSE(out[0].sharedValues);
        // y_i = S_i (c + δt + exp(δθ) (x_i − c))
        const PointFunction points = [&](const Eigen::VectorXd& u) {
            // The map starts at DoF 10, so entries 10 to 12 translate the body and 13 to 15 rotate
            // it about its centre of mass. Entries 0 to 9 move nothing, and their columns must
            // come out zero.
            const Eigen::Vector3d dt = u.segment<3>(10), dtheta = u.segment<3>(13), c = ToEigen3(body.comWorld);
            Eigen::VectorXd y(6);
            for (int i = 0; i < 2; ++i) {
                const Eigen::Vector3d x = body.R() * ToEigen3(samples[size_t(indsY[size_t(i)])]) + ToEigen3(body.rootFrame.translation);
                y.segment<3>(3 * i) = (perContact ? (i == 0 ? M1 : M2) : M1) * (c + dt + Exp(dtheta) * (x - c));
            }
            return y;
        };
        // At a step of 1e-4 the truncation error is of the order of the step squared, about 1e-8,
        // so the tolerance of 1e-4 mostly leaves room for the float values in the slice.
        const Eigen::MatrixXd expected = CentralDifferences(points, Eigen::VectorXd::Zero(16), 1e-4);
        EXPECT_LT((DenseJacobian(out[0], 16) - expected).cwiseAbs().maxCoeff(), 1e-4);
    }
}

TEST(DMapRTInputTest, IdentityBodyAndPointOnX) {
    const TransformRT identity;
    const std::vector<Vec3> samples = {{1, 0, 0}};
    const dmap::ToColliderJac S = ToCollider(Eigen::Matrix3d::Identity());
    // A span of length one over a single Jacobian, the form that applies to however many contacts
    // are asked for.
    const dmap::DMapRTInput map(0, &identity, &identity, 0, samples, Span<const dmap::ToColliderJac>(&S, 1));
    ContactJac out[2];
    const std::vector<int> indsY = {0};
    map.WriteJacobianSlice(indsY, out);
    // a rotation about y moves the point along −z, about z along +y
    const std::vector<float> rotationColumns(out[0].data.valueStorage.begin() + 9, out[0].data.valueStorage.end());
    // Storage holds three floats per column, so the first nine are the translation block skipped
    // above. The rotation about x comes first and is zero because the point lies on that axis. The
    // inputs are zeros and ones, which allows an exact comparison.
    EXPECT_EQ(rotationColumns, (std::vector<float>{0, 0, 0, 0, 0, -1, 0, 1, 0}));
    EXPECT_EQ(std::vector<int>(out[0].data.dofStorage.begin(), out[0].data.dofStorage.end()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(DMapRTInputTest, EmptyIndicesAndBadCounts) {
    const TransformRT identity;
    const std::vector<Vec3> samples = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<dmap::ToColliderJac> S(2, ToCollider(Eigen::Matrix3d::Identity()));
    const dmap::DMapRTInput map(0, &identity, &identity, 0, samples, Span<const dmap::ToColliderJac>(S.data(), 1));
    ContactJac out[2];
    FillSentinel(out[0]);
    // No indices means no write at all: the slice keeps its old content instead of being resized
    // to zero contacts.
    map.WriteJacobianSlice({}, out);
    EXPECT_TRUE(IsSentinel(out[0]));

    test::AssertCapture capture;
    // Two Jacobians for three contacts are neither one shared nor one per contact. The mismatch
    // appears at the write, since the constructor does not know how many contacts will be asked
    // for.
    const dmap::DMapRTInput twoS(0, &identity, &identity, 0, samples, S);
    const std::vector<int> three = {0, 1, 2};
    twoS.WriteJacobianSlice(three, out);
    EXPECT_TRUE(IsSentinel(out[0]));
    // Slice 2 needs an array of at least three, and out has two. S is still the wrong length here,
    // yet a single report follows, so the slice check comes first and ends the call.
    const dmap::DMapRTInput slice2(2, &identity, &identity, 0, samples, S);
    slice2.WriteJacobianSlice(three, out);
    const std::vector<float> aux = {1, 2};
    // An auxiliary Jacobian without its DoF list is reported by the constructor itself; nothing is
    // written through this map.
    const dmap::DMapRTInput halfAux(0, &identity, &identity, 0, samples, S, ContactJac::AuxView(aux.data(), 1, 2));
    ASSERT_EQ(capture.Reports().size(), 3u);
    EXPECT_EQ(capture.Reports()[0].message, "Inconsistent to-collider Jacobians");
    EXPECT_EQ(capture.Reports()[1].message, "Insufficient Jacobian slices");
    EXPECT_EQ(capture.Reports()[1].expression, "outJacsY.size() > _slice");
    EXPECT_EQ(capture.Reports()[2].message, "Inconsistent optional arguments");
    EXPECT_EQ(capture.Reports()[2].expression, "_jacAux.empty() == _dofsAux.empty()");
}

TEST(DMapRTOutputTest, EqualsDifferencesOfTheCollidingPointsCoordinatesByTheCollidersDofs) {
    const Body body;
    ContactDetectionResult query;
    // These positions are in the collider's root frame, the frame in which the output map's points
    // live. They also fix the number of contacts, which is why the write below can pass empty
    // indices.
    query.positions = std::vector<Vec3>{{0.4f, 0.1f, -0.2f}, {-0.6f, 0.9f, 0.3f}};
    dmap::DMapRTOutput map(0, &body.comFrame, 3, body.comLocal);
    map._query = &query;
    ContactJac out[2];
    map.WriteJacobianSlice({}, out);
    ASSERT_EQ(out[0].numContacts, 2);
    // the colliding points stay in the world: y = R'ᵀ (x − c') + com_local with c' = c + δt, R' = exp(δθ) R
    std::vector<Eigen::Vector3d> world;
    // Lifts the points to the world once, at the undisplaced pose. The function below then moves
    // the collider under these fixed points; at u = 0 it gives back query.positions.
    for (const Vec3& y : query.positions) world.push_back(body.R() * (ToEigen3(y) - ToEigen3(body.comLocal)) + ToEigen3(body.comWorld));
    const PointFunction points = [&](const Eigen::VectorXd& u) {
        const Eigen::Matrix3d Rm = Exp(u.segment<3>(6)) * body.R();
        const Eigen::Vector3d c = ToEigen3(body.comWorld) + u.segment<3>(3);
        Eigen::VectorXd y(6);
        for (int i = 0; i < 2; ++i) y.segment<3>(3 * i) = Rm.transpose() * (world[size_t(i)] - c) + ToEigen3(body.comLocal);
        return y;
    };
    // Nine columns: 0 to 2 lie before the map's first DoF and must stay zero, 3 to 5 translate and
    // 6 to 8 rotate the collider.
    const Eigen::MatrixXd expected = CentralDifferences(points, Eigen::VectorXd::Zero(9), 1e-4);
    EXPECT_LT((DenseJacobian(out[0], 9) - expected).cwiseAbs().maxCoeff(), 1e-4);
}

TEST(DMapRTOutputTest, NoPointsStillWritesTheDofRowAndAnUnsetQueryIsRefused) {
    const TransformRT identity;
    const ContactDetectionResult empty;
    // a link: five articulated DoFs behind the six rigid ones
    const std::vector<float> aux(30, 1.0f);
    // Offsets from the map's first DoF, 40, so the row expected below is 40, 42, 43, 47, 48. The
    // value block keeps its six rigid columns, and the 6 x 5 auxiliary matrix links those to the
    // five DoFs.
    const std::vector<int> dofsAux = {0, 2, 3, 7, 8};
    dmap::DMapRTOutput map(0, &identity, 40, {}, ContactJac::AuxView(aux.data(), 6, 5), dofsAux);
    ContactJac out[2];
    test::AssertCapture capture;
    map.WriteJacobianSlice({}, out);
    ASSERT_EQ(capture.Messages(), (std::vector<std::string>{"Data is not set"}));
    map._query = &empty;
    map.WriteJacobianSlice({}, out);
    EXPECT_EQ(out[0].numContacts, 0);
    EXPECT_EQ(out[0].numValueCols, 6);
    EXPECT_EQ(std::vector<int>(out[0].data.dofStorage.begin(), out[0].data.dofStorage.end()), (std::vector<int>{40, 42, 43, 47, 48}));
    // Same pointer, not equal contents: the slice views the caller's array, which therefore has to
    // outlive it.
    EXPECT_EQ(out[0].jacAux.data(), aux.data());
    EXPECT_EQ(out[0].jacAux.Rows(), 6);
}

TEST(DMapSyncRigidTest, SizesTheBlockAndWritesTheRowEvenWithoutContacts) {
    const dmap::DMapSyncRigid map(1, 12);
    ContactJac out[2];
    // Only the count of the indices matters here, not their values. One block of 6 columns x 3
    // rows, 18 floats, is shared by the contacts, so its size is the same for zero contacts and
    // for three.
    for (const std::vector<int>& indsY : {std::vector<int>{}, std::vector<int>{4, 1, 3}}) {
        map.WriteJacobianSlice(indsY, out);
        EXPECT_EQ(out[1].numContacts, int(indsY.size()));
        EXPECT_TRUE(out[1].sharedDofs && out[1].sharedValues);
        EXPECT_EQ(out[1].numValueCols, 6);
        EXPECT_EQ(out[1].data.valueStorage.size(), 18u);
        EXPECT_EQ(std::vector<int>(out[1].data.dofStorage.begin(), out[1].data.dofStorage.end()), (std::vector<int>{12, 13, 14, 15, 16, 17}));
    }
    EXPECT_EQ(out[0].numContacts, 0);
}

// A result of `points` collider points, each with its own DoF entries.
ContactDetectionResult MappedQuery(int points, int ndofs, int rotations) {
    ContactDetectionResult query;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int i = 0; i < points; ++i) {
        query.positions.emplace_back(Vec3{uniform(random), uniform(random), uniform(random)});
        ColliderJacDofs entries{};
        for (int j = 0; j < ColliderJacDofs::kMaxDoFs; ++j) {
            entries.jacobian[size_t(j)] = Simd<float, 4>::Set(uniform(random), uniform(random), uniform(random), 9.0f);
            // Rows differ between points and repeat within a point: point 0 gets 0, 5, ..., 35 and
            // then 0 again at j = 8, while point 1 starts at 7.
            entries.dofs[size_t(j)] = (7 * i + 5 * j) % 40;
        }
        query.colliderJacDofs.emplace_back(entries);
    }
    // The w of 1 keeps the quaternion away from zero length, so normalising it is always defined.
    for (int r = 0; r < rotations; ++r)
        query.colliderRotations.emplace_back(ToCollider(RotationMatrix({uniform(random), uniform(random), uniform(random), 1.0f})));
    // Stored as given, without matching it to the entries, so that a test can ask for a count that
    // does not fit.
    query.ndofs = ndofs;
    return query;
}

TEST(DMapInverseTest, ColumnsAreMinusTheCarriedDofMotions) {
    for (const int rotations : {1, 3})
        for (const bool shared : {false, true}) {
            const ContactDetectionResult query = MappedQuery(3, 12, rotations);
            dmap::DMapInverse map(0, 100, shared);
            map._query = &query;
            ContactJac out[2];
            map.WriteJacobianSlice({}, out);
            ASSERT_EQ(out[0].numContacts, 3);
            EXPECT_EQ(out[0].sharedDofs, shared);
            for (int i = 0; i < 3; ++i) {
                const Eigen::Matrix3d M = ToEigen(query.colliderRotations[size_t(rotations == 1 ? 0 : i)]);
                // Sharing concerns the DoF row alone; values stay per contact. For contact 1,
                // column 2 the unshared number is 100 + (7 + 10) % 40 = 117, the shared one 100 +
                // 2 = 102, which ignores the entry's own numbers.
                const int* row = out[0].data.dofStorage.data() + (shared ? 0 : 12 * i);
                for (int j = 0; j < 12; ++j) {
                    const Simd<float, 4>& w = query.colliderJacDofs[size_t(i)].jacobian[size_t(j)];
                    const Eigen::Vector3d expected = -M * Eigen::Vector3d(w[0], w[1], w[2]);
                    const float* column = out[0].data.valueStorage.data() + 3 * (12 * i + j);
                    EXPECT_LT((Eigen::Vector3d(column[0], column[1], column[2]) - expected).norm(), 1e-5);
                    EXPECT_EQ(row[j], 100 + (shared ? j : query.colliderJacDofs[size_t(i)].dofs[size_t(j)]));
                }
            }
        }
}

TEST(DMapInverseTest, CountsThatDoNotFitThePointsLeaveNoContacts) {
    struct Case {
        int points, ndofs, rotations;
    };
    // two rotations for three points; more DoFs than an entry holds; a negative count
    for (const Case& c : {Case{3, 12, 2}, Case{2, 61, 1}, Case{2, -1, 1}}) {
        const ContactDetectionResult query = MappedQuery(c.points, c.ndofs, c.rotations);
        dmap::DMapInverse map(0, 100, false);
        map._query = &query;
        ContactJac out[2];
        // Unlike an empty index list given to DMapRTInput, a misfit here must overwrite the slice:
        // the sentinel's one contact has to be gone, or a caller would read stale values.
        FillSentinel(out[0]);
        map.WriteJacobianSlice({}, out);
        EXPECT_EQ(out[0].numContacts, 0);
        EXPECT_EQ(out[0].numValueCols, 0);
    }
    ContactDetectionResult lessEntries = MappedQuery(3, 12, 1);
    lessEntries.colliderJacDofs.resize(2);
    dmap::DMapInverse map(0, 100, false);
    map._query = &lessEntries;
    ContactJac out[2];
    map.WriteJacobianSlice({}, out);
    EXPECT_EQ(out[0].numContacts, 0);
}

TEST(DMapRTConstTest, NegatedQuaternionsAndTinyRotationsGiveTheSameMatrix) {
    struct Case {
        Quaternion a, b;
        Eigen::Matrix3d expected;
    };
    // the pairs agree to rounding; a vector part of norm 1e-10 is an angle of 2e-10 about x
    const Case cases[] = {
        {{0.3f, -0.2f, 0.5f, -0.7f}, {-0.3f, 0.2f, -0.5f, 0.7f}, RotationMatrix({0.3f, -0.2f, 0.5f, -0.7f})},
        {{1e-10f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 2.0f}, Eigen::Matrix3d::Identity()},
    };
    ContactJac jacX;
    jacX.Resize(true, false, 2, 2, 2);
    // Two contacts of two columns give twelve values from −5 to 6, distinct so that swapped
    // entries show.
    for (size_t v = 0; v < jacX.data.valueStorage.size(); ++v) jacX.data.valueStorage[v] = float(v) - 5.0f;
    jacX.data.dofStorage[0] = 3;
    jacX.data.dofStorage[1] = 9;
    const std::vector<int> indsY = {0, 1};
    dmap::DMapImpl::Remapping remap;
    remap.indsX = indsY;
    for (const Case& c : cases) {
        // Not const, because its rotation is replaced further down while mapA still points to it.
        // The translations of a and b differ on purpose: a constant transform acts on a Jacobian
        // by its rotation alone. The quaternions are not of unit length either, so their scale has
        // to cancel.
        TransformRT a = {c.a, {5, 5, 5}};
        const TransformRT b = {c.b, {}};
        ContactJac ya, yb, yaAsB;
        const dmap::DMapRTConst mapA(&a);
        mapA.PropagateJacobianSlice(remap, indsY, jacX, ya);
        dmap::DMapRTConst(&b).PropagateJacobianSlice(remap, indsY, jacX, yb);
        for (size_t v = 0; v < ya.data.valueStorage.size(); ++v)
            EXPECT_NEAR(ya.data.valueStorage[v], yb.data.valueStorage[v], 1e-6f) << v;
        // the map reads its transform at each call: the same map on a rotation changed in place
        // gives that rotation's matrix, bit for bit
        a.rotation = c.b;
        mapA.PropagateJacobianSlice(remap, indsY, jacX, yaAsB);
        for (size_t v = 0; v < yb.data.valueStorage.size(); ++v)
            EXPECT_EQ(std::bit_cast<uint32_t>(yaAsB.data.valueStorage[v]), std::bit_cast<uint32_t>(yb.data.valueStorage[v])) << v;
        for (int i = 0; i < 2; ++i)
            EXPECT_LT((DenseContactJacobian(ya, i, 10) - c.expected * DenseContactJacobian(jacX, i, 10)).cwiseAbs().maxCoeff(), 1e-5);
        EXPECT_EQ(std::vector<int>(ya.data.dofStorage.begin(), ya.data.dofStorage.end()), (std::vector<int>{3, 9}));
    }
}

}  // namespace dmap_rigid_test
}  // namespace tavik
