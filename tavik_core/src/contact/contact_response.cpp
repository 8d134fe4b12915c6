// The contact response kernels: eight contacts per batch in 8-lane vectors, one instance per batch
// size, per-call choices taken once per batch and per-lane choices made with masks. The penalty is
// 1/2 k g(t - d)^2 with g a smoothed ramp; dissipation adds f_D W, f_D the normal force lagged to
// the start of the step and W the friction and damping potential of the step's displacement.
#include <tavik_core/contact/contact_response.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd_points8.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tavik {

void CollisionResponseResult::ResizeNoInit(int n, bool withEnergy, bool withForce, bool withDForce) {
    const size_t count = size_t(std::max(n, 0));
    if (withEnergy) energy.resize_noinit(count);
    if (withForce) force.resize_noinit(count);
    if (withDForce) dforce.resize_noinit(count);
}

// this file's helpers, named apart from those of the other files of its unity unit
namespace response_lanes {
namespace {

using F8 = Simd<float, 8>;
using D8 = Simd<double, 8>;
using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

// three components of eight contacts
struct V8 {
    F8 x, y, z;
};
V8 operator+(const V8& a, const V8& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V8 operator-(const V8& a, const V8& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V8 operator-(const V8& a) { return {-a.x, -a.y, -a.z}; }
V8 operator*(F8 s, const V8& a) { return {s * a.x, s * a.y, s * a.z}; }
F8 Dot(const V8& a, const V8& b) { return Fma(a.z, b.z, Fma(a.y, b.y, a.x * b.x)); }
V8 SelectV(F8 mask, const V8& a, const V8& b) { return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)}; }
F8 Component(const V8& a, int j) { return j == 0 ? a.x : (j == 1 ? a.y : a.z); }

// a 3x3 matrix of eight contacts, M[row][column]
struct M8 {
    F8 m[3][3];
};

// Everything one call reads and writes, and its per-call decisions.
struct Call {
    const float* d = nullptr;      // current signed distances
    const Vec3* n = nullptr;       // current distance gradients: the penalty normal
    const Vec3* N = nullptr;       // normals of the tests: reference gradients with explicit normals
    const Vec3* c = nullptr;       // colliding normals
    const Vec3* p = nullptr;       // current positions
    const Vec3* pr = nullptr;      // reference positions
    const float* dRef = nullptr;   // reference distances, with explicit normals
    double* E = nullptr;
    Vec3* F = nullptr;
    Rows* M = nullptr;

