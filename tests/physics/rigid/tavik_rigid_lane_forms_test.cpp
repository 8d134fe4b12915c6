// Kernels computed in four-float lanes against their entry-by-entry scalar forms bit for bit: the
// stage-end velocity, the shift of a frame by its rotated centre and the rotated tensor R A Rᵀ, on
// random poses and the special ones (identity, half turns and near half turns, zero and huge
// motions and inertias, a tiny step).
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_step.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavik_rigid_lane_forms_test {

using namespace tavik;
using V4 = Simd<float, 4>;

// the stage-end velocity entry by entry: vcom = (t - t0)/h; m = R R0^T, ω = ax(m)/h, S = (1 - (m + m^T)/2)/h
RigidBodyVel ScalarStageEnd(float h, const TransformRT& x0, const TransformRT& x) {
    const NdArray<float, 3, 3> r = QuaternionToMatrix(x.rotation), r0 = QuaternionToMatrix(x0.rotation);
    float m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = (r[i][0] * r0[j][0] + r[i][1] * r0[j][1]) + r[i][2] * r0[j][2];
    float s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s[i][j] = ((i == j ? 1.0f : 0.0f) - 0.5f * (m[i][j] + m[j][i])) / h;
    RigidBodyVel v;
    v.vcom = V4::Set((x.translation[0] - x0.translation[0]) / h, (x.translation[1] - x0.translation[1]) / h,
                     (x.translation[2] - x0.translation[2]) / h, 0.0f);
    v.omega = V4::Set(0.5f * (m[2][1] - m[1][2]) / h, 0.5f * (m[0][2] - m[2][0]) / h,
                      0.5f * (m[1][0] - m[0][1]) / h, 0.0f);
    v.vsym[0] = V4::Set(s[0][0], s[1][1], s[2][2], 0.0f);
    v.vsym[1] = V4::Set(s[0][1], s[0][2], s[1][2], 0.0f);
    return v;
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

TEST(RigidLaneForms, StageEndVelocityMatchesItsScalarFormBitForBit) {
    const std::vector<Quaternion> rotations = Rotations();
    const std::vector<NdArray<float, 3>> translations = Translations();
    int cases = 0;
    for (const float h : {0.01f, 1e-7f, 3.0f}) {
        for (size_t a = 0; a < rotations.size(); ++a) {
            const size_t b = (a * 7 + 3) % rotations.size();
            const TransformRT x0{rotations[a], translations[a % translations.size()]};
            // the same rotation (no turn) for the special ones, another one after
            const TransformRT x{a < 12 ? rotations[a] : rotations[b], translations[(a + 1) % translations.size()]};
            CTimeIntegratorState state;
            state.stageStepSize = h;
            CRigidState<TimeStep::StageStart> start;
            start.value = x0;
            CRigidState<TimeStep::Current> current;
            current.value = x;
            CRigidVel<TimeStep::Current> out;
            out.value.isVSymDirty = true;
            rigid::ComputeVelocityAtStageEnd(state, start, current, out);
            const RigidBodyVel expected = ScalarStageEnd(h, x0, x);
            EXPECT_TRUE(SameBits(out.value.vcom, expected.vcom)) << a << " h " << h;
            EXPECT_TRUE(SameBits(out.value.omega, expected.omega)) << a << " h " << h;
            EXPECT_TRUE(SameBits(out.value.vsym[0], expected.vsym[0])) << a << " h " << h;
            EXPECT_TRUE(SameBits(out.value.vsym[1], expected.vsym[1])) << a << " h " << h;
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
