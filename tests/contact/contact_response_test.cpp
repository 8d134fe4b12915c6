// The contact response kernels against closed forms of the smoothed penalty and the friction
// potentials, against finite differences of their own energies and forces on a plane, and against
// the scalar reference on random contacts.
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_reference.h>
#include <tavik_core/contact/contact_response.h>

#include "support/assert_capture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavik {
namespace contact_response_test {

using V3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();

// One contact's inputs.
struct Contact {
    float d = 0;
    V3 n{0, 1, 0};
    V3 p{};
    V3 pr{};
    float dRef = 0;
    V3 nRef{0, 1, 0};
    V3 c{0, -1, 0};
};

ContactDetectionResult MakeResult(const std::vector<Contact>& contacts, bool unitGradients = true) {
    ContactDetectionResult r;
    for (size_t i = 0; i < contacts.size(); ++i) {
        const Contact& c = contacts[i];
        r.sampleIndices.emplace_back(int(i));
        r.sdfInfo.distances.emplace_back(c.d);
        r.sdfInfo.gradients.emplace_back(c.n);
        r.positions.emplace_back(c.p);
        r.referencePositions.emplace_back(c.pr);
        r.referenceSdfInfo.distances.emplace_back(c.dRef);
        r.referenceSdfInfo.gradients.emplace_back(c.nRef);
        r.collidingNormals.emplace_back(c.c);
    }
    r.unitGradients = unitGradients;
    return r;
}

// The outputs of one contact.
struct Response {
    double E = 0;
    V3 f{};
    float M[3][3] = {};
    float fourth[3] = {};
};

template <int32_t G>
CollisionResponseResult Respond(const ContactDetectionResult& q, const ContactParams& params, const ContactEvalConfig& config,
                            float dt, Interval<int> range = {0, -1}) {
    const int n = isize(q.sampleIndices);
    if (range.end < 0) range = {0, n};
    CollisionResponseResult r;
    r.ResizeNoInit(n, true, true, true);
    ComputeCollisionResponseRange<G>(range, q, params, config, dt, true, true, true, r);
    return r;
}

Response At(const CollisionResponseResult& r, int i) {
    Response out;
    out.E = r.energy[size_t(i)];
    out.f = r.force[size_t(i)];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) out.M[j][k] = r.dforce[size_t(i)][j][k];
        out.fourth[j] = r.dforce[size_t(i)][j][3];
    }
    return out;
}

template <int32_t G>
Response One(const Contact& c, const ContactParams& params, const ContactEvalConfig& config = {}, float dt = 0.01f) {
    return At(Respond<G>(MakeResult({c}), params, config, dt), 0);
}

ContactParams Penalty() {
    ContactParams p;
    p.coulombFrictionCoefficient = 0;
    return p;
}

ContactParams Coulomb() {
    ContactParams p;
    p.coulombFrictionCoefficient = 0.5f;
    p.frictionFalloffVel = 0.01f;
    return p;
}

// relative to the larger of |expected| and `floor`
void ExpectClose(double actual, double expected, double relative, double floor, const std::string& what) {
    EXPECT_NEAR(actual, expected, relative * std::max(std::fabs(expected), floor)) << what;
}

TEST(ContactResponse, PenaltyFollowsTheSmoothedRamp) {
    // k 1e9, h 0.005, t 0.001, n = y: x = t - d
    struct Case {
        float d;
        double E, f, M11;
    };
    const Case cases[] = {
        {0.002f, 0, 0, 0},                      // x < 0
        {0.001f, 0, 0, 0},                      // x = 0: g = g' = 0
        {-0.004f, 439.453125, 468750, -3.90625e8},  // x = h: g = 3h/16, g' = 1/2, g'' = 3/(4h)
        {-0.009f, 12500, 5e6, -1e9},             // x = 2h: g = h, g' = 1
        {-0.014f, 50000, 1e7, -1e9},             // x = 3h: g = 2h, g' = 1, g'' = 0
    };
    for (const Case& c : cases) {
        const Response r = One<0>(Contact{c.d}, Penalty());
        const std::string name = "d = " + std::to_string(c.d);
        // the distances are rounded to float: 1e-5 of the value
        ExpectClose(r.E, c.E, 1e-5, 1e-9, name);
        ExpectClose(r.f[1], c.f, 1e-5, 1e-9, name);
        ExpectClose(r.M[1][1], c.M11, 1e-5, 1e-9, name);
        EXPECT_EQ(r.f[0], 0) << name;
        EXPECT_EQ(r.f[2], 0) << name;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (j != 1 || k != 1) {
                    EXPECT_EQ(r.M[j][k], 0) << name;
                }
        for (float fourth : r.fourth) EXPECT_EQ(fourth, 0) << name;
    }
}