    float k = 0, h = 0, t = 0, maxAlign = 0;
    float easeWidth = 0;  // of the penalty's share below the alignment limit; 0 for the plain test
    bool hasColl = false, fadeOn = false, allActive = false, explicitN = false, unitN = true;
    bool mFromColliding = false;  // friction normal -c
    bool implicitFD = false, gammaTerm = false;
    bool dissipation = false, coulomb = false, viscous = false, damping = false;
    CoulombFrictionModel model = CoulombFrictionModel::C1Regularized;
    float mu = 0, cvDt = 0, cnDt = 0, eps = 0;
    bool energy = false, force = false, dforce = false;
};

template <int B>
F8 LoadLanes(const float* p) {
    if constexpr (B == 8) return F8::LoadUnaligned(p);
    else return F8::LoadFirst(p, B);
}

// lanes past B are zero
template <int B>
V8 LoadV(const Vec3* p) {
    V8 v;
    if constexpr (B == 8) DeinterleavePoints8(p->data(), v.x, v.y, v.z);
    else DeinterleavePointsFirst(p->data(), B, v.x, v.y, v.z);
    return v;
}

template <int B>
void StoreV(const V8& v, Vec3* p) {
    if constexpr (B == 8) InterleavePoints8(v.x, v.y, v.z, p->data());
    else InterleavePointsFirst(v.x, v.y, v.z, B, p->data());
}

template <int B>
void StoreEnergy(D8 e, double* p) {
    alignas(64) double lanes[8];
    e.Store(lanes);
    std::memcpy(p, lanes, sizeof(double) * B);
}

// rows (M_j0, M_j1, M_j2, 0) of the first B contacts: a 4 x 8 transpose per row j
template <int B>
void StoreRows(const M8& M, Rows* out) {
    const __m256 zero = _mm256_setzero_ps();
    for (int j = 0; j < 3; ++j) {
        const __m256 t0 = _mm256_unpacklo_ps(M.m[j][0].v, M.m[j][1].v);  // a0 b0 a1 b1 | a4 b4 a5 b5
        const __m256 t1 = _mm256_unpackhi_ps(M.m[j][0].v, M.m[j][1].v);  // a2 b2 a3 b3 | a6 b6 a7 b7
        const __m256 t2 = _mm256_unpacklo_ps(M.m[j][2].v, zero);         // c0 0 c1 0 | c4 0 c5 0
        const __m256 t3 = _mm256_unpackhi_ps(M.m[j][2].v, zero);
        // rows of contacts 0-3 in the low halves, of contacts 4-7 in the high ones
        const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                             _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
        for (int i = 0; i < B && i < 4; ++i) out[i][j] = Simd<float, 4>(_mm256_castps256_ps128(r[i]));
        for (int i = 4; i < B; ++i) out[i][j] = Simd<float, 4>(_mm256_extractf128_ps(r[i - 4], 1));
    }
}

// the smoothed penetration g(x) with g' and g'', zero outside `active`
struct Smoothing {
    F8 g, g1, g2;
};

// this and Alignment are inlined into every batch: called, their results would go through memory
[[gnu::always_inline]] inline Smoothing Smooth(F8 x, float hValue, F8 active) {
    const F8 zero(0.0f), one(1.0f), h(hValue);
    const F8 e = x - h;
    // s = (x - h) / h, used only inside the zone 0 <= x <= 2h, which needs h > 0
    const F8 invH(hValue > 0 ? 1.0f / hValue : 0.0f);
    const F8 s = e * invH;
    const F8 zone = hValue > 0 ? (Abs(e) <= h) : zero;
    const F8 s2 = s * s, s3 = s2 * s;
    Smoothing r;
    // g = (x - h)(-s^3/16 + 3s/8 + 1/2) + 3h/16 in the zone, the ramp x - h beyond; never below 0
    const F8 gZone = Fma(e, Fma(F8(-0.0625f), s3, Fma(F8(0.375f), s, F8(0.5f))), F8(0.1875f) * h);
    r.g = Max(Select(zone, gZone, e), zero) & active;
    // g' = -s^3/4 + 3s/4 + 1/2 in the zone, a step at x = h beyond it; within [0, 1]
    const F8 g1Zone = Fma(F8(-0.25f), s3, Fma(F8(0.75f), s, F8(0.5f)));
    r.g1 = Min(Max(Select(zone, g1Zone, (e >= zero) & one), zero), one) & active;
    // g'' = 3 (1 - s^2) / (4h) in the zone
    r.g2 = zone & Max(F8(0.75f) * (one - s2) * invH, zero) & active;
    return r;
}

// Coulomb potential phi(r) with phi'(r)/r and phi''(r), regularized over eps
void CoulombPotential(const Call& c, F8 r, F8 r2, F8& phi, F8& phiR, F8& phi2) {
    const F8 zero(0.0f), one(1.0f);
    if (c.model == CoulombFrictionModel::C1Regularized) {
        const F8 eps(c.eps);
        const F8 sliding = r >= eps;
        // sliding: phi = r - eps/3, phi'/r = 1/r (0 at r = 0), phi'' = 0
        const F8 phiSlide = r - F8(c.eps / 3.0f);
        const F8 phiRSlide = AndNot(r2 == zero, one / r);
        // sticking, q = r/eps: phi = (1 - q/3) r^2/eps, phi'/r = (2 - q)/eps, phi'' = 2(1 - q)/eps
        // products with 1/eps; eps = 0 leaves no sticking lane
        const F8 invEps(c.eps > 0 ? 1.0f / c.eps : 0.0f);
        const F8 q = r * invEps;
        const F8 phiStick = Fnma(q, F8(1.0f / 3.0f), one) * r2 * invEps;
        const F8 phiRStick = (F8(2.0f) - q) * invEps;
        const F8 phi2Stick = F8(2.0f) * (one - q) * invEps;
        phi = Select(sliding, phiSlide, phiStick);
        phiR = Select(sliding, phiRSlide, phiRStick);
        phi2 = Select(sliding, zero, phi2Stick);
        return;
    }
    // C-infinity: R = sqrt(r^2 + eps'^2/4), phi = R - eps'/2, phi'/r = 1/R, phi'' = (eps'^2/4)/R^3
    const float e = std::max(c.eps, 1.1920929e-7f);
    const F8 quarter(e * e / 4.0f);
    const F8 R = Sqrt(r2 + quarter);
    phi = R - F8(e / 2.0f);
    phiR = one / R;
    phi2 = quarter / (R * R * R);
}

// The dissipation terms of one batch.
struct Dissipation {
    F8 fD, fD1;        // dissipation normal force and its slope in the lagged depth
    V8 m, q, uHat;     // friction normal, dW/dDelta, sliding direction
    F8 alpha, beta, gamma;
    D8 W;              // energy density per unit normal force
};

// inlined into each batch, as Smooth is: its lanes stay in registers
template <int B, int32_t G>
[[gnu::always_inline]] inline Dissipation Dissipate(const Call& c, int i, F8 d, const V8& n, const V8& N, const V8& cn,
                                                    F8 active, F8 fade, F8 fn) {
    const F8 zero(0.0f), k(c.k);
    // every member starts at zero by its own initializer: no byte-wise clear of the whole
    Dissipation r;
    const V8 D = LoadV<B>(c.p + i) - LoadV<B>(c.pr + i);
    if (c.implicitFD) {
        r.fD = fn * fade;
    } else {
        // lagged: d' = d - Delta.n, or the reference distance with explicit normals
        const F8 dLag = c.explicitN ? LoadLanes<B>(c.dRef + i) : d - Dot(D, n);
        const Smoothing S = Smooth(F8(c.t) - dLag, c.h, active);
        r.fD = k * S.g * S.g1 * fade;
        if constexpr (G == 1) r.fD1 = fade * (k * Fma(S.g, S.g2, S.g1 * S.g1));
    }
    // friction normal m
    if (c.mFromColliding) {
        r.m = -cn;
    } else if (c.unitN) {
        r.m = N;
    } else {
        const F8 L = Sqrt(Dot(N, N));
        const F8 invL = F8(1.0f) / L;
        r.m = {N.x * invL, N.y * invL, N.z * invL};
        const F8 tiny = L < F8(1e-4f);
        if (AnyLane(tiny)) r.m = SelectV(tiny, c.hasColl ? -cn : V8{}, r.m);
    }
    // delta = m.Delta, u = Delta - delta m, r = |u|
    const F8 delta = Dot(r.m, D);
    const V8 u = D - delta * r.m;
    const F8 r2 = Dot(u, u), len = Sqrt(r2);
    const bool withW = c.energy || (G == 1 && c.force);
    r.W = D8(0.0);
    r.q = V8{};
    r.alpha = r.beta = r.gamma = zero;
    if (c.coulomb) {
        F8 phi, phiR, phi2;
        CoulombPotential(c, len, r2, phi, phiR, phi2);
        const F8 mu(c.mu);
        if (withW) r.W = D8(double(c.mu)) * ToDouble(phi);
        r.q = (mu * phiR) * u;
        r.alpha = -(mu * r.fD * phiR);
        if (c.gammaTerm) {
            r.uHat = (F8(1.0f) / (len + F8(1.1754944e-38f))) * u;
            r.gamma = (len > F8(1e-11f)) & (mu * r.fD * (phiR - phi2));
        }
    }
    if (c.viscous) {
        const F8 cv(c.cvDt);
        if (withW) {
            const D8 rd = ToDouble(len);
            r.W = r.W + D8(0.5 * double(c.cvDt)) * (rd * rd);
        }
        r.q = r.q + cv * u;
        r.alpha = r.alpha - cv * r.fD;
    }
    if (c.damping) {
        const F8 cnDt(c.cnDt);
        if (withW) {
            const D8 dd = ToDouble(delta);
            r.W = r.W + D8(0.5 * double(c.cnDt)) * (dd * dd);
        }
        r.q = r.q + (cnDt * delta) * r.m;
        r.beta = -(cnDt * r.fD);
    }
    return r;
}

// the alignment test's mask, the fade factor of the dissipation normal force and the penalty's
// share (PenaltyAlignmentShare, lane by lane)
[[gnu::always_inline]] inline void Alignment(const Call& c, const V8& N, const V8& cn, F8& active, F8& fade,
                                             F8& share) {
    const F8 zero(0.0f), one(1.0f), all = zero == zero;
    if (!c.hasColl) {
        active = c.allActive ? all : zero;
        fade = share = one;
        return;
    }
    const F8 a = Dot(N, cn);
    const F8 maxAlign(c.maxAlign);
    active = a <= maxAlign;
    fade = (c.fadeOn ? (maxAlign - a) / F8(c.maxAlign + 1.0f) : one) & active;
    if (c.easeWidth > 0) {
        const F8 u = Min((maxAlign - a) * F8(1.0f / c.easeWidth), one);
        share = ((u * u) * Fnma(F8(2.0f), u, F8(3.0f))) & active;
    } else {
        share = one & active;
    }
}

// One batch's inputs: the distances, the penalty normals, the tests' normals, the colliding
// normals, and the alignment's mask, fade and share; inlined, so they stay in registers.
template <int B>
[[gnu::always_inline]] inline void LoadBatch(const Call& c, int i, F8& d, V8& n, V8& N, V8& cn, F8& active, F8& fade,
                                             F8& share) {
    d = LoadLanes<B>(c.d + i);
    n = LoadV<B>(c.n + i);
    N = c.explicitN ? LoadV<B>(c.N + i) : n;
    cn = c.hasColl ? LoadV<B>(c.c + i) : V8{};
    Alignment(c, N, cn, active, fade, share);
}

// The dissipation of the first B contacts from i for target G, without the penalty response: the
// current normal force is formed only where implicitFD has the dissipation read it. N: the tests'
// normals.
template <int B, int32_t G>
[[gnu::always_inline]] inline Dissipation DissipateAlone(const Call& c, int i, V8& N) {
    F8 d, active, fade, share;
    V8 n, cn;
    LoadBatch<B>(c, i, d, n, N, cn, active, fade, share);
    F8 fn(0.0f);
    if (c.implicitFD) {
        const Smoothing S = Smooth(F8(c.t) - d, c.h, active);
        fn = share * (F8(c.k) * S.g * S.g1);
    }
    return Dissipate<B, G>(c, i, d, n, N, cn, active, fade, fn);
}

// alpha (I - m m^T) + beta m m^T + gamma u^ u^T, scaled by `sign`
void AddDissipationDerivative(const Call& c, const Dissipation& D, F8 sign, M8& M) {
    const F8 alpha = sign * D.alpha, gamma = sign * D.gamma, ba = sign * (D.beta - D.alpha);
    // the term is symmetric: six entries, each added at (j, l) and (l, j)
    for (int j = 0; j < 3; ++j) {
        const F8 mj = Component(D.m, j), uj = Component(D.uHat, j);
        for (int l = j; l < 3; ++l) {
            // the dissipation term first: alpha - alpha m_j^2 cancels exactly where m is an axis
            F8 v = j == l ? Fma(ba * mj, Component(D.m, l), alpha) : (ba * mj) * Component(D.m, l);
            if (c.gammaTerm) v = Fma(gamma * uj, Component(D.uHat, l), v);
            M.m[j][l] = M.m[j][l] + v;
            if (l != j) M.m[l][j] = M.m[l][j] + v;
        }
    }
}

// target 0: penalty plus dissipation, with respect to the current positions
template <int B>
void BatchCurrent(const Call& c, int i) {
    F8 d, active, fade, share;
    V8 n, N, cn;
    LoadBatch<B>(c, i, d, n, N, cn, active, fade, share);
    const F8 k(c.k);
    const Smoothing S = Smooth(F8(c.t) - d, c.h, active);
    // E_n = s k g^2 / 2, f_n = s k g g', M = -s k (g'^2 + g g'') n n^T, s the alignment's share
    const F8 fn = share * (k * S.g * S.g1);
    V8 F = fn * n;
    M8 M;
    const F8 kn = -(share * (k * Fma(S.g, S.g2, S.g1 * S.g1)));
    for (int j = 0; j < 3; ++j)
        for (int l = j; l < 3; ++l) M.m[j][l] = M.m[l][j] = (kn * Component(n, j)) * Component(n, l);
    D8 E(0.0);
    if (c.energy) {
        const D8 g = ToDouble(S.g);
        E = ToDouble(share) * ((g * g) * D8(0.5 * double(c.k)));
    }
    if (c.dissipation) {
        const Dissipation Dis = Dissipate<B, 0>(c, i, d, n, N, cn, active, fade, fn);
        F = F - Dis.fD * Dis.q;
        if (c.dforce) AddDissipationDerivative(c, Dis, F8(1.0f), M);
        if (c.energy) E = E + ToDouble(Dis.fD) * Dis.W;
    }
    if (c.energy) StoreEnergy<B>(E, c.E + i);
    if (c.force) StoreV<B>(F, c.F + i);
    if (c.dforce) StoreRows<B>(M, c.M + i);
}

// target 1: the dissipation's dependence on the reference positions
template <int B>
void BatchReference(const Call& c, int i) {
    M8 M{};
    if (!c.dissipation) {
        if (c.energy) StoreEnergy<B>(D8(0.0), c.E + i);
        if (c.force) StoreV<B>(V8{}, c.F + i);
        if (c.dforce) StoreRows<B>(M, c.M + i);
        return;
    }
    V8 N;
    const Dissipation Dis = DissipateAlone<B, 1>(c, i, N);
    // E_1 = f_D W, F_1 = f_D q + f_D' W N, M_1 = f_D' q N^T - (alpha (I - m m^T) + beta m m^T + gamma u^ u^T)
    if (c.energy) StoreEnergy<B>(ToDouble(Dis.fD) * Dis.W, c.E + i);
    if (c.force) {
        const F8 slope = Dis.fD1 * ToFloat(Dis.W);
        StoreV<B>(Dis.fD * Dis.q + slope * N, c.F + i);
    }
    if (c.dforce) {
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l) M.m[j][l] = (Dis.fD1 * Component(Dis.q, j)) * Component(N, l);
        AddDissipationDerivative(c, Dis, F8(-1.0f), M);
        StoreRows<B>(M, c.M + i);
    }
}

template <int32_t G, int B>
void Batch(const Call& c, int i) {
    if constexpr (G == 0) BatchCurrent<B>(c, i);
    else BatchReference<B>(c, i);
}

// f(std::integral_constant<int, b>) for a batch of b contacts, 1 to 8
template <typename F>
void WithBatchSize(int b, F&& f) {
    switch (b) {
        case 1: return f(std::integral_constant<int, 1>{});
        case 2: return f(std::integral_constant<int, 2>{});
        case 3: return f(std::integral_constant<int, 3>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 5: return f(std::integral_constant<int, 5>{});
        case 6: return f(std::integral_constant<int, 6>{});
        case 7: return f(std::integral_constant<int, 7>{});
        case 8: return f(std::integral_constant<int, 8>{});
        default: TAVIK_CHECK(false, "Unsupported batch size (%d).", b);
    }
}

template <int32_t G>
void RunBatch(const Call& c, int i, int b) {
    WithBatchSize(b, [&](auto B) { Batch<G, decltype(B)::value>(c, i); });
}

// a failed entry check: reported, and the call goes on when the handler lets it
void Expect(bool holds, const char* expression) {
    if (!holds && OnAssertionFailure(__FILE__, __LINE__, expression)) __builtin_trap();
}

// whether each array the call reads holds an entry for every contact below `end`; target 1
// without dissipation reads none but the weights
bool InputsCover(const ContactDetectionResult& q, const Call& c, bool readsContacts, int end) {
    const auto covers = [end](const auto& a) { return isize(a) >= end; };
    if (!q.weights.empty() && !covers(q.weights)) return false;
    if (!readsContacts) return true;
    bool ok = covers(q.sdfInfo.distances) && covers(q.sdfInfo.gradients);
    if (c.explicitN) ok = ok && covers(q.referenceSdfInfo.gradients);
    if (c.hasColl) ok = ok && covers(q.collidingNormals);
    if (c.dissipation) ok = ok && covers(q.positions) && covers(q.referencePositions);
    if (c.dissipation && c.explicitN && !c.implicitFD) ok = ok && covers(q.referenceSdfInfo.distances);
    return ok;
}

Call MakeCall(const ContactDetectionResult& q, const ContactParams& params, const ContactEvalConfig& config, float dt) {
    Call c;
    c.k = params.penaltyCoefficient;
    c.h = params.penaltySmoothingHalfDistance;
    c.t = params.penaltyThresholdDefault + (config.usePenaltyExtraPadding ? params.penaltyThresholdExtraPadding : 0.0f);
    c.maxAlign = params.maxAlignmentNormals;
    if (c.maxAlign < 1) c.easeWidth = std::min(kPenaltyAlignmentEase, c.maxAlign + 1);
    if (!(c.easeWidth > 0)) c.easeWidth = 0;
    c.hasColl = config.hasCollidingNormals;
    c.fadeOn = config.fadeFriction && params.maxAlignmentNormals > -1.0f;
    c.allActive = params.maxAlignmentNormals >= -1.0f;
    c.explicitN = config.explicitNormals;
    c.unitN = q.unitGradients;
    c.mFromColliding = config.hasCollidingNormals && !params.frictionWithColliderNormal;
    c.implicitFD = config.implicitNormalForceForDissipation;
    c.model = config.frictionModel;
    c.mu = params.coulombFrictionCoefficient;
    c.coulomb = c.mu > 0 && (c.model == CoulombFrictionModel::C1Regularized || c.model == CoulombFrictionModel::CinfRegularized);
    c.viscous = params.viscousFrictionCoefficient > 0;
    c.damping = params.normalViscousDampingCoefficient > 0;
    c.dissipation = params.coulombFrictionCoefficient > 0 || c.viscous || c.damping;
    c.cvDt = params.viscousFrictionCoefficient / dt;
    c.cnDt = params.normalViscousDampingCoefficient / dt;
    c.eps = params.frictionFalloffVel * dt;
    c.d = q.sdfInfo.distances.data();
    c.n = q.sdfInfo.gradients.data();
    c.N = c.explicitN ? q.referenceSdfInfo.gradients.data() : c.n;
    c.c = q.collidingNormals.data();
    c.p = q.positions.data();
    c.pr = q.referencePositions.data();
    c.dRef = q.referenceSdfInfo.distances.data();
    return c;
}

// results of [begin, end) times weights[i]
void ApplyWeights(const DynamicArray<float>& weights, int begin, int end, const Call& c) {
    for (int i = begin; i < end; ++i) {
        const float w = weights[size_t(i)];
        if (c.energy) c.E[i] *= double(w);
        if (c.force)
            for (float& f : c.F[i]) f *= w;
        if (c.dforce)
            for (Simd<float, 4>& row : c.M[i]) row = row * Simd<float, 4>(w);
    }
}

}  // namespace
}  // namespace response_lanes

