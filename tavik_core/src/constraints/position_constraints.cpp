/*
 * Evaluates constraints that hold points together in world space, giving the difference of two
 * positions and its derivatives. Outputs are optional: a null pointer skips that part. A
 * deformable node lives in the coordinates of its root and takes three columns, while a rigid body
 * takes six, translation first and then a world-frame rotation increment. The second point of a
 * pair enters with a minus sign in both value and Jacobian. The prismatic joint differs: it works
 * in joint coordinates and limits travel along one axis.
 */
#include <tavik_core/constraints/position_constraints.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik {

namespace position_constraints_detail {

// [I | −[R p]×] at column col: the point R p + t of a body under its translation and left rotation
// increment
template <int N>
void SetRigidPointBlock(ConstraintJacobian<N>& J, int col, const mat3::Vec3& Rp, float sign) {
    // A left increment w moves the rotated point by w × Rp, which equals -[Rp]× w, hence the
    // opposite sign on the second block. For Rp = (1, 0, 0) and w about z, the point moves along
    // +y. Rp must be the rotated offset without the translation.
    constraint_detail::SetBlock(J, col, mat3::Identity3(), sign);
    constraint_detail::SetBlock(J, col + 3, mat3::Skew(Rp), -sign);
}

}  // namespace position_constraints_detail

void EvalDeformableNodeFixedConstraint(const TransformRT& root, const NdArray<float, 3>& node,
                                       const NdArray<float, 3>& target, ConstraintValue* r,
                                       ConstraintJacobian<3>* dNode, ConstraintJacobian<3>* dTarget) {
    if (r) constraint_detail::SetValue(*r, mat3::Sub(TransformPoint(root, node), target));
    // The node is given in root coordinates, so a step in it reaches the world through the root
    // rotation alone. The root's own motion gets no columns.
    if (dNode) constraint_detail::SetBlock(*dNode, 0, QuaternionToMatrix(root.rotation));
    if (dTarget) constraint_detail::SetBlock(*dTarget, 0, mat3::Identity3(), -1.0f);
}

void EvalDeformableNodeToDeformableNodeConstraint(const TransformRT& rootA, const TransformRT& rootB,
                                                  const NdArray<float, 3>& nodeA, const NdArray<float, 3>& nodeB,
                                                  ConstraintValue* r, ConstraintJacobian<6>* J) {
    if (r) constraint_detail::SetValue(*r, mat3::Sub(TransformPoint(rootA, nodeA), TransformPoint(rootB, nodeB)));
    if (J) {
        // Columns 0 to 2 belong to nodeA and 3 to 5 to nodeB. Each node uses its own root
        // rotation, as the two roots may differ.
        constraint_detail::SetBlock(*J, 0, QuaternionToMatrix(rootA.rotation));
        constraint_detail::SetBlock(*J, 3, QuaternionToMatrix(rootB.rotation), -1.0f);
    }
}

void EvalDeformableNodeToRigidConstraint(const TransformRT& body, const TransformRT& root,
                                         const NdArray<float, 3>& node, const NdArray<float, 3>& local,
                                         ConstraintValue* r, ConstraintJacobian<9>* J) {
    // The rotated offset serves both the residual and the lever arm of the rotation columns, so
    // the two stay consistent.
    const mat3::Vec3 Rp = Rotate(body.rotation, local);
    if (r) {
        const mat3::Vec3 p{Rp[0] + body.translation[0], Rp[1] + body.translation[1], Rp[2] + body.translation[2]};
        constraint_detail::SetValue(*r, mat3::Sub(p, TransformPoint(root, node)));
    }
    if (J) {
        position_constraints_detail::SetRigidPointBlock(*J, 0, Rp, 1.0f);
        // The node follows the six body columns and is the subtracted point, hence the minus sign.
        constraint_detail::SetBlock(*J, 6, QuaternionToMatrix(root.rotation), -1.0f);
    }
}

void EvalRigidPositionFixedConstraint(const TransformRT& body, const NdArray<float, 3>& local,
                                      const NdArray<float, 3>& target, ConstraintValue* r,
                                      ConstraintJacobian<6>* dBody, ConstraintJacobian<3>* dTarget) {
    const mat3::Vec3 Rp = Rotate(body.rotation, local);
    if (r) {
        const mat3::Vec3 p{Rp[0] + body.translation[0], Rp[1] + body.translation[1], Rp[2] + body.translation[2]};
        constraint_detail::SetValue(*r, mat3::Sub(p, target));
    }
    if (dBody) position_constraints_detail::SetRigidPointBlock(*dBody, 0, Rp, 1.0f);
    if (dTarget) constraint_detail::SetBlock(*dTarget, 0, mat3::Identity3(), -1.0f);
}