TEST(ContactResponse, NoSmoothingIsTheBareRampWithoutNaN) {
    ContactParams p = Penalty();
    p.penaltySmoothingHalfDistance = 0;
    // g = max(0, x), g' steps from 0 to 1 at x = 0, g'' = 0
    for (const float d : {0.002f, 0.001f, 0.0f, -0.009f}) {
        const Response r = One<0>(Contact{d}, p);
        const double x = double(0.001f) - double(d);
        const double g = std::max(0.0, x);
        const std::string name = "d = " + std::to_string(d);
        ExpectClose(r.E, 0.5e9 * g * g, 1e-5, 1e-9, name);
        ExpectClose(r.f[1], 1e9 * g, 1e-5, 1e-9, name);
        EXPECT_FALSE(std::isnan(r.M[1][1])) << name;
        EXPECT_EQ(r.M[1][1], x >= 0 ? -1e9f : 0.0f) << name;
    }
}

TEST(ContactResponse, AlignmentPaddingAndTheNormalUsed) {
    const Contact deep{-0.009f};
    ContactEvalConfig config;
    config.hasCollidingNormals = true;
    // colliding normal along N: inactive below 1; opposite: active for any value >= -1
    Contact same = deep;
    same.c = {0, 1, 0};
    EXPECT_EQ(One<0>(same, Penalty(), config).f[1], 0);
    ContactParams anyAlignment = Penalty();
    anyAlignment.maxAlignmentNormals = -1;
    EXPECT_NEAR(One<0>(deep, anyAlignment, config).f[1], 5e6, 50);
    // a NaN alignment is inactive
    Contact nan = deep;
    nan.c = {std::nanf(""), 0, 0};
    EXPECT_EQ(One<0>(nan, Penalty(), config).f[1], 0);
    // without colliding normals a limit below -1 leaves every contact inactive
    ContactParams refused = Penalty();
    refused.maxAlignmentNormals = -1.5f;
    EXPECT_EQ(One<0>(deep, refused).f[1], 0);
    // the padding shifts the response in d
    ContactParams padded = Penalty();
    padded.penaltyThresholdExtraPadding = 0.005f;
    ContactEvalConfig withPadding;
    withPadding.usePenaltyExtraPadding = true;
    EXPECT_NEAR(One<0>(Contact{-0.004f}, padded, withPadding).f[1], 5e6, 50);
    EXPECT_NEAR(One<0>(Contact{-0.004f}, padded).f[1], 468750, 5);
    // explicit normals: N from the reference gradients for the test, the force along n
    Contact tilted = deep;
    tilted.nRef = {1, 0, 0};
    tilted.c = {1, 0, 0};
    ContactEvalConfig explicitNormals = config;
    explicitNormals.explicitNormals = true;
    EXPECT_EQ(One<0>(tilted, Penalty(), explicitNormals).f[1], 0);
    tilted.c = {-1, 0, 0};
    const Response r = One<0>(tilted, Penalty(), explicitNormals);
    EXPECT_NEAR(r.f[1], 5e6, 50);
    EXPECT_EQ(r.f[0], 0);
}

// Below the alignment limit the penalty keeps its whole value down to kPenaltyAlignmentEase under
// the limit and eases off to none at it, u^2 (3 - 2u) of it at u = (limit - a) / width; a limit
// of -1 or 1 keeps the plain test.
TEST(ContactResponse, ThePenaltyEasesOffNearTheAlignmentLimit) {
    ContactEvalConfig config;
    config.hasCollidingNormals = true;
    const Response whole = One<0>(Contact{-0.009f}, Penalty(), config);
    ASSERT_NEAR(whole.f[1], 5e6, 50);
    struct Case {
        float limit, a;
        double share;
    };
    const Case cases[] = {
        {0, -1, 1},         {0, -0.25f, 1},     {0, -0.125f, 0.5}, {0, -0.05f, 0.104},
        {0, 0, 0},          {0, 0.01f, 0},      {-0.9f, -1, 1},    {-0.9f, -0.95f, 0.5},
        {-1, -1, 1},        {1, 0.99f, 1},      {0.5f, 0.375f, 0.5},
    };
    for (const Case& c : cases) {
        ContactParams params = Penalty();
        params.maxAlignmentNormals = c.limit;
        Contact contact{-0.009f};
        contact.c = {std::sqrt(std::max(0.0f, 1 - c.a * c.a)), c.a, 0};
        const Response r = One<0>(contact, params, config);
        const std::string name = "limit " + std::to_string(c.limit) + " a " + std::to_string(c.a);
        ExpectClose(r.f[1], c.share * whole.f[1], 1e-5, 1, name);
        ExpectClose(r.E, c.share * whole.E, 1e-5, 1e-9, name);
        ExpectClose(r.M[1][1], c.share * whole.M[1][1], 1e-5, 1, name);
    }
}

