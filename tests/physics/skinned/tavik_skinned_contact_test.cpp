// Contact Jacobians of skinned surfaces against central differences of the contact samples: a soft
// skinned actor's own surface (slice 0 by its nodal unknowns, slice 1 by the skeleton's
// coordinates) and a blended skin governed by its soft part, each contact turned by its own
// to-collider matrix.
#include "contact/dmap/dmap_test_helpers.h"
#include "physics/skinned/soft_skinned_scenes.h"

#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_components.h>
#include <rom/tavik_rom_jacobian.h>
#include <skinned/tavik_blended.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_simulation.h>
#include <world/tavik_skinned_components.h>

#include <tavik_core/contact/contact_partition.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_skinned_contact_test {

using dmap_test_helpers::DenseContactJacobian;
using dmap_test_helpers::RotationMatrix;
using dmap_test_helpers::ToCollider;
// The tests write straight into this slice through a reference, so a changed entry reaches the
// links, skinned positions and contact samples only once the update calls have run again.
template <TimeStep S>
using Unposed = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;

// FakeRecord fills `result` and `T`, and Samples and Compare read them, so it has to run first. It
// appends without clearing either, which suits one call per test: gtest builds a new fixture for
// each test, so both start empty.
class SkinnedContact : public test::SoftSkinnedSceneFixture {
protected:
    // One record over a few samples of partition 0, each with its own to-collider matrix.
    void FakeRecord(entt::entity skin, CCollJacs<CollRole::Colliding>& jacs) {
        const CContactPartitions& partitions = Registry().get<CContactPartitions>(skin);
        ASSERT_FALSE(partitions.partitions.empty());
        const std::vector<int>& members = partitions.partitions[0].samples.subset;
        ASSERT_GE(members.size(), 4u);
        for (const size_t k : {size_t(0), size_t(5), members.size() / 2, members.size() - 1}) {
            const int s = members[k];
            result.sampleIndices.emplace_back(s);
            // The factor makes the matrix more than a rotation, and different for each sample:
            // sample 20 is scaled by 1.2. A Jacobian that used another sample's matrix, or took
            // the matrix to be orthonormal, would miss the tolerance.
            T.push_back(RotationMatrix({0.1f * float(s), -0.3f, 0.2f, 1.0f}) * (1.0 + 0.01 * double(s)));
            result.colliderRotations.emplace_back(ToCollider(T.back()));
        }
        // Drops whatever records the step left, so that the fake one is jacs[0], the entry the
        // tests compare.
        jacs.clear();
        JacData& entry = jacs.emplace_back();
        entry.contactType = int32_t(ContactType::Async);
        // The entry keeps a pointer to the fixture's member, so `result` must stay alive and
        // unchanged for as long as the record is used.
        entry.result = &result;
        entry.partitionIndex = 0;
    }
    // Positions come back in the order of the record's sampleIndices, so element i pairs with
    // T[i]. They are read as stored: the caller must have refreshed the contact geometry first.
    // Before FakeRecord has run, the list is empty.
    std::vector<Eigen::Vector3d> Samples(entt::entity skin) {
        const auto& positions = Registry().get<CContactSamples<TimeStep::Current>>(skin).samples.positions;
        std::vector<Eigen::Vector3d> out;
        for (const int s : result.sampleIndices)
            out.emplace_back(positions[size_t(s)][0], positions[size_t(s)][1], positions[size_t(s)][2]);
        return out;
    }
    // Column by column: slice `slice` of the record at `offset + j` against T_i d(sample i)/d(value j).
    void Compare(const JacData& entry, int slice, int offset, std::vector<float*> values,
                 const std::function<std::vector<Eigen::Vector3d>()>& samples) {
        // The dense matrix must reach the last column tested. With an offset of 6 and 12 values it
        // is 18 wide, and value j sits in column 6 + j.
        const int width = offset + int(values.size());
        double worst = 0, largest = 0;
        // A compromise for float positions: a coordinate near 0.35 rounds at about 3e-8, which the
        // division by 2h turns into about 1.5e-5, still far below the 3e-3 tolerance.
        const float h = 1e-3f;
        for (size_t j = 0; j < values.size(); ++j) {
            // The value is put back from this copy, since adding and subtracting h in float need
            // not return to the same number.
            const float kept = *values[j];
            *values[j] = kept + h;
            const std::vector<Eigen::Vector3d> plus = samples();
            *values[j] = kept - h;
            const std::vector<Eigen::Vector3d> minus = samples();
            *values[j] = kept;
            for (size_t i = 0; i < T.size(); ++i) {
                // The samples move in world space while the record's Jacobian is in the collider's
                // frame, so the difference is turned by the sample's own matrix before the two are
                // compared.
                const Eigen::Vector3d expected = T[i] * (plus[i] - minus[i]) / (2.0 * double(h));
                const Eigen::Vector3d got =
                    DenseContactJacobian((*entry.jacs)[size_t(slice)], int(i), width).col(offset + int(j));
                worst = std::max(worst, (got - expected).cwiseAbs().maxCoeff());
                largest = std::max(largest, expected.cwiseAbs().maxCoeff());
            }
        }
        // The values are restored by now, but the derived state still belongs to the last minus
        // step. This call recomputes it, so the next Compare starts from the unperturbed state.
        samples();
        // The bound is absolute for small Jacobians and relative for large ones: a largest entry
        // of 0.4 allows 3e-3, one of 2 allows 6e-3.
        EXPECT_LT(worst, 3e-3 * std::max(largest, 1.0)) << "slice " << slice;
        // Without this, a slice that is zero on both sides would pass, for instance when the
        // perturbed value never reaches the samples.
        EXPECT_GT(largest, 0.05) << "slice " << slice;
    }

