// Kernels computed in four-float lanes against their entry-by-entry scalar forms bit for bit: the
// stage-end translation, the shift of a frame by its rotated centre and the rotated tensor R A Rᵀ
// (the stage-end turn, read in double, against a double reference), on
// random poses and the special ones (identity, half turns and near half turns, zero and huge
// motions and inertias, a tiny step).
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_step.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavik_rigid_lane_forms_test {

using namespace tavik;
using V4 = Simd<float, 4>;

// the stage-end translation entry by entry: vcom = (t - t0)/h + lost/h
V4 ScalarStageEndVcom(float h, const TransformRT& x0, const TransformRT& x, const NdArray<float, 3>& lost) {
    return V4::Set((x.translation[0] - x0.translation[0]) / h + lost[0] / h,
                   (x.translation[1] - x0.translation[1]) / h + lost[1] / h,
                   (x.translation[2] - x0.translation[2]) / h + lost[2] / h, 0.0f);
}

using Mat = std::array<std::array<double, 3>, 3>;

// R(q) of the quaternion normalised in double
Mat RotationOf(const Quaternion& q) {
    const double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    const double x = q.x / n, y = q.y / n, z = q.z / n, w = q.w / n;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// the rotation by the rotation vector l (Rodrigues)
Mat RotationBy(const NdArray<float, 3>& l) {
    const double t = std::sqrt(double(l[0]) * l[0] + double(l[1]) * l[1] + double(l[2]) * l[2]);
    Mat r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (t == 0) return r;
    const double k[3] = {l[0] / t, l[1] / t, l[2] / t}, s = std::sin(t), c = 1 - std::cos(t);
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double kk = 0;
            for (int m = 0; m < 3; ++m) kk += K[i][m] * K[m][j];
            r[i][j] += s * K[i][j] + c * kk;
        }
    return r;
}

Mat Times(const Mat& a, const Mat& b, bool transposeB) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * (transposeB ? b[j][k] : b[k][j]);
    return r;
}

// omega = ax(m)/h and S = (I - (m + m^T)/2)/h of m = R(lost) R R0^T, in double from rotation matrices
struct TurnReference {
    double omega[3], s[6];  // S: xx, yy, zz, xy, xz, yz
};

TurnReference ReferenceTurn(double h, const TransformRT& x0, const TransformRT& x, const NdArray<float, 3>& lost) {
    const Mat m = Times(RotationBy(lost), Times(RotationOf(x.rotation), RotationOf(x0.rotation), true), false);
    return {{0.5 * (m[2][1] - m[1][2]) / h, 0.5 * (m[0][2] - m[2][0]) / h, 0.5 * (m[1][0] - m[0][1]) / h},
            {(1 - m[0][0]) / h, (1 - m[1][1]) / h, (1 - m[2][2]) / h, -0.5 * (m[0][1] + m[1][0]) / h,
             -0.5 * (m[0][2] + m[2][0]) / h, -0.5 * (m[1][2] + m[2][1]) / h}};
}

bool SameBits(V4 a, V4 b) {
    alignas(16) float x[4], y[4];
    a.Store(x);
    b.Store(y);
    return std::memcmp(x, y, sizeof(x)) == 0;
}

// the seven floats of a transform, bit for bit (its padding after the translation is no one's)
bool SameBits(const TransformRT& a, const TransformRT& b) {
    const float x[7] = {a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w,
                        a.translation[0], a.translation[1], a.translation[2]};
    const float y[7] = {b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w,
                        b.translation[0], b.translation[1], b.translation[2]};
    return std::memcmp(x, y, sizeof(x)) == 0;
}

Quaternion Unit(float x, float y, float z, float w) {
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    return {x / n, y / n, z / n, w / n};
}