TEST(ContactResponse, RangesEqualSingleCallsAndTouchNothingElse) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Contact> contacts;
    for (int i = 0; i < 20; ++i) {
        Contact c;
        c.d = 0.004f * u(rng) - 0.006f;
        c.n = {0.6f, 0.8f, 0};
        c.p = {0.001f * u(rng), 0.001f * u(rng), 0.001f * u(rng)};
        c.pr = {0.001f * u(rng), 0.001f * u(rng), 0.001f * u(rng)};
        contacts.push_back(c);
    }
    const ContactDetectionResult q = MakeResult(contacts);
    ContactParams params = Coulomb();
    params.viscousFrictionCoefficient = 0.1f;
    params.normalViscousDampingCoefficient = 0.05f;
    const ContactEvalConfig config;
    const auto check = [&](auto target, Interval<int> range) {
        constexpr int32_t G = decltype(target)::value;
        const float sentinel = -7.5f;
        CollisionResponseResult r;
        r.ResizeNoInit(20, true, true, true);
        for (int i = 0; i < 20; ++i) {
            r.energy[size_t(i)] = sentinel;
            r.force[size_t(i)] = {sentinel, sentinel, sentinel};
            for (Simd<float, 4>& row : r.dforce[size_t(i)]) row = Simd<float, 4>(sentinel);
        }
        ComputeCollisionResponseRange<G>(range, q, params, config, 0.01f, true, true, true, r);
        for (int i = 0; i < 20; ++i) {
            const Response got = At(r, i);
            const std::string name = "G " + std::to_string(G) + " range [" + std::to_string(range.begin) + ", " +
                                     std::to_string(range.end) + ") contact " + std::to_string(i);
            if (i < range.begin || i >= range.end) {
                EXPECT_EQ(got.E, sentinel) << name;
                EXPECT_EQ(got.f[2], sentinel) << name;
                EXPECT_EQ(got.fourth[2], sentinel) << name;
                continue;
            }
            const Response single = At(Respond<G>(q, params, config, 0.01f, {i, i + 1}), i);
            EXPECT_EQ(got.E, single.E) << name;
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(got.f[j], single.f[j]) << name;
                for (int k = 0; k < 3; ++k) EXPECT_EQ(got.M[j][k], single.M[j][k]) << name;
                EXPECT_EQ(got.fourth[j], 0) << name;
            }
        }
    };
    for (const int length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17}) {
        check(std::integral_constant<int32_t, 0>{}, {2, 2 + length});
        check(std::integral_constant<int32_t, 1>{}, {1, 1 + length});
    }
    // empty and reversed ranges write nothing
    check(std::integral_constant<int32_t, 0>{}, {5, 5});
    check(std::integral_constant<int32_t, 1>{}, {9, 4});
}

TEST(ContactResponse, WeightsScaleEveryOutputAndOnlyRequestedArraysAreWritten) {
    std::vector<Contact> contacts(3, Contact{-0.007f, {0, 0.6f, 0.8f}, {0.0003f, 0.0001f, -0.0002f}, {}});
    ContactDetectionResult q = MakeResult(contacts);
    ContactParams params = Coulomb();
    params.normalViscousDampingCoefficient = 0.1f;
    for (const int32_t G : {0, 1}) {
        const CollisionResponseResult plain = G == 0 ? Respond<0>(q, params, {}, 0.01f) : Respond<1>(q, params, {}, 0.01f);
        ContactDetectionResult weighted = q;
        weighted.weights = std::vector<float>{0.5f, 2.0f, -3.0f};
        const CollisionResponseResult w = G == 0 ? Respond<0>(weighted, params, {}, 0.01f) : Respond<1>(weighted, params, {}, 0.01f);
        for (int i = 0; i < 3; ++i) {
            const float s = weighted.weights[size_t(i)];
            const Response a = At(plain, i), b = At(w, i);
            EXPECT_DOUBLE_EQ(b.E, a.E * s) << G;
            for (int j = 0; j < 3; ++j) {
                EXPECT_FLOAT_EQ(b.f[j], a.f[j] * s) << G;
                for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(b.M[j][k], a.M[j][k] * s) << G << " " << j << k;
                EXPECT_EQ(b.fourth[j], 0) << G;
            }
            EXPECT_NE(a.M[0][1], 0) << G;
        }
    }
    // only the derivative requested: energy and force keep what they held
    CollisionResponseResult r;
    r.ResizeNoInit(3, true, true, true);
    for (int i = 0; i < 3; ++i) {
        r.energy[size_t(i)] = 42;
        r.force[size_t(i)] = {4, 2, 0};
    }
    ComputeCollisionResponseRange<0>({0, 3}, q, params, {}, 0.01f, false, false, true, r);
    const CollisionResponseResult all = Respond<0>(q, params, {}, 0.01f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.energy[size_t(i)], 42);
        EXPECT_EQ(r.force[size_t(i)], (V3{4, 2, 0}));
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(r.dforce[size_t(i)][j][k], all.dforce[size_t(i)][j][k]);
    }
    // ResizeNoInit leaves the arrays not asked for as they were
    r.ResizeNoInit(5, false, true, false);
    EXPECT_EQ(r.energy.size(), 3u);
    EXPECT_EQ(r.force.size(), 5u);
    EXPECT_EQ(r.dforce.size(), 3u);
}