    ContactDetectionResult result;
    std::vector<Eigen::Matrix3d> T;
};

TEST_F(SkinnedContact, SoftSkinnedSurfaceChainsQuadratureSkinningAndNodes) {
    SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
    params.hasInertia = true;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    Error error;
    const entt::entity e = Entity(skeleton->GetNestedSoftActors(error)[0]);
    const entt::entity bones = Entity(skeleton->GetHandle());
    const float angle = 0.5f;
    skeleton->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
    scene->Step(0.01);
    auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
    // An uneven displacement, at most 4e-3 per entry, so that the surface is checked on a deformed
    // body and neighbouring unknowns differ.
    for (int i = 0; i < u.Rows(); ++i) u(i) += 0.004f * std::sin(1.3f * float(i));
    const Span<const entt::entity> self(&e, 1);
    skinned::UpdateDerivedStatePipeline(Registry(), self);
    skinned::UpdateJacobiansPipeline(Registry(), self);
    skinned::UpdateSkinContactGeometry<TimeStep::Current>(Registry(), self);
    auto& jacs = Registry().get<CCollJacs<CollRole::Colliding>>(e);
    FakeRecord(e, jacs);
    // Comes after the Jacobian update and FakeRecord, because it needs the skinning's derivatives
    // at this state and a record to fill.
    skinned::SetUpCollidingJacobians(Registry(), self);

    // The links come first because a change of q reaches the skin only through them. The contact
    // Jacobian is not set up again here, so it stays at the unperturbed state while the samples
    // move.
    const auto samples = [&] {
        articulated::compound::UpdateLinksFromReducedPose(Registry(), bones, Registry().get<CGroupMembers>(bones));
        skinned::UpdateDerivedStatePipeline(Registry(), self);
        skinned::UpdateSkinContactGeometry<TimeStep::Current>(Registry(), self);
        return Samples(e);
    };
    std::vector<float*> nodal;
    // These point into u's own storage, so Compare's writes are seen by the next refresh.
    for (int i = 0; i < u.Rows(); ++i) nodal.push_back(&u(i));
    Compare(jacs[0], 0, Registry().get<CDofOffset>(e).dofsOffset, nodal, samples);
    auto& q = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value;
    Compare(jacs[0], 1, Registry().get<CDofOffset>(bones).dofsOffset, {&q(0)}, samples);
}