// the special rotations, then random unit quaternions
std::vector<Quaternion> Rotations() {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Quaternion> out = {
        {0, 0, 0, 1},
        {0, 0, 0, -1},
        {1, 0, 0, 0},
        {0, 1, 0, 0},
        {0, 0, 1, 0},
        Unit(0.6f, -0.8f, 0, 1e-4f),
        Unit(0, 0, 1, 1e-7f),
        Unit(1e-7f, 0, 0, 1),
        Unit(-0.3f, 0.5f, 0.2f, -1e-3f),
    };
    for (int k = 0; k < 200; ++k) out.push_back(Unit(u(rng), u(rng), u(rng), u(rng)));
    return out;
}

std::vector<NdArray<float, 3>> Translations() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<NdArray<float, 3>> out = {{0, 0, 0}, {1e30f, -1e30f, 3e38f}, {-0.0f, 0.0f, -0.0f}, {1e-30f, 0, 0}};
    for (int k = 0; k < 20; ++k) out.push_back({u(rng), u(rng), u(rng)});
    return out;
}

// vcom bit for bit as its entry-by-entry form; omega and vsym, taken from the quaternions in double,
// within a float unit of a double reference from the rotation matrices (and 1e-15 / h for the
// reference's own cancellation), what the move's rounding lost put back on both
TEST(RigidLaneForms, StageEndVelocityMatchesItsForms) {
    const std::vector<Quaternion> rotations = Rotations();
    const std::vector<NdArray<float, 3>> translations = Translations();
    const NdArray<float, 3> none{}, lostMove{3e-7f, -1e-9f, 0}, lostTurn{2e-7f, 0, -5e-8f};
    int cases = 0;
    for (const float h : {0.01f, 1e-7f, 3.0f}) {
        for (size_t a = 0; a < rotations.size(); ++a) {
            const size_t b = (a * 7 + 3) % rotations.size();
            const TransformRT x0{rotations[a], translations[a % translations.size()]};
            // the same rotation (no turn) for the special ones, another one after
            const TransformRT x{a < 12 ? rotations[a] : rotations[b], translations[(a + 1) % translations.size()]};
            const bool lost = a % 2 == 1;
            CTimeIntegratorState state;
            state.stageStepSize = h;
            CRigidState<TimeStep::StageStart> start;
            start.value = x0;
            CRigidState<TimeStep::Current> current;
            current.value = x;
            CRigidVel<TimeStep::Current> out;
            out.value.isVSymDirty = true;
            CRigidRoundedMove rounded;
            if (lost) rounded = {lostMove, lostTurn};
            rigid::ComputeVelocityAtStageEnd(state, start, current, out, rounded);
            EXPECT_TRUE(SameBits(out.value.vcom, ScalarStageEndVcom(h, x0, x, lost ? lostMove : none)))
                << a << " h " << h;
            const TurnReference reference = ReferenceTurn(h, x0, x, lost ? lostTurn : none);
            const double slack = 1e-15 / double(h);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(out.value.omega[i], reference.omega[i], std::abs(reference.omega[i]) * 1.2e-7 + slack)
                    << a << " h " << h << " omega " << i;
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(out.value.vsym[i / 3][i % 3], reference.s[i], std::abs(reference.s[i]) * 1.2e-7 + slack)
                    << a << " h " << h << " vsym " << i;
            EXPECT_EQ(out.value.omega[3], 0.0f);
            EXPECT_FALSE(out.value.isVSymDirty);
            ++cases;
        }
    }
    EXPECT_GT(cases, 600);
}