template <int32_t GradTarget>
void ComputeCollisionResponseRange(Interval<int> range, const ContactDetectionResult& contactQuery,
                                   const ContactParams& params, const ContactEvalConfig& config, float dt, bool assemEnergy,
                                   bool assemForce, bool assemDForce, CollisionResponseResult& outResponse) {
    static_assert(GradTarget == 0 || GradTarget == 1, "contact response exists for gradient targets 0 and 1");
    using namespace response_lanes;
    Expect(!assemEnergy || (isize(outResponse.energy) == isize(contactQuery.sampleIndices)),
           "!assemEnergy || (outResponse.energy.size() == isize(contactQuery.sampleIndices))");
    Expect(!assemForce || (isize(outResponse.force) == isize(contactQuery.sampleIndices)),
           "!assemForce || (outResponse.force.size() == isize(contactQuery.sampleIndices))");
    Expect(!assemDForce || (isize(outResponse.dforce) == isize(contactQuery.sampleIndices)),
           "!assemDForce || (outResponse.dforce.size() == isize(contactQuery.sampleIndices))");
    if (range.begin >= range.end) return;
    Call c = MakeCall(contactQuery, params, config, dt);
    c.energy = assemEnergy;
    c.force = assemForce;
    c.dforce = assemDForce;
    c.gammaTerm = c.coulomb && assemDForce && !config.fittedFrictionHessian;
    c.E = outResponse.energy.data();
    c.F = outResponse.force.data();
    c.M = outResponse.dforce.data();
    // a range past the contacts or the result arrays, or inputs shorter than the range, would
    // read or write outside the arrays: reported, and nothing is computed
    int limit = isize(contactQuery.sampleIndices);
    if (assemEnergy) limit = std::min(limit, isize(outResponse.energy));
    if (assemForce) limit = std::min(limit, isize(outResponse.force));
    if (assemDForce) limit = std::min(limit, isize(outResponse.dforce));
    const bool readsContacts = GradTarget == 0 || c.dissipation;
    const bool rangeOk = range.begin >= 0 && range.end <= limit && InputsCover(contactQuery, c, readsContacts, range.end);
    TAVIK_CHECK(rangeOk, "Contact range [%d, %d) outside the contacts or their inputs.", range.begin, range.end);
    if (!rangeOk) return;
    for (int i = range.begin; i < range.end; i += 8) RunBatch<GradTarget>(c, i, std::min(8, range.end - i));
    if (!contactQuery.weights.empty()) ApplyWeights(contactQuery.weights, range.begin, range.end, c);
}

