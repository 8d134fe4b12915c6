/*
 * Checks the batched operation that evaluates energy, residual and Hessian for eight soft-body
 * tetrahedra at once. Body supplies the geometry, global numbering, previous state and material
 * data, and kIds picks the element for each lane. One test repeats the work by calling the
 * separate kernels in the same order and demands equal results; the other reads the return value
 * and untouched outputs to see which terms ran. Inertia and mass damping use the four-point
 * elements, the other terms the one-point ones.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/materials/batched_constitutive_response.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "soft/tavik_soft_body_op.h"
#include "support/jittered_tets.h"

namespace tavik::soft {
namespace soft_body_op_test {

using B = BatchTypes<8>;
using Real = B::Real;
using Ids = NdArray<int, 8>;
using Tet1 = tetrahedral::Pk3DElement<1, 1>;
using Tet4 = tetrahedral::Pk3DElement<1, 4>;
using Values = fem::ElementValues<8>;
using Hessian = fem::ElementHessian<8>;

// The order differs from 0 to 7, so confusing lane with element changes the result. Element 4 is
// not visited and element 6 fills two lanes.
const Ids kIds{3, 0, 5, 1, 7, 2, 6, 6};  // the last lane pads with the last id
constexpr float kDensity = 1000.0f, kStep = 0.01f;

// Eight separate random tetrahedra whose nodes are numbered backwards in the global Dofs.
struct Body {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 4>> connectivity;
    std::vector<Tet1> one;
    std::vector<Tet4> four;
    std::vector<int> dofs;
    std::vector<float> u0, v0;
    materials::PerElementLameParams lame;
    materials::PerElementReferenceMaterialStiffness uniform, perElement;

    // Geometry and state come from one seeded generator, so the order of draws is part of the
    // data: tetrahedra first, then u0 and v0 alternating.
    Body() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-0.05f, 0.05f);
        test::JitteredTets tets = test::MakeJitteredTets(rng, 8, 0.2f, 1.0f);
        coordinates = std::move(tets.coordinates);
        connectivity = std::move(tets.connectivity);
        // Taken after the moves, because the spans must refer to the members and not to the
        // emptied tets.
        const Span<const NdArray<float, 3>> x(coordinates);
        const Span<const NdArray<int, 4>> c(connectivity);
        for (int e = 0; e < 8; ++e) {
            one.emplace_back(e, x, c, tetrahedral::VolumeRule<1>(), true);
            four.emplace_back(e, x, c, tetrahedral::VolumeRule<4>(), true);
            // Element 0, node 0 becomes global node 31 with entries 93 to 95; element 7, node 3
            // becomes node 0.
            for (int a = 0; a < 4; ++a)
                for (int comp = 0; comp < 3; ++comp) dofs.push_back(3 * (31 - (4 * e + a)) + comp);
        }
        for (int i = 0; i < 96; ++i) u0.push_back(d(rng)), v0.push_back(10.0f * d(rng));
        float lambda = 0, mu = 0;
        materials::LameFromYoungsModulusAndPoissonRatio(1e5f, 0.4f, lambda, mu);
        lame.lambda.emplace_back(lambda);
        lame.mu.emplace_back(mu);
        lame.psdStrategy = MaterialPsdStrategy::Projection;
        // Isotropic stiffness: lambda + 2 mu on the first three diagonal entries, lambda beside
        // them, mu for shear. For E = 1e5 and nu = 0.4 that is about 214286, 142857 and 35714.
        NdArray<float, 6, 6> K{};
        for (int m = 0; m < 3; ++m) {
            for (int n = 0; n < 3; ++n) K[m][n] = lambda;
            K[m][m] += 2 * mu;
            K[m + 3][m + 3] = mu;
        }
        uniform.values.emplace_back(K);
        for (int e = 0; e < 8; ++e) perElement.values.emplace_back(K);
    }
    // Collects global values into lanes: lane 0 is element 3, whose first value sits at dofs[36] =
    // 57. With a velocity the result is v + kStep * velocity. fma rounds once, while a separate
    // product and sum could differ in the last bit, which the exact comparison would notice.
    Values Gather(const std::vector<float>& v, const std::vector<float>* velocity = nullptr) const {
        Values t;
        for (int k = 0; k < 8; ++k)
            for (int m = 0; m < 12; ++m) {
                const size_t i = size_t(dofs[size_t(12 * kIds[k] + m)]);
                t[m][k] = velocity ? std::fma((*velocity)[i], kStep, v[i]) : v[i];
            }
        return t;
    }
};

struct Outputs {
    B::Double objective{};
    Values residual{};
    Hessian hessian{};
    // No tolerance, and a NaN on either side makes the result false, so two runs that both break
    // cannot pass as equal.
    bool operator==(const Outputs& o) const {
        for (int k = 0; k < 8; ++k) {
            if (objective[k] != o.objective[k]) return false;
            for (int m = 0; m < 12; ++m)
                if (residual[m][k] != o.residual[m][k]) return false;
            for (int e = 0; e < 144; ++e)
                if (hessian[e][k] != o.hessian[e][k]) return false;
        }
        return true;
    }
};

Values Displacements() { return test::RandomLanes<Values>(8, 0.05f); }

// Every term on: the operation equals the five kernels called in the fixed order stress, gravity,
// inertia, mass damping, stiffness damping, bit for bit; a copy computes the same; per-element
// stiffness matrices equal to the uniform one give the same result.
TEST(SoftBodyOp, KernelsInTheirOrder) {
    const Body body;
    const auto response = materials::MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 8>(
        body.lame, materials::MaterialPsdOracle::SingularValues);
    const NdArray<float, 3> gravity{0.0f, -9.81f, 0.5f};
    // The rates become 30 and 2; the inertia kernel gets 1 / kStep^2 = 10000 in the place where
    // mass damping passes its 30.
    const float massDamping = 0.3f / kStep, stiffnessDamping = 0.02f / kStep;
    auto make = [&](const materials::PerElementReferenceMaterialStiffness& K) {
        return MakeBatchedBodyOp<Tet1, Tet4>(Span<const Tet1>(body.one), Span<const Tet4>(body.four), response, K, true,
                                             true, true, gravity, kDensity, body.u0, body.v0, kStep, massDamping,
                                             stiffnessDamping, true, {});
    };
    const auto op = make(body.uniform);
    const Values u = Displacements();

    Outputs got;
    EXPECT_TRUE(op(kIds, body.dofs, u, &got.objective, &got.residual, &got.hessian, true));

    Outputs expected;
    const Span<const Tet1> one(body.one);
    const Span<const Tet4> four(body.four);
    // A view of the residual itself, so gravity and inertia write into the same array that the
    // stress kernels receive by pointer.
    const Span<Real> r(expected.residual.data(), 12);
    // Inertia is measured from where the old velocity would carry the nodes, both damping terms
    // from the displacement at the start of the step.
    const Values target = body.Gather(body.u0, &body.v0), start = body.Gather(body.u0);
    fem::StressWork<8>(kIds, one, u, &expected.objective, &expected.residual, &expected.hessian, true, response, {});
    fem::GravityWork<8, Tet1>(kIds, one, u, &expected.objective, r, gravity, kDensity, {});
    // The call order is part of the expectation: float addition is not associative, so swapping
    // two kernels may change the last bits.
    fem::InertiaWork<8, Tet4>(kIds, four, u, target, &expected.objective, r, kDensity, 1.0f / (kStep * kStep), {});
    fem::InertiaWork<8, Tet4>(kIds, four, u, start, &expected.objective, r, kDensity, massDamping, {});
    NdArray<Real, 6, 6> C;
    for (int m = 0; m < 6; ++m)
        for (int n = 0; n < 6; ++n) C[m][n] = Real(body.uniform.values[0][m][n]);
    fem::StressDampingWork(kIds, one, u, start, &expected.objective, &expected.residual, &expected.hessian, true, true,
                           stiffnessDamping, C, false, {});
    EXPECT_TRUE(got == expected);

    Outputs copied, perElement;
    // Copied after op has run once, so anything that call left behind would show up here.
    const auto copy = op;
    copy(kIds, body.dofs, u, &copied.objective, &copied.residual, &copied.hessian, true);
    make(body.perElement)(kIds, body.dofs, u, &perElement.objective, &perElement.residual, &perElement.hessian, true);
    EXPECT_TRUE(copied == expected);
    EXPECT_TRUE(perElement == expected);
}

// Which terms run: nothing on returns false and touches nothing; gravity and inertia alone with only
// the Hessian requested do nothing; a NaN or zero damping rate turns damping off.
TEST(SoftBodyOp, TermSelection) {
    const Body body;
    const auto response = materials::MakeBatchedConstitutiveResponse<LinearElasticMaterialParams, 8>(body.lame);
    const Values u = Displacements();
    struct Case {
        const char* name;
        bool stress, gravity, inertia, objective, hessian;
        float stiffnessDamping;
        bool expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The gravity and inertia kernels take no Hessian output, so a request for the Hessian alone
    // leaves them idle. With stress on, true is returned even though every output is null, so it
    // does not mean that something was written.
    const Case cases[] = {{"nothing", false, false, false, true, true, 0.0f, false},
                          {"gravity and inertia, Hessian only", false, true, true, false, true, 0.0f, false},
                          {"gravity and inertia, objective", false, true, true, true, false, 0.0f, true},
                          {"stress, no output", true, false, false, false, false, 0.0f, true},
                          {"damping without stress", false, false, false, true, true, 2.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto op = MakeBatchedBodyOp<Tet1, Tet4>(Span<const Tet1>(body.one), Span<const Tet4>(body.four), response,
                                                      body.uniform, c.stress, c.gravity, c.inertia, {0, -9.81f, 0},
                                                      kDensity, body.u0, body.v0, kStep, 0.0f, c.stiffnessDamping,
                                                      false, {});
        Outputs out;
        // Nonzero, so an operation that clears the objective without running a term is caught.
        out.objective = B::Double(5.0);
        EXPECT_EQ(op(kIds, body.dofs, u, c.objective ? &out.objective : nullptr, nullptr,
                     c.hessian ? &out.hessian : nullptr, false),
                  c.expected);
        if (!c.expected) {
            Outputs untouched;
            untouched.objective = B::Double(5.0);
            EXPECT_TRUE(out == untouched);
        }
    }
    // Stress is on, so the rate alone decides. NaN fails every ordered comparison: a test for rate
    // <= 0 would let it through, while rate > 0 rejects it.
    for (float rate : {0.0f, nan, -1.0f}) {
        const auto op = MakeBatchedBodyOp<Tet1, Tet4>(Span<const Tet1>(body.one), Span<const Tet4>(body.four), response,
                                                      body.uniform, true, false, false, {}, kDensity, body.u0, body.v0,
                                                      kStep, 0.0f, rate, true, {});
        EXPECT_FALSE(op.GetState().stiffnessDampingActive);
    }
}

}  // namespace soft_body_op_test
}  // namespace tavik::soft