// the root frame t - R(q) c of a centre-of-mass pose (q, t), and back, entry by entry as Rotate rounds it
TEST(RigidLaneForms, FrameShiftByTheRotatedCentreMatchesItsScalarFormBitForBit) {
    const std::vector<Quaternion> rotations = Rotations();
    const std::vector<NdArray<float, 3>> translations = Translations();
    for (size_t a = 0; a < rotations.size(); ++a) {
        const NdArray<float, 3> c = translations[(a + 5) % translations.size()];
        CRigidBodyInertia inertia;
        // lane 3 is not part of the centre
        inertia.centerOfMass = V4::Set(c[0], c[1], c[2], 123.0f);
        CRigidState<TimeStep::Current> state;
        state.value = {rotations[a], translations[a % translations.size()]};
        CRootTransform root;
        rigid::ComputeRootTransformCurrent(inertia, state, root);
        const NdArray<float, 3> offset = Rotate(state.value.rotation, c);
        TransformRT expected = state.value;
        for (int i = 0; i < 3; ++i) expected.translation[i] += -1.0f * offset[i];
        EXPECT_TRUE(SameBits(root.worldFromLocal, expected)) << a;

        CRigidState<TimeStep::Current> back;
        rigid::SetRootTransform(root.worldFromLocal, inertia, root, back);
        TransformRT shifted = root.worldFromLocal;
        const NdArray<float, 3> again = Rotate(shifted.rotation, c);
        for (int i = 0; i < 3; ++i) shifted.translation[i] += 1.0f * again[i];
        EXPECT_TRUE(SameBits(back.value, shifted)) << a;
    }
}

// R A Rᵀ by rows against the entry by entry form: R(q) as Rotate makes its columns, each entry the
// sum ((0 + p_0) + p_1) + p_2 of its products, for R A and then (R A) Rᵀ; lane 3 zero
TEST(RigidLaneForms, RotatedTensorMatchesItsScalarFormBitForBit) {
    const std::vector<Quaternion> rotations = Rotations();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    const auto symmetric = [](float xx, float yy, float zz, float xy, float xz, float yz) {
        NdArray<float, 3, 3> A;
        A[0][0] = xx, A[1][1] = yy, A[2][2] = zz;
        A[0][1] = A[1][0] = xy, A[0][2] = A[2][0] = xz, A[1][2] = A[2][1] = yz;
        return A;
    };
    // a diagonal inertia, a full one, zero, a huge one and -0 entries, then random ones
    std::vector<NdArray<float, 3, 3>> tensors = {
        symmetric(1, 2, 3, 0, 0, 0),          symmetric(2, 3, 4, 0.1f, -0.3f, 0.2f),
        symmetric(0, 0, 0, 0, 0, 0),          symmetric(1e30f, 3e30f, 1e-30f, 1e29f, 0, 0),
        symmetric(-0.0f, -0.0f, 1, 0, -0.0f, 0),
    };
    while (tensors.size() < rotations.size())
        tensors.push_back(symmetric(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)));
    for (size_t k = 0; k < rotations.size(); ++k) {
        const NdArray<float, 3, 3>& A = tensors[k];
        NdArray<V4, 3> rows;
        // lane 3 of the rows is no entry of A
        for (int i = 0; i < 3; ++i) rows[i] = V4::Set(A[i][0], A[i][1], A[i][2], 7.0f);
        const NdArray<V4, 3> out = RotateTensorRows(rotations[k], rows);
        const NdArray<float, 3, 3> r = QuaternionToMatrix(rotations[k]);
        float RA[3][3];
        for (int i = 0; i < 3; ++i)
            for (int l = 0; l < 3; ++l) RA[i][l] = ((0.0f + r[i][0] * A[0][l]) + r[i][1] * A[1][l]) + r[i][2] * A[2][l];
        for (int i = 0; i < 3; ++i) {
            const V4 expected = V4::Set(((0.0f + RA[i][0] * r[0][0]) + RA[i][1] * r[0][1]) + RA[i][2] * r[0][2],
                                        ((0.0f + RA[i][0] * r[1][0]) + RA[i][1] * r[1][1]) + RA[i][2] * r[1][2],
                                        ((0.0f + RA[i][0] * r[2][0]) + RA[i][1] * r[2][1]) + RA[i][2] * r[2][2], 0.0f);
            EXPECT_TRUE(SameBits(out[i], expected)) << k << " row " << i;
        }
    }
}

}  // namespace tavik_rigid_lane_forms_test