void PenaltyNormalStiffness(Interval<int> range, const ContactDetectionResult& q, const ContactParams& params,
                            const ContactEvalConfig& config, float* stiffness) {
    using namespace response_lanes;
    int n = std::min(isize(q.sampleIndices), isize(q.sdfInfo.distances));
    if (!q.weights.empty()) n = std::min(n, isize(q.weights));
    const float t = params.penaltyThresholdDefault + (config.usePenaltyExtraPadding ? params.penaltyThresholdExtraPadding : 0.0f);
    const F8 all = F8(0.0f) == F8(0.0f);
    for (int i = std::max(range.begin, 0); i < std::min(range.end, n); i += 8) {
        const int lanes = std::min(8, std::min(range.end, n) - i);
        const F8 d = F8::LoadFirst(q.sdfInfo.distances.data() + i, lanes);
        // every contact counted active: the alignment test only ever removes stiffness
        const Smoothing S = Smooth(F8(t) - d, params.penaltySmoothingHalfDistance, all);
        F8 k = F8(params.penaltyCoefficient) * Fma(S.g, S.g2, S.g1 * S.g1);
        if (!q.weights.empty()) k = k * F8::LoadFirst(q.weights.data() + i, lanes);
        k.StoreFirst(stiffness + i, lanes);
    }
}

