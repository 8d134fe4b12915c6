/*
 * Tests StressWork, which turns a material response into energy, residual and Hessian for eight
 * tetrahedra, and the energy operation made by MakeStressEnergyOp. Materials fills six entries
 * with the same numbers for the kernel and for a reference in double, and BindKernels then
 * attaches a callable to each entry; it has to run before any kernel member is called. LaneOf
 * extracts one lane in double, from which finite differences give the expected derivatives. A
 * hand-written response, Recorder, shows what is requested from a material. Displacements go by
 * lane, elements and weights by element id.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/materials/batched_constitutive_response.h>
#include <tavik_core/materials/stress_work.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "support/jittered_tets.h"
#include "support/material_references.h"

namespace tavik::fem {
namespace stress_work_test {

using B = BatchTypes<8>;
using Real = B::Real;
using Element = tetrahedral::Pk3DElement<1, 1>;
using Values = ElementValues<8>;
using Hessian = ElementHessian<8>;
using Ids = NdArray<int, 8>;
using Array12 = std::array<double, 12>;

// Eight tetrahedra with random, positively oriented rest shapes of edge length about one.
struct Mesh {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 4>> connectivity;
    std::vector<Element> elements;

    // The tests pass ids from 0 to 7, which the default count of eight covers; a smaller mesh
    // would leave some of them out of range.
    explicit Mesh(unsigned seed, int count = 8) {
        std::mt19937 rng(seed);
        test::JitteredTets tets = test::MakeJitteredTets(rng, count, 0.25f, 1.0f);
        coordinates = std::move(tets.coordinates);
        connectivity = std::move(tets.connectivity);
        // Elements use a single integration point, so LaneOf needs only entry 0 of the gradients
        // and weights.
        for (int e = 0; e < count; ++e)
            elements.emplace_back(e, Span<const NdArray<float, 3>>(coordinates),
                                  Span<const NdArray<int, 4>>(connectivity), tetrahedral::VolumeRule<1>(), true);
    }
    Span<const Element> Elements() const { return elements; }
};

Values RandomDisplacements(unsigned seed, float size) { return test::RandomLanes<Values>(seed, size); }

// The kernel with one material's response; the record is held by the caller.
using Kernel = std::function<bool(const Ids&, Span<const Element>, const Values&, B::Double*, Values*, Hessian*, bool,
                                  Span<const float>)>;

// Hides the type of the response behind one function type, so that six different materials fit in
// one list. The response is captured by value, but that does not extend the life of the parameter
// record it was made from.
template <typename Response>
Kernel KernelOf(Response response) {
    return [response](const Ids& ids, Span<const Element> elements, const Values& u, B::Double* objective,
                      Values* residual, Hessian* hessian, bool psd, Span<const float> weights) {
        return StressWork<8>(ids, elements, u, objective, residual, hessian, psd, response, weights);
    };
}

// Every entry carries all four parameter records, filled alike, although its kernel is built from
// only one of them. This lets Materials fill the list in a single loop.
struct Material {
    const char* name;
    test::ReferenceMaterial reference;
    materials::PerElementLameParams lame;
    materials::PerElementArapParams arap;
    materials::PerElementActiveNeoHookeanParams activeNeoHookean;
    materials::PerElementActiveShapeTargetingArapParams shape;
    Kernel kernel;
};

std::vector<Material> Materials() {
    using namespace materials;
    float lambda = 0, mu = 0;
    // A modulus of 1e5 and a ratio of 0.45 give lambda of about 310345 and mu of about 34483. The
    // reference later receives these float results and not its own double versions, so both sides
    // use identical constants.
    LameFromYoungsModulusAndPoissonRatio(1e5f, 0.45f, lambda, mu);
    // The direction has unit length: 0.36 + 0.2304 + 0.4096 = 1.
    const float fibre[3] = {0.6f, 0.48f, 0.64f};
    const float target[6] = {0.1f, 0.05f, 0.0f, -0.1f, 0.02f, 0.2f};  // xx, xy, xz, yy, yz, zz
    std::vector<Material> list(6);
    for (Material& m : list) {
        // Each parameter array gets one entry although the mesh has eight elements, so one value
        // serves them all.
        m.lame.lambda.emplace_back(lambda);
        m.lame.mu.emplace_back(mu);
        m.lame.psdStrategy = MaterialPsdStrategy::Projection;
        m.arap.stiffness.emplace_back(1000.0f);
        // Copies the record, so it has to come after lambda, mu and the strategy have been set;
        // later changes to lame would not reach this copy.
        m.activeNeoHookean.passiveIsotropic = m.lame;
        m.activeNeoHookean.activeAnisotropic.alpha.emplace_back(1000.0f);
        m.activeNeoHookean.activeAnisotropic.length.emplace_back(0.8f);
        m.activeNeoHookean.activeAnisotropic.anisoDir.emplace_back(NdArray<float, 3>{fibre[0], fibre[1], fibre[2]});
        m.activeNeoHookean.activeAnisotropic.psdStrategy = MaterialPsdStrategy::Projection;
        m.shape.stiffness.emplace_back(1000.0f);
        // The target is a symmetric tensor given by its six upper entries in the order noted
        // above, and the reference takes them in the same order.
        for (float t : target) m.shape.shapeTargetTensor.emplace_back(t);
        m.reference.lambda = lambda;
        m.reference.mu = mu;
        m.reference.k = 1000.0;
        m.reference.alpha = 1000.0;
        m.reference.length = 0.8;
        for (int c = 0; c < 3; ++c) m.reference.fibre[size_t(c)] = fibre[c];
        for (int c = 0; c < 6; ++c) m.reference.shapeTarget[size_t(c)] = target[c];
    }
    // The position in the list links an entry to its kernel: BindKernels uses the same indices, so
    // reordering here without reordering there would compare a material with another one's
    // reference.
    list[0].name = "StableNeoHookean";
    list[0].reference.model = test::ReferenceModel::StableNeoHookean;
    list[1].name = "StVenantKirchhoff";
    list[1].reference.model = test::ReferenceModel::StVenantKirchhoff;
    list[2].name = "LinearElastic";
    list[2].reference.model = test::ReferenceModel::LinearElastic;
    list[3].name = "Arap";
    list[3].reference.model = test::ReferenceModel::Arap;
    list[4].name = "ActiveNeoHookean";
    list[4].reference.model = test::ReferenceModel::ActiveNeoHookean;
    list[5].name = "ShapeTargetingArap";
    list[5].reference.model = test::ReferenceModel::ShapeTargetingArap;
    return list;
}

// The record lives in the list entry, which the caller keeps in place while the kernel runs.
void BindKernels(std::vector<Material>& list) {
    using namespace materials;
    // Each response is made from the record inside the list entry itself. Copying the list or
    // letting it grow afterwards would leave the kernels tied to the old records.
    list[0].kernel = KernelOf(MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 8>(
        list[0].lame, MaterialPsdOracle::SingularValues));
    list[1].kernel = KernelOf(MakeBatchedConstitutiveResponse<StVenantKirchhoffMaterialParams, 8>(list[1].lame));
    list[2].kernel = KernelOf(MakeBatchedConstitutiveResponse<LinearElasticMaterialParams, 8>(list[2].lame));
    list[3].kernel = KernelOf(MakeBatchedConstitutiveResponse<ArapMaterialParams, 8>(list[3].arap));
    list[4].kernel =
        KernelOf(MakeBatchedConstitutiveResponse<ActiveNeoHookeanMaterialParams, 8>(list[4].activeNeoHookean));
    list[5].kernel = KernelOf(MakeBatchedConstitutiveResponse<ActiveShapeTargetingArapMaterialParams, 8>(list[5].shape));
}

// One lane's element in double: gradients, weight and displacements.
struct LaneElement {
    Array12 G{};
    double V = 0;
    Array12 u{};

    test::Matrix3 F(const Array12& x) const {
        test::Matrix3 f{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Starts from the identity and adds displacement times gradient over the four
                // nodes; entry 3 * a + i of x is component i of node a.
                double v = i == j ? 1.0 : 0.0;
                for (int a = 0; a < 4; ++a) v += x[3 * a + i] * G[3 * a + j];
                f[3 * i + j] = v;
            }
        return f;
    }
    double Energy(const test::ReferenceMaterial& m, const Array12& x) const {
        return V * test::ReferenceEnergy(m, F(x));
    }
    // Force on node a is V * P * grad N_a, with P taken from the reference material at the given
    // displacements. Being analytic, it needs only one finite difference to yield the Hessian.
    Array12 Residual(const test::ReferenceMaterial& m, const Array12& x) const {
        const test::Matrix3 P = test::ReferenceStress(m, F(x));
        Array12 r{};
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) r[3 * a + i] += V * G[3 * a + j] * P[3 * i + j];
        return r;
    }
};

LaneElement LaneOf(const Element& e, double weight, const Values& u, int lane) {
    LaneElement l;
    for (int a = 0; a < 4; ++a)
        for (int j = 0; j < 3; ++j) l.G[3 * a + j] = e.basisGradients[0][a][j];
    // The element weight is folded into the volume, so it scales energy and residual alike without
    // appearing in the formulas above.
    l.V = double(e.integrationWeights[0]) * weight;
    for (int m = 0; m < 12; ++m) l.u[m] = u[m][lane];
    return l;
}

// Gradient of a scalar function by its twelve arguments, at the cost of 24 evaluations. The error
// falls with h squared until rounding takes over, which is why the steps are not made smaller
// still.
template <typename F>
Array12 CentralDifference(const Array12& x, double h, F&& f) {
    Array12 d{};
    for (int m = 0; m < 12; ++m) {
        Array12 p = x, q = x;
        p[m] += h;
        q[m] -= h;
        d[m] = (f(p) - f(q)) / (2 * h);
    }
    return d;
}

double MaxAbs(const double* v, int n) {
    double m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, std::abs(v[i]));
    return m;
}

// Other tests depend on this order: clearing weight 5 is meant to hit lane 2, and the request test
// uses element 1 for lane 3. Changing the ids means changing those places too.
const Ids kIds{3, 0, 5, 1, 7, 2, 6, 4};

// Energy against the double energy of F, the residual against central differences of that energy
// over the twelve displacements, and the Hessian against central differences of the residual.
TEST(StressWork, MatchesDoubleReferenceAndFiniteDifferencesOnRandomTets) {
    std::vector<Material> list = Materials();
    BindKernels(list);
    const Mesh mesh(7);
    const Values u = RandomDisplacements(11, 0.06f);
    // Looked up by element id and not by lane: lane 0 is element 3 and so has weight 1.25.
    std::vector<float> weights{1.0f, 0.5f, 2.0f, 1.25f, 0.75f, 1.0f, 3.0f, 0.25f};
    for (const Material& m : list) {
        SCOPED_TRACE(m.name);
        // Starting from 0.5 shows that the energy is added to the objective; the start value is
        // subtracted again before comparing.
        B::Double objective(0.5);
        Values residual{};
        Hessian hessian{};
        // Projection is off because finite differences give the true Hessian, which a projected
        // one need not match.
        ASSERT_TRUE(m.kernel(kIds, mesh.Elements(), u, &objective, &residual, &hessian, false, weights));
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const LaneElement l = LaneOf(mesh.elements[size_t(kIds[k])], weights[size_t(kIds[k])], u, k);
            const double energy = l.Energy(m.reference, l.u);
            // An energy can be close to zero while the terms it is made of are not, so the
            // tolerance also includes a stiffness times volume and does not depend on the energy
            // alone.
            const double energyScale = l.V * (m.reference.mu + m.reference.k);
            EXPECT_NEAR(objective[k] - 0.5, energy, 1e-5 * energyScale + 1e-6 * std::abs(energy));

            const Array12 r = CentralDifference(l.u, 1e-5, [&](const Array12& x) { return l.Energy(m.reference, x); });
            const double rTol = 2e-3 * MaxAbs(r.data(), 12);
            for (int i = 0; i < 12; ++i) EXPECT_NEAR(residual[i][k], r[i], rTol) << "entry " << i;

            std::array<double, 144> H{};
            // Each pass moves one displacement both ways and fills one column, since all twelve
            // residual entries react to it. Entry (row, col) is stored at row * 12 + col.
            for (int col = 0; col < 12; ++col) {
                Array12 p = l.u, q = l.u;
                const double h = 1e-4;
                p[col] += h;
                q[col] -= h;
                const Array12 rp = l.Residual(m.reference, p), rq = l.Residual(m.reference, q);
                for (int row = 0; row < 12; ++row) H[row * 12 + col] = (rp[row] - rq[row]) / (2 * h);
            }
            const double hTol = 2e-3 * MaxAbs(H.data(), 144);
            for (int e = 0; e < 144; ++e) {
                EXPECT_NEAR(hessian[e][k], H[e], hTol) << "entry " << e;
                // mirrored blocks are exact transposes; the diagonal blocks are not symmetrized
                const float mirror = hessian[(e % 12) * 12 + e / 12][k];
                // Dividing by 12 and then by 3 gives the node of a row or column. Entry 5 is row
                // 0, column 5, in block (0, 1), and must equal entry 60 exactly; entry 1 lies in
                // diagonal block (0, 0), where rounding may differ.
                if ((e / 12) / 3 != (e % 12) / 3) EXPECT_EQ(hessian[e][k], mirror) << "entry " << e;
                else EXPECT_NEAR(hessian[e][k], mirror, 1e-5 * MaxAbs(H.data(), 144)) << "entry " << e;
            }
        }
    }
}

// A response that records its calls and writes fixed values into what it is asked for.
struct Recorder {
    // The members are mutable because the call operator is const. The test reads them from its own
    // object, so StressWork must call that very object and not a copy, which would leave the count
    // at zero.
    mutable int calls = 0;
    mutable bool energyAsked = false, stressAsked = false, derivativeAsked = false, psd = false;
    // Starts at -1 so that a recorded zero really comes from the buffer passed in and not from a
    // call that never stored anything.
    mutable double energyBefore = -1;
    mutable B::Real3x3 F{};

    void operator()(const Ids&, const B::Real3x3& f, B::Double* e, B::Real3x3* P, B::Real3x3x3x3* dPdF,
                    bool projectPsd) const {
        ++calls;
        F = f;
        psd = projectPsd;
        energyAsked = e != nullptr;
        stressAsked = P != nullptr;
        derivativeAsked = dPdF != nullptr;
        if (e) {
            // Lane 3 serves as a sample of what the energy buffer holds before it is written. The
            // test expects zero even though the caller's objective starts at 1, so the response
            // gets a separate buffer.
            energyBefore = (*e)[3];
            *e = B::Double(2.0);
        }
        // Stress and derivative are written only if their pointers are set, since the test passes
        // every combination of requests.
        if (P)
            for (int p = 0; p < 9; ++p) P->data()[p] = Real(float(p + 1));
        if (dPdF)
            for (int p = 0; p < 9; ++p)
                for (int q = 0; q < 9; ++q) dPdF->data()[p].data()[q] = Real(float(p == q ? 2 : 0));
    }
};

// Which outputs are requested decides which the response is asked for; it is called once, also
// with nothing requested, and the result is true.
TEST(StressWork, RequestsReachTheResponseOnce) {
    const Mesh mesh(3);
    const Values u{};
    // The three bits request objective, residual and Hessian in turn, so 0 asks for nothing and 7
    // for everything.
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        const bool obj = mask & 1, res = mask & 2, hes = mask & 4;
        Recorder recorder;
        B::Double objective(1.0);
        Values residual{};
        Hessian hessian{};
        // Projection is switched on for mask 5 alone, so the recorded flag can only match in all
        // eight passes if it is handed on unchanged.
        EXPECT_TRUE(StressWork<8>(kIds, mesh.Elements(), u, obj ? &objective : nullptr, res ? &residual : nullptr,
                                  hes ? &hessian : nullptr, mask == 5, recorder, {}));
        EXPECT_EQ(recorder.calls, 1);
        EXPECT_EQ(recorder.energyAsked, obj);
        EXPECT_EQ(recorder.stressAsked, res);
        EXPECT_EQ(recorder.derivativeAsked, hes);
        EXPECT_EQ(recorder.psd, mask == 5);
        if (obj) {
            EXPECT_EQ(recorder.energyBefore, 0.0);
            // Lane 3 is element 1. The recorder reports an energy density of 2, which is
            // multiplied by the integration weight and added to the start value of 1.
            EXPECT_EQ(objective[3], 1.0 + 2.0 * double(mesh.elements[1].integrationWeights[0]));
        }
        // zero displacements give the identity exactly
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 8; ++k) EXPECT_EQ(recorder.F[i][j][k], i == j ? 1.0f : 0.0f);
    }
}

// Empty weights act as ones bit for bit, a zero weight zeroes its lane, and other weights scale it.
TEST(StressWork, ElementWeights) {
    std::vector<Material> list = Materials();
    BindKernels(list);
    const Mesh mesh(5);
    const Values u = RandomDisplacements(2, 0.1f);
    struct Run {
        B::Double objective{};
        Values residual{};
        Hessian hessian{};
    };
    auto run = [&](Span<const float> weights) {
        Run r;
        // The outputs start at zero in each run, so what comes back is the kernel's contribution
        // alone. Projection is on here, so the weights are checked together with the projected
        // Hessian.
        list[0].kernel(kIds, mesh.Elements(), u, &r.objective, &r.residual, &r.hessian, true, weights);
        return r;
    };
    const std::vector<float> ones(8, 1.0f);
    std::vector<float> scaled(8, 2.5f);
    scaled[5] = 0.0f;  // lane 2
    const Run plain = run({}), unit = run(ones), weighted = run(scaled);
    for (int k = 0; k < 8; ++k) {
        const double s = k == 2 ? 0.0 : 2.5;
        EXPECT_EQ(plain.objective[k], unit.objective[k]);
        // Multiplying by 2.5 can round, so this comparison needs a tolerance, while the runs with
        // empty weights and with ones must agree exactly.
        EXPECT_NEAR(weighted.objective[k], s * plain.objective[k], 1e-6 * std::abs(plain.objective[k]));
        // The tolerances use the largest entry of the lane, since single entries may be nearly
        // zero through cancellation and would make a relative bound too tight.
        double rScale = 0, hScale = 0;
        for (int i = 0; i < 12; ++i) rScale = std::max(rScale, std::abs(double(plain.residual[i][k])));
        for (int e = 0; e < 144; ++e) hScale = std::max(hScale, std::abs(double(plain.hessian[e][k])));
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(plain.residual[i][k], unit.residual[i][k]);
            EXPECT_NEAR(weighted.residual[i][k], s * plain.residual[i][k], 1e-5 * rScale);
        }
        for (int e = 0; e < 144; ++e) {
            EXPECT_EQ(plain.hessian[e][k], unit.hessian[e][k]);
            EXPECT_NEAR(weighted.hessian[e][k], s * plain.hessian[e][k], 1e-5 * hScale);
        }
        if (k == 2) {
            EXPECT_EQ(weighted.objective[k], 0.0);
            // Entry 13 is row 1, column 1. An entry on the diagonal is a useful sample because it
            // would not normally be zero.
            EXPECT_EQ(weighted.hessian[13][k], 0.0f);
        }
    }
}

// Outputs are added to; the lower blocks are replaced by the transposes of the updated upper ones,
// whatever they held before.
TEST(StressWork, AccumulatesAndMirrorsUpperBlocks) {
    std::vector<Material> list = Materials();
    BindKernels(list);
    const Mesh mesh(9);
    const Values u = RandomDisplacements(4, 0.1f);
    B::Double cleanObjective{};
    Values cleanResidual{};
    Hessian cleanHessian{};
    // A run into zeroed outputs gives the bare contribution, against which the run into prefilled
    // outputs is measured.
    list[1].kernel(kIds, mesh.Elements(), u, &cleanObjective, &cleanResidual, &cleanHessian, false, {});

    const Values start = RandomDisplacements(21, 10.0f);
    const Hessian garbage = [] {
        Hessian h;
        const Values a = RandomDisplacements(31, 100.0f);
        // Adding the index makes the start values unsymmetric: entries e and its mirror differ, so
        // lower blocks left as they were could not pass for transposes of the upper ones.
        for (int e = 0; e < 144; ++e) h[e] = a[e % 12] + Real(float(e));
        return h;
    }();
    B::Double objective(4.0);
    Values residual = start;
    Hessian hessian = garbage;
    list[1].kernel(kIds, mesh.Elements(), u, &objective, &residual, &hessian, false, {});
    for (int k = 0; k < 8; ++k) {
        // The match is exact, which needs the contribution to be finished before it is added to
        // the output. Adding partial sums one after another could round differently.
        EXPECT_EQ(objective[k], 4.0 + cleanObjective[k]);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(residual[i][k], start[i][k] + cleanResidual[i][k]);
        for (int row = 0; row < 12; ++row)
            for (int col = 0; col < 12; ++col) {
                const int e = row * 12 + col;
                // Compares node blocks, not single entries. Entry (2, 0) lies in a diagonal block
                // and is accumulated, while (3, 0) belongs to block (1, 0) and is copied from (0,
                // 3).
                if (row / 3 <= col / 3)
                    EXPECT_EQ(hessian[e][k], garbage[e][k] + cleanHessian[e][k]) << row << ", " << col;
                else
                    EXPECT_EQ(hessian[e][k], hessian[col * 12 + row][k]) << row << ", " << col;
            }
    }
}

// The energy operation fills the objective alone and leaves the arrays it is handed as they were.
TEST(StressWork, EnergyOperationLeavesResidualAndHessian) {
    std::vector<Material> list = Materials();
    const Mesh mesh(13);
    const Values u = RandomDisplacements(6, 0.1f);
    const auto response = materials::MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, 8>(
        list[0].lame, materials::MaterialPsdOracle::SingularValues);
    const std::vector<float> weights{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    // The operation is given views of the elements and weights, so the mesh and the weight vector
    // have to outlive both it and its copy.
    const auto op = MakeStressEnergyOp(mesh.Elements(), response, Span<const float>(weights));
    const auto copy = op;

    B::Double expected{};
    // The same response, weights and projection flag go through StressWork directly, so the
    // operation has to reproduce this energy exactly.
    StressWork<8>(kIds, mesh.Elements(), u, &expected, nullptr, nullptr, true, response, weights);
    const Values residualBefore = RandomDisplacements(8, 1.0f);
    Values residual = residualBefore;
    Hessian hessian;
    // Each entry holds its own index, so a single overwritten or added value is noticed.
    for (int e = 0; e < 144; ++e) hessian[e] = Real(float(e));
    B::Double objective{};
    // Runs the copy, not the original, to show that a copied operation still works. Residual and
    // Hessian are passed although they must stay unchanged, and the elements come from the
    // operation, since the second argument is empty.
    EXPECT_TRUE(copy(kIds, {}, u, &objective, &residual, &hessian, true));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(objective[k], expected[k]);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(residual[i][k], residualBefore[i][k]);
        for (int e = 0; e < 144; ++e) EXPECT_EQ(hessian[e][k], float(e));
    }
    // With no output requested the call must still succeed.
    EXPECT_TRUE(op(kIds, {}, u, nullptr, nullptr, nullptr, false));
}

// Padding lanes repeat the last valid id and compute the same element bit for bit.
TEST(StressWork, PaddedLanesRepeatTheLastElement) {
    std::vector<Material> list = Materials();
    BindKernels(list);
    const Mesh mesh(17);
    Values u = RandomDisplacements(3, 0.1f);
    // Displacements belong to lanes and not to elements, so repeating the id is not enough: lanes
    // 3 to 7 must also take over the displacements of lane 2.
    for (Real& v : u)
        for (int k = 3; k < 8; ++k) v[k] = v[2];
    // Three lanes are in use, for elements 4, 6 and 1; the last id then fills the remaining five
    // lanes.
    const Ids ids{4, 6, 1, 1, 1, 1, 1, 1};
    B::Double objective{};
    Values residual{};
    Hessian hessian{};
    list[0].kernel(ids, mesh.Elements(), u, &objective, &residual, &hessian, true, {});
    for (int k = 3; k < 8; ++k) {
        EXPECT_EQ(objective[k], objective[2]);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(residual[i][k], residual[i][2]);
        for (int e = 0; e < 144; ++e) EXPECT_EQ(hessian[e][k], hessian[e][2]);
    }
}

}  // namespace stress_work_test
}  // namespace tavik::fem
