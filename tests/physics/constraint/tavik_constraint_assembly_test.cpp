// A compound's constraint block as the island assembly gets it: on compounds laid out by hand
// (dense K x K patterns), checked against finite differences of what the block itself reports.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_assembly.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_scatter.h>
#include <constraint/tavik_constraint_target.h>

#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_components.h>
#include <rigid/tavik_rigid_components.h>

#include <tavik/constraint.h>
#include <tavik_core/constraints/position_constraints.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <support/assert_capture.h>
#include <support/constraint_scenes.h>
#include <support/sparse_matrices.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace tavik::tavik_constraint_assembly_test {

using V3 = NdArray<float, 3>;
constexpr float kStep = 0.01f;

AssemblyParams Request(bool obj, bool res, bool dres, int gradTarget = 0, bool fitted = true) {
    AssemblyParams p;
    p.assemObj = obj;
    p.assemRes = res;
    p.assemDRes = dres;
    p.gradTarget = gradTarget;
    p.fittedSaturationHessian.constraintSaturation = fitted;
    return p;
}

class ConstraintAssembly : public test::ConstraintScene {
protected:
    entt::entity EntityOf(const Constraint* c) { return entt::entity(uint32_t(c->GetHandle().value)); }
    using ConstraintScene::EntityOf;

    // A dynamic cube integrated with stage step kStep.
    entt::entity Body(const V3& at, const Quaternion& q = {}) {
        const entt::entity e = EntityOf(Cube(at, false, 0.05f, q));
        Registry().get<CTimeIntegratorState>(e).stageStepSize = kStep;
        return e;
    }
    ActorHandle HandleOf(entt::entity e) { return MakeHandle<ActorHandle>(scene->GetHandle(), e); }

    // A compound of `constraints` over K DoFs, actor a's DoFs from offsets[a] (-1: static), with a
    // DResidual holding every entry of K x K, entry (r, c) at value r·K + c.
    entt::entity Compound(const std::vector<entt::entity>& constraints, int K,
                          const std::map<entt::entity, int>& offsets) {
        const entt::entity c = Registry().create();
        CGroupMembers& members = Registry().emplace<CGroupMembers>(c);
        for (entt::entity e : constraints) {
            members.constraints.emplace_back(e);
            const CConstraintInfo& info = Registry().get<CConstraintInfo>(e);
            CConstraintGlobalSparsityCache& cache = Registry().get<CConstraintGlobalSparsityCache>(e);
            cache = {};
            // a static actor's columns are left out; the kept ones name their local column
            int column = 0;
            bool leftOut = false;
            for (size_t a = 0; a < info.actors.size(); ++a)
                for (int dof : info.actorDofs[a]) {
                    const int offset = offsets.at(info.actors[a]);
                    leftOut = leftOut || offset < 0;
                    if (offset >= 0) {
                        cache.globalDofs.push_back(offset + dof);
                        cache.localColumns.push_back(column);
                    }
                    ++column;
                }
            if (!leftOut) cache.localColumns.clear();
            for (int r : cache.globalDofs)
                for (int col : cache.globalDofs) cache.hessianEntries.push_back(r * K + col);
        }
        CCompoundConstraintSnle& snle = Registry().emplace<CCompoundConstraintSnle>(c);
        std::vector<std::vector<std::pair<int, float>>> rows{size_t(K)};
        for (int r = 0; r < K; ++r)
            for (int col = 0; col < K; ++col) rows[size_t(r)].emplace_back(col, 0.0f);
        snle.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(test::Csr(K, rows)), std::nullopt);
        return c;
    }

    CCompoundConstraintSnle& Assemble(entt::entity compound, const AssemblyParams& params) {
        CCompoundConstraintSnle& snle = Registry().get<CCompoundConstraintSnle>(compound);
        compound::AssembleConstraints(params, Registry().get<CGroupMembers>(compound), Registry(), snle);
        return snle;
    }

    Eigen::VectorXd Residual(entt::entity compound, const AssemblyParams& params) {
        const CCompoundConstraintSnle& snle = Assemble(compound, params);
        const auto& g = snle.residuals[0].second;
        Eigen::VectorXd v(g.Rows());
        for (int i = 0; i < g.Rows(); ++i) v[i] = g(i, 0);
        return v;
    }

    Eigen::MatrixXd DResidual(entt::entity compound, const AssemblyParams& params, int K) {
        const CCompoundConstraintSnle& snle = Assemble(compound, params);
        const auto& H = std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix);
        Eigen::MatrixXd m(K, K);
        for (int r = 0; r < K; ++r)
            for (int c = 0; c < K; ++c) m(r, c) = H._v[size_t(r * K + c)];
        return m;
    }
};

