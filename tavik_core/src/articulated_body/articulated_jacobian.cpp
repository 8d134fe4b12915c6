// Velocity Jacobians of articulated bodies and the transports between their coordinates.
#include <tavik_core/articulated_body/articulated_jacobian.h>

#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>

namespace tavik::articulated {

namespace {

using Vec3 = NdArray<float, 3>;

bool HasQuaternion(ArticulatedJointType type) {
    return type == ArticulatedJointType::Free || type == ArticulatedJointType::Spherical;
}

// The rotation vector of a joint read from a DoF vector, in lanes 0 to 2.
Simd<float, 4> RotationVectorOf(const float* dofs, const ArticulatedDofInfo& d) {
    const float* v = dofs + d.offset + d.numLinear;
    return Simd<float, 4>::Set(v[0], v[1], v[2], 0.0f);
}

// g <- R(qNew qOld*)^T g on each rotational triple; the product is not normalised first.
void RotateRotationalEntries(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                             Span<const ArticulatedPoseInfo> poseInfos, const float* newPose, const float* oldPose,
                             float* gradient) {
    for (size_t joint = 0; joint < types.size(); ++joint) {
        if (!HasQuaternion(types[joint])) continue;
        const int q = poseInfos[joint].offset + poseInfos[joint].numLinear;
        const Quaternion qNew{newPose[q], newPose[q + 1], newPose[q + 2], newPose[q + 3]};
        const Quaternion qOld{oldPose[q], oldPose[q + 1], oldPose[q + 2], oldPose[q + 3]};
        const Quaternion r = Multiply(qNew, Conjugate(qOld));
        float* g = gradient + dofInfos[joint].offset + dofInfos[joint].numLinear;
        const Vec3 in{g[0], g[1], g[2]};
        // (R^T g)_j = column j of R dotted with g
        for (int j = 0; j < 3; ++j) {
            Vec3 e{};
            e[size_t(j)] = 1.0f;
            const Vec3 c = Rotate(r, e);
            g[j] = (c[0] * in[0] + c[1] * in[1]) + c[2] * in[2];
        }
    }
}

using V4 = Simd<float, 4>;
using V8 = Simd<float, 8>;

// Lanes 0 to 2 of v to rows `row` .. row+2 of column `col`.
void SetColumn(JacobianView J, int row, int col, V4 v) { v.StoreStrided(&J(row, col), J.Cols(), 3); }

// A column's linear entries (lanes 0 to 2 of v) and angular ones (lanes 4 to 6) to link rows
// `row` .. row+5.
void SetColumn(JacobianView J, int row, int col, V8 v) {
    SetColumn(J, row, col, Low(v));
    SetColumn(J, row + 3, col, High(v));
}

// The columns of joint i's own DoFs in link i's rows, through the joint's fixed frame F; each
// entry rounded as Rotate, Multiply and Cross round it, lane by lane. A rotational column's
// linear and angular entries are rotated together, one in each half of eight lanes.
void SetOwnColumns(JacobianView J, size_t i, int parent, const Vec3& a, const ArticulatedDofInfo& d,
                   const ArticulatedRestTransform& rest, const TransformRT& root, const TransformRT& jointTransform,
                   Span<const TransformRT> linkTransforms) {
    const int lin = 6 * int(i);
    const Quaternion& qParent = parent < 0 ? root.rotation : linkTransforms[size_t(parent)].rotation;
    const V4 qF = MultiplyLanes(V4::LoadUnaligned(&qParent.x), V4::LoadUnaligned(&rest.parentFromJoint.rotation.x));
    const V4 axis = PointLanes(a);
    // e_k, the unit columns of the joint frame
    const V4 e[3] = {V4::Set(1.0f, 0.0f, 0.0f, 0.0f), V4::Set(0.0f, 1.0f, 0.0f, 0.0f), V4::Set(0.0f, 0.0f, 1.0f, 0.0f)};
    if (d.numLinear == 3) {
        for (int k = 0; k < 3; ++k) SetColumn(J, lin, d.offset + k, RotateLanes(qF, e[k]));
    } else if (d.numLinear == 1) {
        SetColumn(J, lin, d.offset, RotateLanes(qF, axis));
    }
    if (d.numAngular > 0) {
        // r: link origin about the joint centre, in the fixed joint frame; v = w x r = -[r] w
        const V4 r = RotateLanes(jointTransform.rotation, TranslationLanes(rest.jointFromBone));
        const V8 qF2 = Combine(qF, qF);
        const int o = d.offset + d.numLinear;
        if (d.numAngular == 3) {
            for (int k = 0; k < 3; ++k)
                SetColumn(J, lin, o + k, RotateLanes(qF2, Combine(detail::Cross4(e[k], r), e[k])));
        } else {
            SetColumn(J, lin, o, RotateLanes(qF2, Combine(-detail::Cross4(r, axis), axis)));
        }
    }
}

// Columns c .. c+7 of link i's six rows from its parent's, v_i = v_p + w x (x_i - x_p) and
// w_i = w_p, for the columns before `carried`; zero from there on. P and C point at the two
// links' first rows, D floats apart. Narrow: the first D < 8 lanes only, each load and store
// touching those D floats alone.
template <bool Narrow>
void CarryColumns(const float* P, float* C, int D, int c, int carried, V8 dx, V8 dy, V8 dz) {
    const auto load = [&](const float* row) {
        if constexpr (Narrow) return V8::LoadFirst(row + c, D);
        else return V8::LoadUnaligned(row + c);
    };
    const auto store = [&](float* row, V8 v) {
        if constexpr (Narrow) v.StoreFirst(row + c, D);
        else v.StoreUnaligned(row + c);
    };
    alignas(32) static constexpr float kLane[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // the columns from `carried` on are zero whatever the parent's rows hold there
    const V8 kept = V8::Load(kLane) < V8(float(carried - c)), zero(0.0f);
    const V8 wx = Select(kept, load(P + 3 * D), zero), wy = Select(kept, load(P + 4 * D), zero),
             wz = Select(kept, load(P + 5 * D), zero);
    store(C, Select(kept, load(P) + (wy * dz - wz * dy), zero));
    store(C + D, Select(kept, load(P + D) + (wz * dx - wx * dz), zero));
    store(C + 2 * D, Select(kept, load(P + 2 * D) + (wx * dy - wy * dx), zero));
    store(C + 3 * D, wx);
    store(C + 4 * D, wy);
    store(C + 5 * D, wz);
}

// Link i's rows carried from its parent's. Past eight columns: zero from the first block of
// eight that holds no carried column on, then the blocks before computed, the last eight
// overlapping the ones before (each entry's products and sums the ones of a column alone, so an
// overlapped column is written twice with the same bits); the zeros go first, as a computed
// block may overlap them.
void CarryRows(const float* P, float* C, int D, int carried, const Vec3& xi, const Vec3& xp) {
    const V8 dx(xi[0] - xp[0]), dy(xi[1] - xp[1]), dz(xi[2] - xp[2]);
    if (D < 8) return CarryColumns<true>(P, C, D, 0, carried, dx, dy, dz);
    const V8 zero(0.0f);
    for (int c = (carried + 7) & ~7; c < D; c += 8)
        for (int k = 0; k < 6; ++k) zero.StoreUnaligned(C + k * D + std::min(c, D - 8));
    for (int c = 0; c < carried; c += 8) CarryColumns<false>(P, C, D, std::min(c, D - 8), carried, dx, dy, dz);
}

}  // namespace

JacobianMatrix CreateJacobianStorage(int rows, int cols) {
    JacobianMatrix J;
    if (int64_t(rows) * int64_t(cols) == 0) return J;
    J.Resize(rows, cols);
    J.SetZero();
    return J;
}

std::vector<std::vector<int>> CreateBonesToReducedDofsMap(Span<const int> parents,
                                                          Span<const ArticulatedDofInfo> dofInfos) {
    std::vector<std::vector<int>> map(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) {
        std::vector<int>& dofs = map[i];
        if (parents[i] >= 0) dofs = map[size_t(parents[i])];
        const ArticulatedDofInfo& d = dofInfos[i];
        for (int k = 0; k < d.numLinear + d.numAngular; ++k) dofs.push_back(d.offset + k);
        std::sort(dofs.begin(), dofs.end());
        dofs.erase(std::unique(dofs.begin(), dofs.end()), dofs.end());
    }
    return map;
}

void Jacobian(Span<const ArticulatedJointType> types, Span<const int> parents, Span<const NdArray<float, 3>> axes,
              Span<const ArticulatedDofInfo> dofInfos, Span<const ArticulatedRestTransform> rest,
              const TransformRT& root, Span<const TransformRT> jointTransforms, Span<const TransformRT> linkTransforms,
              JacobianView outJacobian) {
    JacobianView J = outJacobian;
    const int D = J.Cols();
    const size_t links = std::min(parents.size(), size_t(J.Rows() / 6));
    float* const data = J.data();
    // the view is packed; the rows of no link are zero
    if (data != nullptr) std::fill(data + 6 * links * size_t(D), data + size_t(J.Rows()) * size_t(D), 0.0f);
    // only the ancestors' DoFs move a link, and ancestors come before it: its parent's rows are zero
    // from the largest DoF end of the joints before it on
    int reach = 0;
    // a link past the view's rows has no rows to write
    for (size_t i = 0; i < links; ++i) {
        const int columnsBefore = reach;
        const ArticulatedDofInfo& d = dofInfos[i];
        reach = std::max(reach, d.offset + d.numLinear + d.numAngular);
        const int parent = parents[i];
        float* const C = data + 6 * i * size_t(D);
        if (D > 0) {
            if (parent >= 0 && parent < int(i)) {
                CarryRows(data + 6 * size_t(parent) * size_t(D), C, D, std::min(D, columnsBefore),
                          linkTransforms[i].translation, linkTransforms[size_t(parent)].translation);
            } else {
                // a link without a parent before it (a parent listed after its child has no rows
                // yet): no carried columns
                std::fill_n(C, 6 * size_t(D), 0.0f);
            }
        }
        // a Hard joint has no columns of its own, but its link moves with its ancestors above
        if (types[i] != ArticulatedJointType::Hard)
            SetOwnColumns(J, i, parent, axes[i], d, rest[i], root, jointTransforms[i], linkTransforms);
    }
}

void TransportInputOfLieJacobian(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                 ConstVectorView dofs, JacobianView jacobian) {
    for (size_t joint = 0; joint < types.size(); ++joint) {
        if (!HasQuaternion(types[joint])) continue;
        const int c = dofInfos[joint].offset + dofInfos[joint].numLinear;
        tavik::TransportInputOfLieJacobian(
            RotationVectorOf(dofs.data(), dofInfos[joint]),
            Matrix<float, -1, 3, krylov::Direction::RowMajor, krylov::Ownership::View, -1>(
                jacobian.data() + c, jacobian.Rows(), 3, jacobian.Cols()));
    }
}

void TransportOutputOfLieJacobian(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                  ConstVectorView dofs, JacobianView jacobian) {
    for (size_t joint = 0; joint < types.size(); ++joint) {
        if (!HasQuaternion(types[joint])) continue;
        const int c = dofInfos[joint].offset + dofInfos[joint].numLinear;
        tavik::TransportOutputOfLieJacobian(
            RotationVectorOf(dofs.data(), dofInfos[joint]),
            Matrix<float, 3, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>(
                jacobian.data() + int64_t(c) * jacobian.Cols(), 3, jacobian.Cols()));
    }
}

void ChainArticulatedGradientDNewDOld(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                      Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView newPose,
                                      ConstVectorView oldPose, VectorView gradient) {
    RotateRotationalEntries(types, dofInfos, poseInfos, newPose.data(), oldPose.data(), gradient.data());
}

void ChainArticulatedGradientDDeltaDOld(Span<const ArticulatedJointType> types,
                                        Span<const ArticulatedDofInfo> dofInfos,
                                        Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView newPose,
                                        ConstVectorView oldPose, VectorView gradient) {
    for (int i = 0; i < gradient.Rows(); ++i) gradient(i) = -gradient(i);
    RotateRotationalEntries(types, dofInfos, poseInfos, newPose.data(), oldPose.data(), gradient.data());
}

}  // namespace tavik::articulated
