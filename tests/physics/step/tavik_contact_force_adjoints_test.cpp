// Contact-force adjoints of a box resting on the ground whose contact force is queried: without a
// force adjoint both contact gradients stay zero; with one, only the box's change, and the
// back-propagated gradient of g . (contact force after the step) matches central differences of
// re-taken steps (position steps of 1e-4 m and velocity steps of 1e-2 m/s over the 0.01 s step,
// the products' step 1e-5: the regularized friction turns over within 1e-4 m of slip) to 2e-2 of
// the largest entry, the force being stiff in the penalty layer.
#include "physics/step/differentiable_scenes.h"

#include <world/tavik_differentiable_components.h>

#include <tavik/actor.h>
#include <tavik/diffsim.h>
#include <tavik/query.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_contact_force_adjoints_test {

class ContactForceAdjoints : public test::DifferentiableSceneFixture {
protected:
    Actor* RestingBox() {
        test::AddGroundPlane(*context, *scene);
        Actor* box = Body({0, 0.5f, 0});
        Error error;
        box->RegisterQuery(QueryType::TotalContactForce, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        MakeDifferentiable();
        diffsim::BackPropagationSolverParams params = diffsim::GetBackPropagationSolverParams(scene, error);
        params.fdEpsilon = 1e-5f;
        diffsim::SetBackPropagationSolverParams(scene, params, error);
        Steps(30);
        return box;
    }
    std::vector<float> Copy(const GradientVector& v) { return std::vector<float>(v.data(), v.data() + v.Rows()); }

    static constexpr float kG[3] = {0.2f, 1.0f, -0.3f};
};

TEST_F(ContactForceAdjoints, WithoutAnAdjointBothGradientsStayZero) {
    Actor* box = RestingBox();
    BackPropagateOneStep([] {});
    for (const std::vector<float>& g : {Copy(Registry().get<CDiffContactGrad<0>>(Entity(box))),
                                        Copy(Registry().get<CDiffContactGrad<1>>(Entity(box)))})
        for (float x : g) EXPECT_EQ(x, 0.0f);
}

TEST_F(ContactForceAdjoints, GradientOfTheQueriedForce) {
    Actor* box = RestingBox();
    BackPropagateOneStep([&] {
        Error error;
        diffsim::GetContactForceWorldBackward(box, Span<const float>(kG, 3), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }, true);
    const std::vector<float> end = Copy(Registry().get<CDiffContactGrad<0>>(Entity(box)));
    float sum = 0;
    for (float x : end) sum += std::abs(x);
    EXPECT_GT(sum, 0.0f);
    const std::vector<float> state = Copy(Registry().get<CDiffStateGrad>(Entity(box)).value);
    float linear[3], angular[3];
    Error error;
    diffsim::SetVelocityBackward(box, linear, angular, error);
    const auto loss = [&] {
        ErrorAssert inner;
        const NdArray<float, 3> f = box->GetContactForceWorld(inner);
        return double(kG[0]) * f[0] + double(kG[1]) * f[1] + double(kG[2]) * f[2];
    };
    std::vector<double> got, want;
    for (int k = 0; k < 6; ++k) {
        got.push_back(state[size_t(k)]);
        want.push_back(CentralDifference([&](float e) { MoveRigid(box, k, e); }, loss, 1e-4f));
    }
    for (int k = 0; k < 6; ++k) {
        got.push_back(k < 3 ? linear[k] : angular[k - 3]);
        want.push_back(CentralDifference([&](float e) { NudgeVelocity(box, k, e); }, loss, 1e-2f));
    }
    ExpectRelativelyNear(got, want, 2e-2, 1e-3);
}

}  // namespace tavik_contact_force_adjoints_test
}  // namespace tavik