// A reduced-order soft part, its unknowns a with u = u0 + Φ a for a hand-made basis Φ: J_s is the
// skinning's node blocks times Φ, and the contact Jacobian's soft slice has one column per
// reduced coordinate.
TEST_F(SkinnedContact, ReducedOrderSurfaceChainsTheBasisRows) {
    SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
    params.hasInertia = true;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    Error error;
    const entt::entity e = Entity(skeleton->GetNestedSoftActors(error)[0]);
    const entt::entity bones = Entity(skeleton->GetHandle());
    const float angle = 0.5f;
    skeleton->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
    scene->Step(0.01);
    auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
    const int n = u.Rows(), r = 4;
    // a basis of r modes, in use: the skinned systems read the basis of an actor in reduced order
    rom::CRomJacobian& rom = Registry().emplace<rom::CRomJacobian>(e);
    Registry().emplace<TagRomActor>(e);
    auto& phi = rom.variant.emplace<0>();
    phi.Resize(n, r);
    // Columns differ by a phase, so a mixed-up column shows: row 0 is about 0, 0.473, -0.306,
    // -0.275.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < r; ++j) phi(i, j) = 0.5f * std::sin(0.7f * float(i) + 1.9f * float(j));
    // J_s now has r columns, one per reduced coordinate. The new size must be in place before
    // UpdateJacobiansPipeline fills it.
    Registry().replace<CSoftSkinnedJacobianDynamic>(e, false, n, r);
    // A copy, because setU overwrites u and must start from the same base each time; otherwise
    // successive calls would add up.
    const std::vector<float> u0(u.data(), u.data() + n);
    std::vector<float> a = {0.01f, -0.02f, 0.015f, 0.005f};
    const Span<const entt::entity> self(&e, 1);
    const auto setU = [&] {
        for (int i = 0; i < n; ++i) {
            float v = u0[size_t(i)];
            for (int j = 0; j < r; ++j) v += phi(i, j) * a[size_t(j)];
            u(i) = v;
        }
    };
    setU();
    skinned::UpdateDerivedStatePipeline(Registry(), self);
    skinned::UpdateJacobiansPipeline(Registry(), self);
    skinned::UpdateSkinContactGeometry<TimeStep::Current>(Registry(), self);
    auto& jacs = Registry().get<CCollJacs<CollRole::Colliding>>(e);
    FakeRecord(e, jacs);
    skinned::SetUpCollidingJacobians(Registry(), self);

    // J_s against central differences of s in a
    const auto& Js = Registry().get<CSoftSkinnedJacobianDynamic>(e).Dense();
    // The joint does not move in this check, so the links are left alone. The result is copied out
    // because the next call overwrites the skinned displacement.
    const auto skinnedAt = [&] {
        setU();
        skinned::UpdateDerivedStatePipeline(Registry(), self);
        const auto& s = Registry().get<skinned::SkinnedDisplacement<TimeStep::Current>>(e).value;
        return std::vector<float>(s.data(), s.data() + s.Rows());
    };
    double worst = 0;
    for (int j = 0; j < r; ++j) {
        const float kept = a[size_t(j)], h = 1e-3f;
        a[size_t(j)] = kept + h;
        const std::vector<float> plus = skinnedAt();
        a[size_t(j)] = kept - h;
        const std::vector<float> minus = skinnedAt();
        // Only `a` is restored here; u and the skinned state catch up at the next setU, which the
        // samples lambda below also calls first.
        a[size_t(j)] = kept;
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(double(Js(i, j)) - double(plus[size_t(i)] - minus[size_t(i)]) / (2.0 * h)));
    }
    EXPECT_LT(worst, 3e-3);

    const auto samples = [&] {
        setU();
        articulated::compound::UpdateLinksFromReducedPose(Registry(), bones, Registry().get<CGroupMembers>(bones));
        skinned::UpdateDerivedStatePipeline(Registry(), self);
        skinned::UpdateSkinContactGeometry<TimeStep::Current>(Registry(), self);
        return Samples(e);
    };
    std::vector<float*> reduced;
    for (float& value : a) reduced.push_back(&value);
    Compare(jacs[0], 0, Registry().get<CDofOffset>(e).dofsOffset, reduced, samples);
    auto& q = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value;
    Compare(jacs[0], 1, Registry().get<CDofOffset>(bones).dofsOffset, {&q(0)}, samples);
}