// Moves DoF `dof` of a rigid frame by eps: a translation, or a left rotation increment exp(ω)·q.
void Perturb(TransformRT& frame, int dof, float eps) {
    if (dof < 3) {
        frame.translation[size_t(dof)] += eps;
        return;
    }
    V3 w{};
    w[size_t(dof - 3)] = eps;
    frame.rotation = Normalize(Multiply(RotationVectorToQuaternion(w), frame.rotation));
}

TEST_F(ConstraintAssembly, WithoutGainsNothingIsAddedAndTheForceIsZero) {
    const entt::entity a = Body({0, 0, 0}), b = Body({0.3f, 0.1f, 0});
    RigidSphericalJointConstraintParams p;
    p.actorA = HandleOf(a);
    p.actorB = HandleOf(b);
    p.stiffness = 0;
    p.damping = 0;
    Error error;
    const entt::entity e = EntityOf(scene->CreateRigidSphericalJointConstraint(p, error));
    ASSERT_TRUE(error.IsOK()) << error.message;
    CQueryConstraintForce& query = Registry().emplace<CQueryConstraintForce>(e);
    query.force.resize(3, 7.0f);
    const entt::entity compound = Compound({e}, 12, {{a, 0}, {b, 6}});
    const CCompoundConstraintSnle& snle = Assemble(compound, Request(true, true, true));
    EXPECT_EQ(snle.objective, 0.0);
    EXPECT_EQ(snle.residuals[0].second.Rows(), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(snle.residuals[0].second(i, 0), 0.0f);
    for (float v : std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix)._v) EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(query.force.size(), 12u);
    for (float f : query.force) EXPECT_EQ(f, 0.0f);
    // without a residual request the query keeps what it has
    query.force.resize(2, 5.0f);
    Assemble(compound, Request(true, false, true));
    EXPECT_EQ(query.force.size(), 2u);
}

// Inside the range now but outside at the stage start: only the damping energy ½(d/h)|c0|² is
// added, nothing to residual or DResidual (the rows of J inside the range are zero).
TEST_F(ConstraintAssembly, ARangeInsideNowAddsOnlyTheDampingEnergyOfItsStageStart) {
    const entt::entity a = Body({0, 0, 0}), b = Body({0.3f, 0, 0});
    JointRotationRangeConstraintParams p;
    p.actorA = HandleOf(a);
    p.actorB = HandleOf(b);
    p.angleRangeZ = {-0.1f, 0.1f};
    p.stiffness = 300;
    p.damping = 2;
    Error error;
    const entt::entity e = EntityOf(scene->CreateJointRotationRangeConstraint(p, error));
    ASSERT_TRUE(error.IsOK()) << error.message;
    const float outside = 0.3f;  // 0.2 beyond the upper bound
    Registry().get<CRigidState<TimeStep::StageStart>>(b).value.rotation = {0, 0, std::sin(outside / 2),
                                                                          std::cos(outside / 2)};
    const entt::entity compound = Compound({e}, 12, {{a, 0}, {b, 6}});
    const CCompoundConstraintSnle& snle = Assemble(compound, Request(true, true, true));
    EXPECT_NEAR(snle.objective, 0.5 * (2.0 / kStep) * 0.2 * 0.2, 1e-4);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(snle.residuals[0].second(i, 0), 0.0f);
    for (float v : std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix)._v) EXPECT_EQ(v, 0.0f);
}