// The same local point is carried by both transforms, so the residual vanishes when the two images
// coincide. Relative rotation about that point stays free.
void EvalRigidPositionToRigidTargetConstraint(const TransformRT& body, const TransformRT& target,
                                              const NdArray<float, 3>& local, ConstraintValue* r,
                                              ConstraintJacobian<6>* dBody, ConstraintJacobian<6>* dTarget) {
    const mat3::Vec3 Rb = Rotate(body.rotation, local);
    const mat3::Vec3 Rt = Rotate(target.rotation, local);
    if (r) {
        const mat3::Vec3 pb{Rb[0] + body.translation[0], Rb[1] + body.translation[1], Rb[2] + body.translation[2]};
        const mat3::Vec3 pt{Rt[0] + target.translation[0], Rt[1] + target.translation[1], Rt[2] + target.translation[2]};
        constraint_detail::SetValue(*r, mat3::Sub(pb, pt));
    }
    if (dBody) position_constraints_detail::SetRigidPointBlock(*dBody, 0, Rb, 1.0f);
    if (dTarget) position_constraints_detail::SetRigidPointBlock(*dTarget, 0, Rt, -1.0f);
}

void EvalRigidSphericalJointConstraint(const TransformRT& A, const TransformRT& B, const NdArray<float, 3>& localA,
                                       const NdArray<float, 3>& localB, ConstraintValue* r,
                                       ConstraintJacobian<12>* J) {
    const mat3::Vec3 Ra = Rotate(A.rotation, localA);
    const mat3::Vec3 Rb = Rotate(B.rotation, localB);
    if (r) {
        const mat3::Vec3 pa{Ra[0] + A.translation[0], Ra[1] + A.translation[1], Ra[2] + A.translation[2]};
        const mat3::Vec3 pb{Rb[0] + B.translation[0], Rb[1] + B.translation[1], Rb[2] + B.translation[2]};
        constraint_detail::SetValue(*r, mat3::Sub(pa, pb));
    }
    if (J) {
        // Columns 0 to 5 move A and 6 to 11 move B. Each body has its own lever arm, because the
        // two anchors are given in different local frames.
        position_constraints_detail::SetRigidPointBlock(*J, 0, Ra, 1.0f);
        position_constraints_detail::SetRigidPointBlock(*J, 6, Rb, -1.0f);
    }
}

// Holds the first two joint coordinates of pB at the offset o and bounds the third by the optional
// limits. The return value speaks only of the limit: the first two rows apply even when it is
// false. The joint rotation and o are taken as constants and get no columns.
bool EvalRigidPrismaticJointConstraint(const TransformRT& A, const NdArray<float, 3>& pB, const Quaternion& qJ,
                                       const NdArray<float, 3>& o, std::optional<float> upper,
                                       std::optional<float> lower, ConstraintValue* r, ConstraintJacobian<9>* J) {
    // M = R(q_J) R_Aᵀ takes world directions to joint coordinates
    const mat3::Mat3 M = mat3::Mul(QuaternionToMatrix(qJ), mat3::Transpose(QuaternionToMatrix(A.rotation)));
    const mat3::Vec3 d = mat3::Sub(pB, A.translation);
    const mat3::Vec3 v = mat3::Sub(mat3::Mul(M, d), o);
    const float s = v[2];
    float axial = 0.0f;
    bool active = false;
    // The excess keeps its sign, so one Jacobian row fits both limits. With limits 0 and 0.5, s =
    // 0.7 gives 0.2, s = -0.1 gives -0.1, and s = 0.3 gives 0 and inactive. Sitting exactly on a
    // limit is inactive, and an absent limit leaves that side open.
    if (upper && s > *upper) {
        axial = s - *upper;
        active = true;
    } else if (lower && s < *lower) {
        axial = s - *lower;
        active = true;
    }
    if (r) constraint_detail::SetValue(*r, {v[0], v[1], axial});
    if (J) {
        // v = M d − o: ∂/∂t_A = −M, ∂/∂ω_A = M [d]× (R_Aᵀ ← R_Aᵀ (I − [ω]×)), ∂/∂p_B = M
        constraint_detail::SetBlock(*J, 0, M, -1.0f);
        constraint_detail::SetBlock(*J, 3, mat3::Mul(M, mat3::Skew(d)));
        constraint_detail::SetBlock(*J, 6, M);
        // Must come after the blocks are written, since they fill the axial row too. Within the
        // limits the axial residual is constantly zero, and so is its derivative.
        if (!active)
            for (int j = 0; j < 9; ++j) (*J)(2, j) = 0.0f;
    }
    return active;
}

}  // namespace tavik