TEST(ContactResponse, WrongSizesAndRangesAreReported) {
    const ContactDetectionResult q = MakeResult(std::vector<Contact>(4, Contact{-0.004f}));
    test::AssertCapture capture;
    CollisionResponseResult r;
    r.ResizeNoInit(3, true, true, true);
    ComputeCollisionResponseRange<0>({0, 0}, q, Penalty(), {}, 0.01f, true, true, true, r);
    const std::vector<test::AssertReport> reports = capture.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].expression, "!assemEnergy || (outResponse.energy.size() == isize(contactQuery.sampleIndices))");
    EXPECT_EQ(reports[1].expression, "!assemForce || (outResponse.force.size() == isize(contactQuery.sampleIndices))");
    EXPECT_EQ(reports[2].expression, "!assemDForce || (outResponse.dforce.size() == isize(contactQuery.sampleIndices))");
    // a range past the contacts writes nothing instead of past the arrays
    r.ResizeNoInit(4, true, true, true);
    r.energy[3] = 9;
    ComputeCollisionResponseRange<0>({2, 6}, q, Penalty(), {}, 0.01f, true, false, false, r);
    EXPECT_EQ(capture.Reports().size(), 4u);
    EXPECT_EQ(r.energy[3], 9);
}

TEST(ContactResponse, CoulombFrictionOfOneContact) {
    // d -0.009 (f_n = 5e6), dt 0.01, v_f 0.01 (eps = 1e-4), mu 0.5
    const ContactParams params = Coulomb();
    Contact still{-0.009f};
    const Response r0 = One<0>(still, params);
    // at rest: M = alpha (I - n n^T) with alpha = -mu f_D 2/eps
    EXPECT_NEAR(r0.M[0][0], -5e10, 5e4);
    EXPECT_NEAR(r0.M[2][2], -5e10, 5e4);
    EXPECT_NEAR(r0.M[1][1], -1e9, 1e3);
    EXPECT_NEAR(r0.E, 12500, 1e-2);

    Contact sliding = still;
    sliding.p = {0.001f, 0, 0};
    const Response r1 = One<0>(sliding, params);
    EXPECT_NEAR(r1.f[0], -2.5e6, 2.5);
    EXPECT_NEAR(r1.f[1], 5e6, 5);
    EXPECT_EQ(r1.f[2], 0);
    // E_n + f_D mu (r - eps/3)
    EXPECT_NEAR(r1.E, 14916.667, 2e-2);
    // sliding: alpha = -mu f_D / r and gamma = +mu f_D / r cancel along u
    EXPECT_NEAR(r1.M[0][0], 0, 1e3);
    EXPECT_NEAR(r1.M[2][2], -2.5e9, 2.5e3);
    ContactEvalConfig fitted;
    fitted.fittedFrictionHessian = true;
    const Response r2 = One<0>(sliding, params, fitted);
    EXPECT_NEAR(r2.M[0][0], -2.5e9, 2.5e3);
    EXPECT_EQ(r2.f[0], r1.f[0]);
    EXPECT_EQ(r2.E, r1.E);

    // C-infinity at rest: alpha = -mu f_D 2/eps
    ContactEvalConfig cinf;
    cinf.frictionModel = CoulombFrictionModel::CinfRegularized;
    EXPECT_NEAR(One<0>(still, params, cinf).M[0][0], -5e10, 5e4);
    // far beyond eps: C1 gives exactly mu f_D, C-infinity slightly less
    Contact far = still;
    far.p = {0.01f, 0, 0};
    EXPECT_NEAR(One<0>(far, params).f[0], -2.5e6, 2.5);
    const float cinfForce = One<0>(far, params, cinf).f[0];
    EXPECT_GT(cinfForce, -2.5e6f);
    EXPECT_LT(cinfForce, -2.49e6f);

    // another model value: no Coulomb term
    ContactEvalConfig model2;
    model2.frictionModel = CoulombFrictionModel(2);
    const Response none = One<0>(sliding, params, model2);
    EXPECT_EQ(none.f[0], 0);
    EXPECT_EQ(none.M[0][0], 0);
    EXPECT_NEAR(none.E, 12500, 1e-2);

    // penetrating now, not at the stage start (lagged depth d' = d - Delta.n = 0.002): no friction
    Contact fresh = still;
    fresh.pr = {-0.001f, 0.011f, 0};
    EXPECT_EQ(One<0>(fresh, params).f[0], 0);
    ContactEvalConfig implicitForce;
    implicitForce.implicitNormalForceForDissipation = true;
    EXPECT_NEAR(One<0>(fresh, params, implicitForce).f[0], -2.5e6, 2.5);
    // explicit normals: the reference distance drives f_D, +inf means none
    ContactEvalConfig explicitNormals;
    explicitNormals.explicitNormals = true;
    Contact withRef = sliding;
    withRef.dRef = -0.009f;
    EXPECT_NEAR(One<0>(withRef, params, explicitNormals).f[0], -2.5e6, 2.5);
    withRef.dRef = kInf;
    const Response noRef = One<0>(withRef, params, explicitNormals);
    EXPECT_EQ(noRef.f[0], 0);
    EXPECT_FALSE(std::isnan(noRef.E));
}

