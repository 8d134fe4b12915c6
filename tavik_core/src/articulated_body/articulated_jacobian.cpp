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

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Negated(const Vec3& v) { return {-v[0], -v[1], -v[2]}; }

// Column `col` of link rows `row` .. row+2 set to v.
void SetColumn(JacobianView J, int row, int col, const Vec3& v) {
    for (int k = 0; k < 3; ++k) J(row + k, col) = v[size_t(k)];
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

// The columns of joint i's own DoFs in link i's rows, through the joint's fixed frame F.
void SetOwnColumns(JacobianView J, size_t i, int parent, const Vec3& a, const ArticulatedDofInfo& d,
                   const ArticulatedRestTransform& rest, const TransformRT& root, const TransformRT& jointTransform,
                   Span<const TransformRT> linkTransforms) {
    const int lin = 6 * int(i), ang = lin + 3;
    const Quaternion& qParent = parent < 0 ? root.rotation : linkTransforms[size_t(parent)].rotation;
    const Quaternion qF = Multiply(qParent, rest.parentFromJoint.rotation);
    if (d.numLinear == 3) {
        for (int k = 0; k < 3; ++k) {
            Vec3 e{};
            e[size_t(k)] = 1.0f;
            SetColumn(J, lin, d.offset + k, Rotate(qF, e));
        }
    } else if (d.numLinear == 1) {
        SetColumn(J, lin, d.offset, Rotate(qF, a));
    }
    if (d.numAngular > 0) {
        // r: link origin about the joint centre, in the fixed joint frame; v = w x r = -[r] w
        const Vec3 r = Rotate(jointTransform.rotation, rest.jointFromBone.translation);
        const int o = d.offset + d.numLinear;
        if (d.numAngular == 3) {
            for (int k = 0; k < 3; ++k) {
                Vec3 e{};
                e[size_t(k)] = 1.0f;
                SetColumn(J, ang, o + k, Rotate(qF, e));
                SetColumn(J, lin, o + k, Rotate(qF, Cross(e, r)));
            }
        } else {
            SetColumn(J, ang, o, Rotate(qF, a));
            SetColumn(J, lin, o, Rotate(qF, Negated(Cross(r, a))));
        }
    }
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
    // the view is packed; the rows of no link are zero, and so are those of a link without a
    // parent before it (a parent listed after its child has no rows yet: the child's carried
    // columns are zero), which the pass below does not reach
    if (data != nullptr) {
        std::fill(data + 6 * links * size_t(D), data + size_t(J.Rows()) * size_t(D), 0.0f);
        for (size_t i = 0; i < links; ++i)
            if (parents[i] < 0 || parents[i] >= int(i)) std::fill_n(data + 6 * i * size_t(D), 6 * size_t(D), 0.0f);
    }
    // only the ancestors' DoFs move a link, and ancestors come before it: its parent's rows are zero
    // from the largest DoF end of the joints before it on
    int reach = 0;
    for (size_t i = 0; i < parents.size(); ++i) {
        const int columnsBefore = reach;
        reach = std::max(reach, dofInfos[i].offset + dofInfos[i].numLinear + dofInfos[i].numAngular);
        const ArticulatedJointType type = types[i];
        const int parent = parents[i];
        const int lin = 6 * int(i), ang = lin + 3;
        const ArticulatedDofInfo& d = dofInfos[i];

        if (parent >= 0 && parent < int(i) && i < links && D > 0) {
            // every column of the parent's rows, carried across the lever: v_i = v_p + w x (x_i - x_p),
            // w_i = w_p; the rows are contiguous, and columns that do not move the parent stay 0
            const Vec3& xi = linkTransforms[i].translation;
            const Vec3& xp = linkTransforms[size_t(parent)].translation;
            const float dx = xi[0] - xp[0], dy = xi[1] - xp[1], dz = xi[2] - xp[2];
            const int carried = std::min(D, columnsBefore);
            const float* pv[3];
            const float* pw[3];
            float* cv[3];
            float* cw[3];
            for (int k = 0; k < 3; ++k) {
                pv[k] = data + size_t(6 * parent + k) * size_t(D);
                pw[k] = data + size_t(6 * parent + 3 + k) * size_t(D);
                cv[k] = data + size_t(lin + k) * size_t(D);
                cw[k] = data + size_t(ang + k) * size_t(D);
            }
            // eight columns at a time, each entry's products and sums the ones of a column alone;
            // the columns from `carried` on are set to zero in the same stores
            using V = Simd<float, 8>;
            const V vx(dx), vy(dy), vz(dz), zero(0.0f);
            alignas(32) static constexpr float kLane[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            const V lane = V::Load(kLane);
            for (int c = 0; c < D; c += 8) {
                const int n = std::min(8, D - c);
                const auto store = [&](float* row, V v) {
                    if (n == 8) v.StoreUnaligned(row + c);
                    else v.StoreFirst(row + c, n);
                };
                if (c >= carried) {
                    for (int k = 0; k < 3; ++k) store(cv[k], zero), store(cw[k], zero);
                    continue;
                }
                const int m = std::min(8, carried - c);
                const auto load = [&](const float* row) {
                    return m == 8 ? V::LoadUnaligned(row + c) : V::LoadFirst(row + c, m);
                };
                const V kept = lane < V(float(m));
                const V wx = load(pw[0]), wy = load(pw[1]), wz = load(pw[2]);
                store(cv[0], Select(kept, load(pv[0]) + (wy * vz - wz * vy), zero));
                store(cv[1], Select(kept, load(pv[1]) + (wz * vx - wx * vz), zero));
                store(cv[2], Select(kept, load(pv[2]) + (wx * vy - wy * vx), zero));
                store(cw[0], wx);
                store(cw[1], wy);
                store(cw[2], wz);
            }
        }
        // a Hard joint has no columns of its own, but its link moves with its ancestors above
        if (type != ArticulatedJointType::Hard)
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