TEST_F(SkinnedContact, BlendedSkinChainsTheBlendToItsSource) {
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true);
    // the skin is the body's mesh with the body's skinning, halfway blended onto it
    auto blending = std::make_shared<BlendingDataMap>();
    BlendingDataTargetMesh& table = blending->targetMeshBySource["flesh"];
    for (int k = 0; k < body->_mesh->GetNumNodes(); ++k) {
        // Entries 2k and 2k + 1 both read (k, 0.5), so a node's two weights sum to 1.
        for (int c = 0; c < 2; ++c) {
            table.indices.push_back(k);
            table.weights.push_back(0.5f);
        }
    }
    // Runs once the table is complete and before the map is moved into the shape.
    blending->CopyMapToVectors();
    auto skin = std::make_shared<TetrahedralMeshShape>(
        body->_mesh, body->_skinning, nullptr, std::move(blending), nullptr, nullptr, nullptr,
        std::unordered_map<std::string, RomData>{}, std::unordered_map<std::string, SampleMeshInfo>{},
        std::unordered_map<std::string, ContactSamplesBsh>{}, nullptr);
    SoftSkinnedActorParams params = Forearm(body, false);
    params.hasInertia = true;
    params.skeletonParams.skin.emplace();
    params.skeletonParams.skin->shape = Register(skin);
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    Error error;
    const entt::entity soft = Entity(skeleton->GetNestedSoftActors(error)[0]);
    const entt::entity bones = Entity(skeleton->GetHandle());
    const float angle = 0.5f;
    skeleton->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
    scene->Step(0.01);
    auto& u = Registry().get<Unposed<TimeStep::Current>>(soft).value;
    for (int i = 0; i < u.Rows(); ++i) u(i) += 0.004f * std::sin(1.3f * float(i));
    // The soft part is the source and the skeleton's entity carries the blended skin, so the
    // skinned pipelines take the first span and the blended ones the second.
    const Span<const entt::entity> source(&soft, 1), self(&bones, 1);
    // the step's order: the skin's own skinning, the source's, then the blends
    const auto refresh = [&] {
        articulated::compound::UpdateLinksFromReducedPose(Registry(), bones, Registry().get<CGroupMembers>(bones));
        articulated::compound::ResolveSkinningOf<TimeStep::Current, true>(Registry(), bones);
        articulated::compound::ResolveSkinningJacobianOf(Registry(), bones);
        skinned::UpdateDerivedStatePipeline(Registry(), source);
        skinned::UpdateJacobiansPipeline(Registry(), source);
        blended::UpdateDerivedStatePipeline(Registry(), self);
        blended::UpdateJacobiansPipeline(Registry(), self);
        articulated::compound::UpdateSkinSamples<TimeStep::Current>(Registry(), self);
        return Samples(bones);
    };
    // Called for its updates alone: the record has no samples yet, so the returned list is empty.
    refresh();
    auto& jacs = Registry().get<CCollJacs<CollRole::Colliding>>(bones);
    FakeRecord(bones, jacs);
    refresh();
    blended::SetUpCollidingJacobians(Registry(), self);
    const auto& groups = Registry().get<CContactPartitions>(bones).partitions[0].groups;
    ASSERT_EQ(groups.size(), 2u);
    // std::get throws if the group holds another alternative, so this checks the kind of governor
    // as well as its index.
    EXPECT_EQ(std::get<int>(groups[1]), 0) << "governed by the soft part";

    std::vector<float*> nodal;
    for (int i = 0; i < u.Rows(); ++i) nodal.push_back(&u(i));
    Compare(jacs[0], 0, Registry().get<CDofOffset>(soft).dofsOffset, nodal, refresh);
    auto& q = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value;
    // The record lives on the skeleton, yet slice 0 is placed by the soft part's offset and only
    // slice 1 by the skeleton's own.
    Compare(jacs[0], 1, Registry().get<CDofOffset>(bones).dofsOffset, {&q(0)}, refresh);
}

}  // namespace tavik_skinned_contact_test
}  // namespace tavik