TEST(ContactResponse, FrictionNormalChoices) {
    ContactParams params = Coulomb();
    params.normalViscousDampingCoefficient = 0.1f;
    // n along y, colliding normal along -x: without frictionWithColliderNormal the tangent plane is
    // that of -c, so the motion along x is normal (damped) and the motion along y tangential
    Contact c{-0.009f, {0, 1, 0}, {0, 0.0005f, 0}, {}, 0, {0, 1, 0}, {-1, 0, 0}};
    ContactEvalConfig config;
    config.hasCollidingNormals = true;
    params.frictionWithColliderNormal = false;
    params.maxAlignmentNormals = 1;
    config.fadeFriction = false;
    const Response r = One<0>(c, params, config);
    // friction opposes the y motion, with f_D = k (x' - h) at the lagged depth x' = 0.0105:
    // f_y = f_n - mu f_D = 5e6 - 2.75e6
    EXPECT_NEAR(r.f[1], 2.25e6, 5);
    EXPECT_NEAR(r.f[0], 0, 1e-6);
    // unnormalized normals: a stored normal of length 2 gives the same friction as a unit one
    Contact unit{-0.009f, {0, 1, 0}, {0.0005f, 0, 0}};
    Contact doubled = unit;
    doubled.n = {0, 2, 0};
    ContactParams lagless = Coulomb();
    lagless.penaltySmoothingHalfDistance = 0.005f;
    const Response a = At(Respond<0>(MakeResult({unit}, false), lagless, {}, 0.01f), 0);
    // with n doubled the distance field is steeper but d is unchanged: same f_D, same friction
    const Response b = At(Respond<0>(MakeResult({doubled}, false), lagless, {}, 0.01f), 0);
    EXPECT_NEAR(a.f[0], -2.5e6, 2.5);
    EXPECT_NEAR(b.f[0], a.f[0], 2.5);
    // a zero normal without colliding normals: m = 0, all displacement tangential
    Contact zero = unit;
    zero.n = {0, 0, 0};
    zero.p = {0, 0.0005f, 0};
    zero.pr = {0, 0, 0};
    ContactParams damped = Coulomb();
    damped.normalViscousDampingCoefficient = 1;
    const Response z = At(Respond<0>(MakeResult({zero}, false), damped, {}, 0.01f), 0);
    EXPECT_FALSE(std::isnan(z.f[1]));
    EXPECT_LT(z.f[1], 0);
}

TEST(ContactResponse, ReferenceTargetKeepsOnlyTheDissipation) {
    // no dissipation: zeros, also weighted
    ContactParams none = Penalty();
    ContactDetectionResult q = MakeResult({Contact{-0.009f, {0, 1, 0}, {0.001f, 0, 0}}});
    q.weights = std::vector<float>{3.0f};
    const Response zero = At(Respond<1>(q, none, {}, 0.01f), 0);
    EXPECT_EQ(zero.E, 0);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(zero.f[j], 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(zero.M[j][k], 0);
    }
    // at rest: M_1 = mu f_D (2/eps)(I - m m^T), zero energy and force
    const Response rest = One<1>(Contact{-0.009f}, Coulomb());
    EXPECT_EQ(rest.E, 0);
    EXPECT_EQ(rest.f[0], 0);
    EXPECT_NEAR(rest.M[0][0], 5e10, 5e4);
    EXPECT_NEAR(rest.M[2][2], 5e10, 5e4);
    EXPECT_EQ(rest.M[1][1], 0);
    // n = m = z, d -0.004 (x' = h: f_D' = k (1/4 + 3h/16 * 3/(4h))), sliding along x
    Contact slide{-0.004f, {0, 0, 1}, {0.001f, 0, 0}, {}, 0, {0, 0, 1}};
    const Response a = One<1>(slide, Coulomb());
    EXPECT_NEAR(a.M[0][2], 1.953125e8, 100);
    EXPECT_EQ(a.M[2][0], 0);
    // only the derivative requested gives the same derivative
    CollisionResponseResult only;
    only.ResizeNoInit(1, false, false, true);
    ComputeCollisionResponseRange<1>({0, 1}, MakeResult({slide}), Coulomb(), {}, 0.01f, false, false, true, only);
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(only.dforce[0][j][k], a.M[j][k]);
    // viscous only: F_1 - f_D' W N = +(c_v/dt) f_D u, target 0's dissipation force negated
    ContactParams viscous = Penalty();
    viscous.viscousFrictionCoefficient = 0.1f;
    Contact deep{-0.009f, {0, 0, 1}, {0.0002f, 0, 0}, {}, 0, {0, 0, 1}};
    const Response v1 = One<1>(deep, viscous);
    const Response v0 = One<0>(deep, viscous);
    EXPECT_NEAR(v1.f[0], 10.0 * 5e6 * 0.0002, 1e-2);
    EXPECT_NEAR(v0.f[0], -v1.f[0], 1e-2);
}