// Residual = gradient of the objective and DResidual = derivative of the residual, by the current
// DoFs (exact form, saturation on and off); the stage-start DResidual = derivative of the Newton
// residual by the stage-start DoFs, −(d/h)·JᵀJ0, which is not symmetric. The DResidual leaves out
// the second derivatives of c, so by the current DoFs it is compared on the translation columns,
// along which J is constant; by the stage-start DoFs it is exact in every column.
TEST_F(ConstraintAssembly, BlocksMatchFiniteDifferencesAtTheCompound) {
    const Quaternion qa = Normalize({0.1f, -0.2f, 0.3f, 0.9f}), qb = Normalize({-0.3f, 0.1f, 0.2f, 0.8f});
    const entt::entity a = Body({0, 0, 0}, qa), b = Body({0.35f, 0.05f, -0.02f}, qb);
    // the stage start elsewhere, so c0 and J0 differ from c and J
    TransformRT& startB = Registry().get<CRigidState<TimeStep::StageStart>>(b).value;
    startB.translation = {0.3f, 0.1f, 0.0f};
    startB.rotation = Normalize({-0.2f, 0.2f, 0.1f, 0.9f});
    RigidSphericalJointConstraintParams p;
    p.actorA = HandleOf(a);
    p.actorB = HandleOf(b);
    p.localPosA = {0.15f, 0, 0.02f};
    p.localPosB = {-0.15f, 0.03f, 0};
    p.stiffness = 100;
    p.damping = 0.5f;
    Error error;
    Constraint* joint = scene->CreateRigidSphericalJointConstraint(p, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity compound = Compound({EntityOf(joint)}, 12, {{a, 0}, {b, 6}});
    auto frame = [&](int dof, TimeStep step) -> TransformRT& {
        const entt::entity body = dof < 6 ? a : b;
        return step == TimeStep::Current ? Registry().get<CRigidState<TimeStep::Current>>(body).value
                                         : Registry().get<CRigidState<TimeStep::StageStart>>(body).value;
    };
    const float eps = 1e-3f;
    for (float saturation : {-1.0f, 0.02f, 10.0f}) {
        SCOPED_TRACE(saturation);
        Error setError;
        joint->SetSaturation(saturation, setError);
        const Eigen::VectorXd g = Residual(compound, Request(true, true, false));
        const Eigen::MatrixXd H = DResidual(compound, Request(false, false, true, 0, false), 12);
        const Eigen::MatrixXd H0 = DResidual(compound, Request(false, false, true, 1), 12);
        Eigen::VectorXd dE(12);
        Eigen::MatrixXd dg(12, 12), dg0(12, 12);
        for (int j = 0; j < 12; ++j) {
            for (TimeStep step : {TimeStep::Current, TimeStep::StageStart}) {
                TransformRT& f = frame(j, step);
                const TransformRT kept = f;
                Perturb(f, j % 6, eps);
                const double Eplus = Assemble(compound, Request(true, false, false)).objective;
                const Eigen::VectorXd gplus = Residual(compound, Request(false, true, false));
                f = kept;
                Perturb(f, j % 6, -eps);
                const double Eminus = Assemble(compound, Request(true, false, false)).objective;
                const Eigen::VectorXd gminus = Residual(compound, Request(false, true, false));
                f = kept;
                if (step == TimeStep::Current) {
                    dE[j] = (Eplus - Eminus) / (2 * eps);
                    dg.col(j) = (gplus - gminus) / (2 * eps);
                } else {
                    dg0.col(j) = (gplus - gminus) / (2 * eps);
                }
            }
        }
        const double scale = H.cwiseAbs().maxCoeff();
        EXPECT_LT((dE - g).cwiseAbs().maxCoeff(), 2e-3 * g.cwiseAbs().maxCoeff() + 1e-4) << dE.transpose() << "\n"
                                                                                       << g.transpose();
        for (int j : {0, 1, 2, 6, 7, 8})
            EXPECT_LT((dg.col(j) - H.col(j)).cwiseAbs().maxCoeff(), 2e-3 * scale) << j << "\n" << dg << "\n\n" << H;
        if (saturation < 0) {
            EXPECT_LT((dg0 - H0).cwiseAbs().maxCoeff(), 5e-3 * H0.cwiseAbs().maxCoeff()) << "\n" << dg0 << "\n\n"
                                                                                          << H0;
            EXPECT_GT((H0 - H0.transpose()).cwiseAbs().maxCoeff(), 0.02 * H0.cwiseAbs().maxCoeff());
        }
    }
}

// A joint to a static body: the body's DoFs are outside the compound, the dynamic one's step size
// is taken and its rows get the pull of a world pin.
TEST_F(ConstraintAssembly, AJointToAStaticBodyPinsToTheWorld) {
    const entt::entity ground = EntityOf(Cube({0, 1, 0}, true));
    const entt::entity body = Body({0, 0.3f, 0});
    RigidSphericalJointConstraintParams p;
    p.actorA = HandleOf(ground);
    p.actorB = HandleOf(body);
    p.localPosA = {0, -0.5f, 0};
    p.stiffness = 1000;
    Error error;
    const entt::entity e = EntityOf(scene->CreateRigidSphericalJointConstraint(p, error));
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity compound = Compound({e}, 6, {{ground, -1}, {body, 0}});
    test::AssertCapture capture;
    const Eigen::VectorXd g = Residual(compound, Request(true, true, false));
    const Eigen::MatrixXd H = DResidual(compound, Request(false, false, true), 6);
    EXPECT_TRUE(capture.Messages().empty());
    // c = (0, 0.5, 0) − (0, 0.3, 0); the body's rows: −k c on its translation
    ASSERT_EQ(g.size(), 6);
    EXPECT_NEAR(g[1], -1000 * 0.2, 1e-3);
    EXPECT_NEAR(g[0], 0, 1e-4);
    EXPECT_NEAR(H(1, 1), 1000, 1e-3);
}

// The residual's rounding magnitudes of a spherical joint against the formula summed in double:
// m_i = Σ_r |J_ri| (|F_r| + (k + x) / 4 Σ_j |J_rj| s_j), F = dE/dc, x = d / h, s_j a body's centre
// coordinate for a translation DoF and twice its rotation's vector length for a rotation DoF (zero
// for a static body's).
TEST_F(ConstraintAssembly, MagnitudesMatchTheirFormulaInDouble) {
    struct Case {
        const char* name;
        bool staticA;
        float damping;
        float saturation;
    };
    const Case cases[] = {{"two bodies", false, 0.0f, -1.0f},
                          {"damped", false, 0.5f, -1.0f},
                          {"saturated below", false, 0.5f, 10.0f},
                          {"saturated beyond", false, 0.0f, 0.02f},
                          {"to a static body", true, 0.5f, -1.0f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const Quaternion qa = Normalize({0.1f, -0.2f, 0.3f, 0.9f}), qb = Normalize({-0.3f, 0.1f, 0.2f, 0.8f});
        const entt::entity a = t.staticA ? EntityOf(Cube({0.1f, 0.4f, -0.2f}, true)) : Body({0.1f, 0.4f, -0.2f}, qa);
        const entt::entity b = Body({0.45f, 0.45f, -0.22f}, qb);
        TransformRT& startB = Registry().get<CRigidState<TimeStep::StageStart>>(b).value;
        startB.translation = {0.4f, 0.5f, -0.2f};
        startB.rotation = Normalize({-0.2f, 0.2f, 0.1f, 0.9f});
        RigidSphericalJointConstraintParams p;
        p.actorA = HandleOf(a);
        p.actorB = HandleOf(b);
        p.localPosA = {0.15f, 0, 0.02f};
        p.localPosB = {-0.15f, 0.03f, 0};
        p.stiffness = 100;
        p.damping = t.damping;
        p.saturation = t.saturation;
        Error error;
        const entt::entity e = EntityOf(scene->CreateRigidSphericalJointConstraint(p, error));
        ASSERT_TRUE(error.IsOK()) << error.message;
        const int K = t.staticA ? 6 : 12;
        const entt::entity compound = Compound({e}, K, {{a, t.staticA ? -1 : 0}, {b, t.staticA ? 0 : 6}});
        const CCompoundConstraintSnle& snle = Assemble(compound, Request(false, true, false));
        ASSERT_EQ(snle.residualMagnitudes.size(), 1u);
        const auto& magnitudes = snle.residualMagnitudes[0].second;

        const auto& data = Registry().get<CConstraintData<ConstraintType::RigidSphericalJoint>>(e);
        const auto frame = [&](entt::entity body, bool current) -> const TransformRT& {
            if (!Registry().all_of<CRigidState<TimeStep::Current>>(body))
                return Registry().get<CRootTransform>(body).worldFromLocal;
            return current ? Registry().get<CRigidState<TimeStep::Current>>(body).value
                           : Registry().get<CRigidState<TimeStep::StageStart>>(body).value;
        };
        ConstraintValue c, c0;
        ConstraintJacobian<12> J, J0;
        EvalRigidSphericalJointConstraint(frame(a, true), frame(b, true), data.pivotA, data.pivotB, &c, &J);
        EvalRigidSphericalJointConstraint(frame(a, false), frame(b, false), data.pivotA, data.pivotB, &c0, &J0);
        const double k = p.stiffness, x = double(p.damping) / kStep, sat = p.saturation;
        const double f = std::sqrt(double(c(0, 0)) * c(0, 0) + double(c(1, 0)) * c(1, 0) + double(c(2, 0)) * c(2, 0));
        const double scale = sat < 0 ? k : k * sat * (f < sat ? (2 - f / sat) / sat : 1 / f);
        double s[12] = {};
        for (int body = 0; body < 2; ++body) {
            const entt::entity actor = body == 0 ? a : b;
            if (!Registry().all_of<CRigidState<TimeStep::Current>>(actor)) continue;
            const TransformRT& pose = Registry().get<CRigidState<TimeStep::Current>>(actor).value;
            const Quaternion& q = pose.rotation;
            for (int d = 0; d < 6; ++d)
                s[6 * body + d] = d < 3 ? std::abs(double(pose.translation[size_t(d)]))
                                        : 2 * std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
        }
        double spread[3];
        for (int r = 0; r < 3; ++r) {
            const double F = scale * c(r, 0) + x * (double(c(r, 0)) - c0(r, 0));
            double dc = 0;
            for (int j = 0; j < 12; ++j) dc += std::abs(double(J(r, j))) * s[j];
            spread[r] = std::abs(F) + 0.25 * (k + x) * dc;
        }
        double expected[12] = {}, largest = 0;
        for (int i = 0; i < 12; ++i) {
            for (int r = 0; r < 3; ++r) expected[i] += std::abs(double(J(r, i))) * spread[r];
            largest = std::max(largest, expected[i]);
        }
        ASSERT_GT(largest, 0.0);
        ASSERT_EQ(magnitudes.Rows(), K);
        // float sums of at most a dozen nonnegative terms, each rounded a few times: within 1e-5
        // of the largest entry, well below the terms' spread of several orders
        for (int i = 0; i < K; ++i)
            EXPECT_NEAR(magnitudes(i, 0), expected[i + 12 - K], 1e-5 * largest) << "DoF " << i;
    }
}

// The single-DoF kinds on a hand-built articulated actor: a joint coordinate q of its reduced pose.
class SingleDofAssembly : public ConstraintAssembly {
protected:
    void SetUp() override {
        ConstraintAssembly::SetUp();
        actor = Registry().create();
        Registry().emplace<CArticulatedJointPoseInfo>(actor).value.emplace_back(ArticulatedPoseInfo{2, 1, 0});
        for (auto* pose : {static_cast<ArticulatedPose*>(&Registry().emplace<CArticulatedReducedPose<TimeStep::Current>>(actor)),
                           static_cast<ArticulatedPose*>(&Registry().emplace<CArticulatedReducedPose<TimeStep::StageStart>>(actor))}) {
            pose->value.Resize(4);
            for (int i = 0; i < 4; ++i) pose->value(i, 0) = 0.0f;
        }
        Registry().emplace<CTimeIntegratorState>(actor).stageStepSize = kStep;
    }
    void SetQ(TimeStep step, float q) {
        if (step == TimeStep::Current)
            Registry().get<CArticulatedReducedPose<TimeStep::Current>>(actor).value(2, 0) = q;
        else
            Registry().get<CArticulatedReducedPose<TimeStep::StageStart>>(actor).value(2, 0) = q;
    }
    template <ConstraintType Kind>
    entt::entity Constraint1(float k, float d) {
        const entt::entity e = Registry().create();
        ConstraintParams gains;
        gains.stiffness = k;
        gains.damping = d;
        Registry().emplace<CConstraintInfo>(e, std::as_const(Registry()), Kind, std::vector<entt::entity>{actor},
                                            std::vector<std::vector<int>>{{2}}, std::vector<std::vector<int>>{{}},
                                            gains);
        Registry().emplace<CConstraintData<Kind>>(e);
        Registry().emplace<CConstraintGlobalSparsityCache>(e);
        return e;
    }
    entt::entity actor = entt::null;
};

TEST_F(SingleDofAssembly, RangeInsideNowAddsOnlyHalfDOverHTimesC0Squared) {
    const entt::entity e = Constraint1<ConstraintType::ArticulatedSingleDofRange>(500, 3);
    auto& data = Registry().get<CConstraintData<ConstraintType::ArticulatedSingleDofRange>>(e);
    data.minValue = -1.0f;
    data.maxValue = 1.0f;
    SetQ(TimeStep::Current, 0.5f);
    SetQ(TimeStep::StageStart, 1.25f);
    const entt::entity compound = Compound({e}, 3, {{actor, 0}});
    const CCompoundConstraintSnle& snle = Assemble(compound, Request(true, true, true));
    EXPECT_NEAR(snle.objective, 0.5 * (3.0 / kStep) * 0.25 * 0.25, 1e-5);
    EXPECT_EQ(snle.residuals[0].second.Rows(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(snle.residuals[0].second(i, 0), 0.0f);
    // both inside: nothing at all
    SetQ(TimeStep::StageStart, -0.5f);
    EXPECT_EQ(Assemble(compound, Request(true, true, true)).objective, 0.0);
}

TEST_F(SingleDofAssembly, TargetGradientsByTheCurrentAndTheStageStartTarget) {
    const float k = 40, d = 0.2f, q = 0.25f, y = 1.0f, delta = 0.1f;
    const entt::entity e = Constraint1<ConstraintType::ArticulatedSingleDofTarget>(k, 0);
    Registry().emplace<CConstraintTarget<float, TimeStep::Current>>(e).value = y;
    Registry().emplace<CConstraintTarget<float, TimeStep::StageStart>>(e).value = y;
    Registry().emplace<CConstraintGlobalInputSparsityCache>(e).globalInputs = {1};
    SetQ(TimeStep::Current, q);
    SetQ(TimeStep::StageStart, q);
    const entt::entity compound = Compound({e}, 3, {{actor, 0}});
    // untagged: nothing, and a residual of no inputs
    EXPECT_EQ(Residual(compound, Request(false, true, false, 3)).size(), 2);
    EXPECT_EQ(Residual(compound, Request(false, true, false, 3)).cwiseAbs().maxCoeff(), 0.0);
    Registry().emplace<TagConstraintWithDifferentiableInput>(e);
    // d = 0: −k (q − y) by the current target; nothing by the old one
    EXPECT_NEAR(Residual(compound, Request(false, false, true, 3))[1], -k * (q - y), 1e-5);
    EXPECT_EQ(Residual(compound, Request(false, true, false, 4))[1], 0.0);
    // with damping, the current target moved by δ: −(d/h)·δ by the old target
    Registry().get<CConstraintInfo>(e).damping = d;
    Registry().get<CConstraintTarget<float, TimeStep::Current>>(e).value = y + delta;
    EXPECT_NEAR(Residual(compound, Request(false, true, false, 4))[1], -(d / kStep) * delta, 1e-4);
    // by the current target: Jt (k c + (d/h)(c − c0)), Jt = −1
    const float c = q - y - delta;
    EXPECT_NEAR(Residual(compound, Request(false, true, false, 3))[1], -(k * c + (d / kStep) * (-delta)), 1e-4);
}

}  // namespace tavik::tavik_constraint_assembly_test
