#pragma once
// Residuals and Jacobians of the positional constraints. Each kernel writes only the outputs it is
// given (a null pointer is neither computed nor written), overwriting every entry; none keeps
// state, allocates or reports errors. Transforms map p to R(q) p + t; a deformable node is given
// in its actor's root frame; rigid blocks are [I | −[R p]×] for a point p attached to the body.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/constraints/constraint_blocks.h>

#include <optional>

namespace tavik {

// r = root(node) − target; node block R_root, target block −I.
void EvalDeformableNodeFixedConstraint(const TransformRT& root, const NdArray<float, 3>& node,
                                       const NdArray<float, 3>& target, ConstraintValue* r,
                                       ConstraintJacobian<3>* dNode, ConstraintJacobian<3>* dTarget);

// r = rootA(nodeA) − rootB(nodeB); J = [R_A | −R_B].
void EvalDeformableNodeToDeformableNodeConstraint(const TransformRT& rootA, const TransformRT& rootB,
                                                  const NdArray<float, 3>& nodeA, const NdArray<float, 3>& nodeB,
                                                  ConstraintValue* r, ConstraintJacobian<6>* J);

// r = body(local) − root(node); J = [I | −[R_body local]× | −R_root] (the body, then the node).
// The node comes third although the first transform is the body's.
void EvalDeformableNodeToRigidConstraint(const TransformRT& body, const TransformRT& root,
                                         const NdArray<float, 3>& node, const NdArray<float, 3>& local,
                                         ConstraintValue* r, ConstraintJacobian<9>* J);

// r = body(local) − target; body block [I | −[R local]×], target block −I.
void EvalRigidPositionFixedConstraint(const TransformRT& body, const NdArray<float, 3>& local,
                                      const NdArray<float, 3>& target, ConstraintValue* r,
                                      ConstraintJacobian<6>* dBody, ConstraintJacobian<3>* dTarget);

// r = body(local) − target(local); body block [I | −[R_body local]×], target [−I | [R_target local]×].
void EvalRigidPositionToRigidTargetConstraint(const TransformRT& body, const TransformRT& target,
                                              const NdArray<float, 3>& local, ConstraintValue* r,
                                              ConstraintJacobian<6>* dBody, ConstraintJacobian<6>* dTarget);

// r = A(localA) − B(localB); J = [I | −[R_A localA]× | −I | [R_B localB]×].
void EvalRigidSphericalJointConstraint(const TransformRT& A, const TransformRT& B, const NdArray<float, 3>& localA,
                                       const NdArray<float, 3>& localB, ConstraintValue* r,
                                       ConstraintJacobian<12>* J);

// Body B's origin pB on the free (third) axis of the joint frame q_J of body A, offset o:
// v = R(q_J) R_Aᵀ (pB − t_A) − o, r = (v.x, v.y, axial excess beyond the upper, else the lower
// limit, else 0). J (A's six DoFs, then B's translation) has row 2 zero while no limit is
// violated. Returns whether a limit is violated (computed also without outputs).
bool EvalRigidPrismaticJointConstraint(const TransformRT& A, const NdArray<float, 3>& pB, const Quaternion& qJ,
                                       const NdArray<float, 3>& o, std::optional<float> upper,
                                       std::optional<float> lower, ConstraintValue* r, ConstraintJacobian<9>* J);

}  // namespace tavik