// The contact of a point p over the plane n.x = c, with reference position pr: what a plane search
// reports (distance, the plane's normal) at both states.
struct PlaneGeometry {
    V3 n;
    float c;
    float Distance(const V3& x) const { return (n[0] * x[0] + n[1] * x[1]) + n[2] * x[2] - c; }
    Contact At(const V3& p, const V3& pr) const {
        Contact k;
        k.d = Distance(p);
        k.n = n;
        k.p = p;
        k.pr = pr;
        k.dRef = Distance(pr);
        k.nRef = n;
        k.c = {-n[0], -n[1], -n[2]};
        return k;
    }
};

struct Setting {
    const char* name;
    ContactParams params;
    ContactEvalConfig config;
    // finite-difference step: short where the cubic Coulomb potential sticks, long where the
    // potential is quadratic and the penalty force's rounding (0.5 N near 5e6) must stay small
    float step = 1e-6f;
};

std::vector<Setting> DissipationSettings() {
    std::vector<Setting> s;
    ContactParams c1 = Coulomb();
    s.push_back({"C1", c1, {}});
    ContactEvalConfig cinf;
    cinf.frictionModel = CoulombFrictionModel::CinfRegularized;
    s.push_back({"Cinf", c1, cinf});
    ContactParams viscous = Penalty();
    viscous.viscousFrictionCoefficient = 0.2f;
    s.push_back({"viscous", viscous, {}, 1e-5f});
    ContactParams damping = Penalty();
    damping.normalViscousDampingCoefficient = 0.3f;
    s.push_back({"damping", damping, {}, 1e-5f});
    ContactParams all = c1;
    all.viscousFrictionCoefficient = 0.2f;
    all.normalViscousDampingCoefficient = 0.3f;
    ContactEvalConfig colliding;
    colliding.hasCollidingNormals = true;
    colliding.explicitNormals = true;
    s.push_back({"all, colliding and explicit normals", all, colliding});
    return s;
}

// central difference of f along axis k through the actually representable step
template <typename F>
double Difference(const V3& x, int k, float step, const F& f) {
    V3 plus = x, minus = x;
    plus[k] += step;
    minus[k] -= step;
    return (f(plus) - f(minus)) / (double(plus[k]) - double(minus[k]));
}