namespace response_lanes {
namespace {

// -alpha of the first B contacts from i: the friction's part of the dissipation, with the fade and
// the lagged normal force the response gives it
template <int B>
void TangentBatch(const Call& c, int i, float* out) {
    V8 N;
    const Dissipation D = DissipateAlone<B, 0>(c, i, N);
    (F8(0.0f) - D.alpha).StoreFirst(out + i, B);
}

}  // namespace
}  // namespace response_lanes

void FrictionTangentStiffness(Interval<int> range, const ContactDetectionResult& q, const ContactParams& params,
                              const ContactEvalConfig& config, float dt, float* stiffness) {
    using namespace response_lanes;
    const int begin = std::max(range.begin, 0), end = std::min(range.end, isize(q.sampleIndices));
    if (begin >= end) return;
    Call c = MakeCall(q, params, config, dt);
    if (!(c.coulomb || c.viscous) || !(dt > 0) || !InputsCover(q, c, true, end)) {
        std::fill(stiffness + begin, stiffness + end, 0.0f);
        return;
    }
    for (int i = begin; i < end; i += 8)
        WithBatchSize(std::min(8, end - i), [&](auto B) { TangentBatch<decltype(B)::value>(c, i, stiffness); });
    if (!q.weights.empty())
        for (int i = begin; i < end; ++i) stiffness[i] *= q.weights[size_t(i)];
}

template void ComputeCollisionResponseRange<0>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                               const ContactEvalConfig&, float, bool, bool, bool, CollisionResponseResult&);
template void ComputeCollisionResponseRange<1>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                               const ContactEvalConfig&, float, bool, bool, bool, CollisionResponseResult&);

}  // namespace tavik
