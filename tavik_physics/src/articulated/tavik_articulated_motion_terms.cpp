#include <articulated/tavik_articulated_motion_terms.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik::articulated {

namespace articulated_motion_terms {

using Vec3 = NdArray<float, 3>;
using Mat3 = NdArray<float, 3, 3>;

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Times(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float Dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
Vec3 Apply(const Mat3& m, const Vec3& x) {
    return {Dot({m[0][0], m[0][1], m[0][2]}, x), Dot({m[1][0], m[1][1], m[1][2]}, x),
            Dot({m[2][0], m[2][1], m[2][2]}, x)};
}

// R I Rᵀ
Mat3 InWorld(const Mat3& I, const Quaternion& q) {
    const Mat3 R = QuaternionToMatrix(q);
    Mat3 RI{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) RI[i][j] = (R[i][0] * I[0][j] + R[i][1] * I[1][j]) + R[i][2] * I[2][j];
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = (RI[i][0] * R[j][0] + RI[i][1] * R[j][1]) + RI[i][2] * R[j][2];
    return out;
}

// The rate of change of a twist carried by a frame moving with twist m: ad_m x.
Twist Carried(const Twist& m, const Twist& x) { return {Cross(m.w, x.w), Plus(Cross(m.w, x.v), Cross(m.v, x.w))}; }

void AddScaled(Twist& to, const Twist& x, float s) {
    to.w = Plus(to.w, Times(x.w, s));
    to.v = Plus(to.v, Times(x.v, s));
}

// Column k of link i's rows of J as a twist at the reference point, x the link's centre of mass from
// it. A column is one twist in the rows of every link it moves.
Twist ColumnTwist(const JacobianMatrix& J, int i, int k, const Vec3& x) {
    const Vec3 w{J(6 * i + 3, k), J(6 * i + 4, k), J(6 * i + 5, k)};
    const Vec3 v{J(6 * i, k), J(6 * i + 1, k), J(6 * i + 2, k)};
    return {w, Minus(v, Cross(w, x))};
}

// The links' velocities J v and accelerations at zero joint acceleration d/dt (J v), as twists at
// the reference point. A joint's columns are twists fixed in its parent link, which carries them: d/dt col =
// ad_{V_parent} col; the rotational columns of a Free joint turn about its moving centre, so their
// frame moves with the parent and the joint's own translation.
void LinkMotion(const MotionTermsModel& model, const JacobianMatrix& J, Span<const float> v, MotionTermsScratch& s) {
    for (size_t i = 0; i < model.parents.size(); ++i) {
        const int p = model.parents[i];
        Twist V = p >= 0 ? s.velocities[size_t(p)] : Twist{};
        Twist frame = V;
        Twist A = p >= 0 ? s.accelerations[size_t(p)] : Twist{};
        const ArticulatedDofInfo& d = model.dofInfos[i];
        const Vec3& x = s.centres[i];
        const int linearEnd = d.offset + d.numLinear;
        for (int k = d.offset; k < linearEnd; ++k) {
            const Twist column = ColumnTwist(J, int(i), k, x);
            AddScaled(A, Carried(frame, column), v[size_t(k)]);
            AddScaled(V, column, v[size_t(k)]);
        }
        if (model.jointTypes[i] == ArticulatedJointType::Free) frame.v = V.v;
        for (int k = linearEnd; k < d.offset + d.GetSize(); ++k) {
            const Twist column = ColumnTwist(J, int(i), k, x);
            AddScaled(A, Carried(frame, column), v[size_t(k)]);
            AddScaled(V, column, v[size_t(k)]);
        }
        s.velocities[i] = V;
        s.accelerations[i] = A;
    }
}

}  // namespace articulated_motion_terms

void MotionTermsScratch::Resize(size_t links) {
    centres.resize(links);
    velocities.resize(links);
    accelerations.resize(links);
    composite.resize(links);
    worldInertia.resize(links);
    wrenches.resize(links);
}

void ComputeMotionTerms(const MotionTermsModel& model, Span<const TransformRT> links, const JacobianMatrix& J,
                        Span<const float> v, const NdArray<float, 3>& g, MotionTermsScratch& scratch,
                        Span<float> massMatrix, Span<float> velocityProduct, Span<float> gravityForce) {
    using namespace articulated_motion_terms;
    const size_t L = model.parents.size();
    const size_t n = v.size();
    scratch.Resize(L);
    // moments about the first link's centre, not the world origin, keep far bodies exact
    for (size_t l = 0; l < L; ++l) scratch.centres[l] = Minus(links[l].translation, links[0].translation);

    // the mass matrix: each link's block at its centre, gathered through composite blocks
    for (size_t l = 0; l < L; ++l) {
        const LinkMassProperties& link = model.links[l];
        Block6& C = scratch.composite[l];
        C = {};
        scratch.worldInertia[l] = InWorld(link.inertia, links[l].rotation);
        if (!link.inertial) continue;
        for (int i = 0; i < 3; ++i) {
            C[i][i] = link.mass;
            for (int j = 0; j < 3; ++j) C[3 + i][3 + j] = scratch.worldInertia[l][i][j];
        }
    }
    std::fill(massMatrix.begin(), massMatrix.end(), 0.0f);
    ReduceCompositeBlocks(
        model.parents, links, model.dofInfos, Span<Block6>(scratch.composite.data(), L),
        [&](size_t m) {
            return Span<const int>(model.movingDofs.data() + model.movingOffsets[m],
                                   size_t(model.movingOffsets[m + 1] - model.movingOffsets[m]));
        },
        J.data(), size_t(J.Cols()), massMatrix.data(), n, 1);
    for (size_t j = 0; j < model.jointInertia.size(); ++j) {
        const float m = model.jointInertia[j];
        if (m == 0) continue;  // a NaN inertia counts as set, as in the step
        const ArticulatedDofInfo& d = model.dofInfos[j];
        for (int k = d.offset; k < d.offset + d.GetSize(); ++k) massMatrix[size_t(k) * (n + 1)] += m;
    }

    // each link's inertial and gravity wrenches at the reference point, summed over its subtree
    LinkMotion(model, J, v, scratch);
    for (size_t l = 0; l < L; ++l) {
        const LinkMassProperties& link = model.links[l];
        const Vec3& x = scratch.centres[l];
        const Twist& V = scratch.velocities[l];
        const Twist& A = scratch.accelerations[l];
        Vec3 F{}, N{}, G{}, NG{};
        if (link.inertial) {
            // the centre of mass as a moving point: a = dv_O/dt + α × x + ω × v
            const Vec3 velocity = Plus(V.v, Cross(V.w, x));
            const Vec3 a = Plus(Plus(A.v, Cross(A.w, x)), Cross(V.w, velocity));
            const Mat3& I = scratch.worldInertia[l];
            F = Times(a, link.mass);
            N = Plus(Cross(x, F), Plus(Apply(I, A.w), Cross(V.w, Apply(I, V.w))));
        }
        if (link.gravity) {
            G = Times(g, link.mass);
            NG = Cross(x, G);
        }
        NdArray<float, 12>& W = scratch.wrenches[l];
        for (int i = 0; i < 3; ++i) {
            W[size_t(i)] = F[i];
            W[size_t(3 + i)] = N[i];
            W[size_t(6 + i)] = G[i];
            W[size_t(9 + i)] = NG[i];
        }
    }
    for (size_t l = L; l-- > 0;) {
        const NdArray<float, 12>& W = scratch.wrenches[l];
        const ArticulatedDofInfo& d = model.dofInfos[l];
        const Vec3 F{W[0], W[1], W[2]}, N{W[3], W[4], W[5]}, G{W[6], W[7], W[8]}, NG{W[9], W[10], W[11]};
        for (int k = d.offset; k < d.offset + d.GetSize(); ++k) {
            const Twist column = ColumnTwist(J, int(l), k, scratch.centres[l]);
            velocityProduct[size_t(k)] = Dot(column.w, N) + Dot(column.v, F);
            gravityForce[size_t(k)] = Dot(column.w, NG) + Dot(column.v, G);
        }
        const int p = model.parents[l];
        if (p < 0) continue;
        NdArray<float, 12>& up = scratch.wrenches[size_t(p)];
        for (size_t i = 0; i < 12; ++i) up[i] += W[i];
    }
}

}  // namespace tavik::articulated