// Energy -> force -> derivative by finite differences, for both targets, on a tilted plane. The
// plane's normal is constant and the lagged force depends on the reference position only, so the
// target-0 energy is an exact potential of p. Steps stay inside one branch of the friction
// (eps = 1e-4, |u| 3e-5 or 5e-4) and of the smoothing (h = 5e-3); float distances near 1e-2 round
// by 5e-10, 5e-4 of a 1e-6 step, and the truncation of the cubic friction stays below 2e-4: 1e-3
// of the largest entry misses neither a missing term (the sliding-direction term is a tenth of the
// largest entry) nor a wrong sign.
TEST(ContactResponse, FiniteDifferencesOnAPlane) {
    const PlaneGeometry plane{{0.36f, 0.48f, 0.8f}, 0.0005f};
    const float dt = 0.01f;
    // reference positions at lagged depths inside and beyond the smoothing zone; current positions
    // sticking (|u| < eps) and sliding
    const V3 refs[] = {{0.0001f, -0.002f, -0.0038f}, {-0.0002f, 0.001f, -0.0125f}};
    const V3 moves[] = {{0.00003f, -0.00001f, -0.00001f}, {0.0004f, -0.0003f, 0.0001f}};
    for (const Setting& s : DissipationSettings()) {
        for (const V3& pr : refs) {
            for (const V3& move : moves) {
                const V3 p{pr[0] + move[0], pr[1] + move[1], pr[2] + move[2]};
                const float step = s.step;
                const std::string name = std::string(s.name) + " p " + std::to_string(p[2]) + " pr " + std::to_string(pr[2]);
                const auto energy0 = [&](const V3& x) { return One<0>(plane.At(x, pr), s.params, s.config, dt).E; };
                const auto force0 = [&](const V3& x, const V3& xr, int j) {
                    return double(One<0>(plane.At(x, xr), s.params, s.config, dt).f[j]);
                };
                const Response r0 = One<0>(plane.At(p, pr), s.params, s.config, dt);
                const Response r1 = One<1>(plane.At(p, pr), s.params, s.config, dt);
                double forceScale = 1, mScale = 1, m1Scale = 1;
                for (int j = 0; j < 3; ++j) {
                    forceScale = std::max({forceScale, std::fabs(double(r0.f[j])), std::fabs(double(r1.f[j]))});
                    for (int k = 0; k < 3; ++k) {
                        mScale = std::max(mScale, std::fabs(double(r0.M[j][k])));
                        m1Scale = std::max(m1Scale, std::fabs(double(r1.M[j][k])));
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    // target 0: f = -dE/dp, M = df/dp
                    EXPECT_NEAR(r0.f[k], -Difference(p, k, step, energy0), 1e-3 * forceScale) << name << " f0 " << k;
                    // target 1: F_1 = -dE_1/dp_r
                    const double dE1 = Difference(pr, k, step, [&](const V3& xr) {
                        return One<1>(plane.At(p, xr), s.params, s.config, dt).E;
                    });
                    EXPECT_NEAR(r1.f[k], -dE1, 1e-3 * forceScale) << name << " f1 " << k;
                    for (int j = 0; j < 3; ++j) {
                        const double dfdp = Difference(p, k, step, [&](const V3& x) { return force0(x, pr, j); });
                        EXPECT_NEAR(r0.M[j][k], dfdp, 1e-3 * mScale) << name << " M0 " << j << k;
                        // M_1 = dF_0/dp_r with p held
                        const double dfdpr = Difference(pr, k, step, [&](const V3& xr) { return force0(p, xr, j); });
                        EXPECT_NEAR(r1.M[j][k], dfdpr, 1e-3 * std::max(m1Scale, 1e-3 * mScale)) << name << " M1 " << j << k;
                    }
                }
            }
        }
    }
}

// The friction's tangential stiffness is what the fitted derivative holds across the tangent plane
// (no penalty term there), for every dissipation setting on the plane's sticking and sliding
// contacts, with the weights; at rest it is 2 mu f_D / eps.
TEST(ContactResponse, FrictionTangentStiffnessIsTheDerivativeAcrossTheTangentPlane) {
    const float dt = 0.01f;
    // 5e10 for d -0.009 (f_n 5e6), mu 0.5, eps 1e-4
    const ContactDetectionResult still = MakeResult({Contact{-0.009f}});
    float k = 0;
    FrictionTangentStiffness({0, 1}, still, Coulomb(), {}, dt, &k);
    EXPECT_NEAR(k, 5e10, 5e4);

    const PlaneGeometry plane{{0.36f, 0.48f, 0.8f}, 0.0005f};
    // two tangents of the plane: t1 and n x t1
    const V3 t1{0.8f, 0, -0.36f}, t2{-0.1728f, 0.7696f, -0.384f};
    const V3 pr{0.0001f, -0.002f, -0.0038f};
    std::vector<Contact> contacts;
    for (const V3& move : {V3{0, 0, 0}, V3{0.00003f, -0.00001f, -0.00001f}, V3{0.0004f, -0.0003f, 0.0001f}})
        contacts.push_back(plane.At({pr[0] + move[0], pr[1] + move[1], pr[2] + move[2]}, pr));
    for (Setting s : DissipationSettings()) {
        s.config.fittedFrictionHessian = true;
        ContactDetectionResult q = MakeResult(contacts);
        for (float w : {0.5f, 2.0f, 0.25f}) q.weights.emplace_back(w);
        std::vector<float> tangential(contacts.size(), -1.0f);
        FrictionTangentStiffness({0, int(contacts.size())}, q, s.params, s.config, dt, tangential.data());
        const CollisionResponseResult r = Respond<0>(q, s.params, s.config, dt);
        for (size_t i = 0; i < contacts.size(); ++i) {
            const Response a = At(r, int(i));
            // t^T M t of a tangent rounds the normal terms at about 1e-7 of them
            double scale = 1;
            for (int j = 0; j < 3; ++j)
                for (int l = 0; l < 3; ++l) scale = std::max(scale, 1e-6 * std::fabs(double(a.M[j][l])));
            for (const V3& t : {t1, t2}) {
                double tMt = 0;
                for (int j = 0; j < 3; ++j)
                    for (int l = 0; l < 3; ++l) tMt += double(t[size_t(j)]) * a.M[j][l] * t[size_t(l)];
                const double tt = double(t[0]) * t[0] + double(t[1]) * t[1] + double(t[2]) * t[2];
                EXPECT_NEAR(tangential[i], -tMt / tt, std::max(1e-4 * std::fabs(tMt / tt), scale))
                    << s.name << " contact " << i;
            }
        }
        // damping alone has no tangential stiffness: zeros, written over what was there
        if (s.params.coulombFrictionCoefficient == 0 && s.params.viscousFrictionCoefficient == 0) {
            for (float v : tangential) EXPECT_EQ(v, 0) << s.name;
        }
    }

    // a detection without the positions friction reads writes zeros rather than reading past them
    ContactDetectionResult bare = MakeResult(contacts);
    bare.referencePositions.clear();
    std::vector<float> none(contacts.size(), -1.0f);
    FrictionTangentStiffness({0, int(contacts.size())}, bare, Coulomb(), {}, dt, none.data());
    for (float v : none) EXPECT_EQ(v, 0);
}

// Every switch combination on random contacts against the scalar reference; the kernels fuse some
// products the reference rounds apart, so the bound is relative to each output's scale. A lane
// mixed up, a term lost or a switch ignored moves a result by its own size.
TEST(ContactResponse, EqualsTheScalarReference) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Contact> contacts;
    for (int i = 0; i < 37; ++i) {
        Contact c;
        c.d = 0.008f * u(rng) - 0.005f;
        const V3 n{u(rng), u(rng), 0.5f + u(rng)};
        const float L = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        c.n = {n[0] / L, n[1] / L, n[2] / L};
        c.nRef = {c.n[0] + 0.1f * u(rng), c.n[1], c.n[2]};
        c.c = {-c.n[0] + 0.3f * u(rng), -c.n[1] + 0.3f * u(rng), -c.n[2]};
        c.p = {0.0003f * u(rng), 0.0003f * u(rng), 0.0003f * u(rng)};
        c.pr = {0.0003f * u(rng), 0.0003f * u(rng), 0.0003f * u(rng)};
        c.dRef = 0.008f * u(rng) - 0.005f;
        if (i == 7) c.n = {0, 0, 0};
        if (i == 9) c.dRef = kInf;
        contacts.push_back(c);
    }
    for (const bool unit : {true, false}) {
        ContactDetectionResult q = MakeResult(contacts, unit);
        for (int mask = 0; mask < 64; ++mask) {
            ContactEvalConfig config;
            config.hasCollidingNormals = mask & 1;
            config.explicitNormals = mask & 2;
            config.fadeFriction = mask & 4;
            config.implicitNormalForceForDissipation = mask & 8;
            config.fittedFrictionHessian = mask & 16;
            config.frictionModel = (mask & 32) ? CoulombFrictionModel::CinfRegularized : CoulombFrictionModel::C1Regularized;
            ContactParams params = Coulomb();
            params.viscousFrictionCoefficient = 0.1f;
            params.normalViscousDampingCoefficient = 0.2f;
            params.maxAlignmentNormals = -0.5f;
            params.frictionWithColliderNormal = mask % 3 == 0;
            const auto compare = [&](const CollisionResponseResult& a, const CollisionResponseResult& b, int G) {
                // bounds relative to each output's largest entry over the contacts: near the ends
                // of the smoothing zone g' is a difference of terms near 1/2, whose fused and
                // unfused roundings differ by 1e-7 of those terms, not of the result
                double es = 1e-3, fs = 1e-3, ms = 1e-3;
                for (int i = 0; i < isize(contacts); ++i) {
                    const Response y = At(b, i);
                    es = std::max(es, std::fabs(y.E));
                    for (int j = 0; j < 3; ++j) {
                        fs = std::max(fs, std::fabs(double(y.f[j])));
                        for (int k = 0; k < 3; ++k) ms = std::max(ms, std::fabs(double(y.M[j][k])));
                    }
                }
                for (int i = 0; i < isize(contacts); ++i) {
                    const Response x = At(a, i), y = At(b, i);
                    const std::string name = "G " + std::to_string(G) + " mask " + std::to_string(mask) + " unit " +
                                             std::to_string(unit) + " contact " + std::to_string(i);
                    EXPECT_NEAR(x.E, y.E, 1e-5 * es) << name;
                    for (int j = 0; j < 3; ++j) {
                        EXPECT_NEAR(x.f[j], y.f[j], 1e-5 * fs) << name;
                        for (int k = 0; k < 3; ++k) EXPECT_NEAR(x.M[j][k], y.M[j][k], 1e-5 * ms) << name << " " << j << k;
                    }
                }
            };
            for (const int G : {0, 1}) {
                CollisionResponseResult ours, reference;
                ours.ResizeNoInit(isize(contacts), true, true, true);
                reference.ResizeNoInit(isize(contacts), true, true, true);
                if (G == 0) {
                    ComputeCollisionResponseRange<0>({0, 37}, q, params, config, 0.01f, true, true, true, ours);
                    detail::ComputeCollisionResponseReference<0>({0, 37}, q, params, config, 0.01f, true, true, true, reference);
                } else {
                    ComputeCollisionResponseRange<1>({0, 37}, q, params, config, 0.01f, true, true, true, ours);
                    detail::ComputeCollisionResponseReference<1>({0, 37}, q, params, config, 0.01f, true, true, true, reference);
                }
                compare(ours, reference, G);
            }
        }
    }
}

}  // namespace contact_response_test
}  // namespace tavik
