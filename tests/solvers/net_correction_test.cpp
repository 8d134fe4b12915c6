#include <solvers/snle_test_problem.h>
#include <tavik_core/solvers/net_correction.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tavik {
namespace net_correction_test {

using EigenDense = Eigen::MatrixXd;
using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

// One body of `nodes` nodes of `stride` DoFs (the first three its displacement) whose residual is
// set to `r`: a single actor entry of the analytic problem (residual = solution), listed as a body
// of nodes when `listed`.
struct Body {
    Body(int nodes, int stride, const std::vector<float>& r, bool listed)
        : fixture(Options(nodes * stride), {test::Quadratic(1, 0)}, r) {
        SnleProblem<float>& p = fixture.Problem();
        auto x = p.GetSolution();
        for (size_t i = 0; i < r.size(); ++i) x(int(i)) = r[i];
        p.OnPostNewSolution();
        p.UpdateResidual();
        if (listed) p.actorNodeStrides = {{0, stride}};
    }
    static test::AnalyticProblemOptions Options(int dofs) {
        test::AnalyticProblemOptions options;
        options.actorSizes = {dofs};
        return options;
    }
    test::AnalyticProblem fixture;
};

// The translations T (n x 3) of a body of nodes.
EigenDense Translations(int nodes, int stride) {
    EigenDense T = EigenDense::Zero(nodes * stride, 3);
    for (int k = 0; k < nodes; ++k)
        for (int a = 0; a < 3; ++a) T(k * stride + a, a) = 1;
    return T;
}

// A chain of `nodes` nodes joined by springs of stiffness k along every displacement axis (its
// rows sum to zero: translations leave it), a mass term m on every DoF and a support spring s on
// node 0's displacement.
EigenDense Operator(int nodes, int stride, double k, double m, double s) {
    const int n = nodes * stride;
    EigenDense A = m * EigenDense::Identity(n, n);
    for (int j = 0; j + 1 < nodes; ++j)
        for (int a = 0; a < stride; ++a) {
            const int p = j * stride + a, q = (j + 1) * stride + a;
            A(p, p) += k;
            A(q, q) += k;
            A(p, q) -= k;
            A(q, p) -= k;
        }
    for (int a = 0; a < 3; ++a) A(a, a) += s;
    return A;
}

Dense ToFloat(const EigenDense& A) {
    Dense out;
    out.Resize(int(A.rows()), int(A.cols()));
    for (int j = 0; j < A.cols(); ++j)
        for (int i = 0; i < A.rows(); ++i) out(i, j) = float(A(i, j));
    return out;
}

// A stiff body's step that resolves its elastic modes and leaves part of its translation (the
// Krylov solve's failing) corrects to the Galerkin step x0 + T (T^T A T)^-1 T^T (r - A x0), which
// leaves the linearized residual no net: free, supported, and with a fourth DoF a node.
TEST(NetCorrection, TheStepGetsTheGalerkinTranslation) {
    struct Case {
        const char* name;
        int stride;
        double support;
    };
    for (const Case& c : {Case{"free", 3, 0}, Case{"supported", 3, 40}, Case{"four DoFs a node", 4, 0}}) {
        SCOPED_TRACE(c.name);
        const int nodes = 5, n = nodes * c.stride;
        const EigenDense A = Operator(nodes, c.stride, 1e4, 1, c.support);
        std::mt19937 engine(7);
        std::uniform_real_distribution<double> value(-1, 1);
        Eigen::VectorXd r(n);
        for (int i = 0; i < n; ++i) r(i) = value(engine) + (i % c.stride == 1 ? 3 : 0);
        const EigenDense T = Translations(nodes, c.stride);
        // the exact step less a translation and some noise
        Eigen::VectorXd x0 = A.ldlt().solve(r) - T * Eigen::Vector3d(0.5, -1.5, 0.25);
        for (int i = 0; i < n; ++i) x0(i) = double(float(x0(i) + 1e-4 * value(engine)));
        const Eigen::VectorXd expected =
            x0 + T * (T.transpose() * A * T).ldlt().solve(T.transpose() * (r - A * x0));

        Body body(nodes, c.stride, std::vector<float>(r.data(), r.data() + n), true);
        const Dense Af = ToFloat(A);
        const LinearOperatorVariant op(std::in_place_type<linear_operator::DenseView>, Af.data(), n, n);
        Matrix<float, -1, 1> step;
        step.Resize(n);
        for (int i = 0; i < n; ++i) step(i) = float(x0(i));
        NetCorrectionWork work;
        const int actors[] = {0};
        EXPECT_TRUE(CorrectNetTranslations(body.fixture.Problem(), op, Span<const int>(actors, 1), step, work));
        Eigen::VectorXd got(n);
        for (int i = 0; i < n; ++i) got(i) = step(i);
        // the float product A x0 of a 1e4 stiffness rounds the net by ~1e-3 over a mass of 5: 1e-3
        // of the translation the step gets (a wrong sign or term misses by all of it)
        EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-3 * 1.5);
        EXPECT_LT((T.transpose() * (r - A * got)).norm(), 1e-3 * (T.transpose() * r).norm());
    }
}

// No correction where the body is not listed as a body of nodes, and none where its coarse
// matrix is the rounding of its stiffness: translation rows that cancel (a mass far below the
// stiffness, whose rows no longer sum to zero in float).
TEST(NetCorrection, UnlistedBodiesAndCancellingTranslationsAreLeft) {
    const int nodes = 4, n = 3 * nodes;
    std::vector<float> r(size_t(n), 1.0f);
    struct Case {
        const char* name;
        bool listed;
        double mass;
        double skew;  // added to one off-diagonal entry of each row pair: a float row sum's error
    };
    for (const Case& c : {Case{"not listed", false, 1, 0}, Case{"cancelling", true, 1e-3, 0.5}}) {
        SCOPED_TRACE(c.name);
        EigenDense A = Operator(nodes, 3, 1e4, c.mass, 0);
        for (int j = 0; j + 1 < nodes; ++j)
            for (int a = 0; a < 3; ++a) {
                A(3 * j + a, 3 * (j + 1) + a) += c.skew * ((j + a) % 2 ? 1 : -1);
                A(3 * (j + 1) + a, 3 * j + a) += c.skew * ((j + a) % 2 ? 1 : -1);
            }
        Body body(nodes, 3, r, c.listed);
        const Dense Af = ToFloat(A);
        const LinearOperatorVariant op(std::in_place_type<linear_operator::DenseView>, Af.data(), n, n);
        Matrix<float, -1, 1> step;
        step.Resize(n);
        step.Fill(0.25f);
        NetCorrectionWork work;
        const int actors[] = {0};
        EXPECT_FALSE(CorrectNetTranslations(body.fixture.Problem(), op, Span<const int>(actors, 1), step, work));
        for (int i = 0; i < n; ++i) EXPECT_EQ(step(i), 0.25f);
    }
}

// The six rigid motions (n x 6) of nodes at `p` (3 a node) about their centroid: translations,
// then the turns e_k x (p_i - c).
EigenDense RigidMotions(const Eigen::VectorXd& p) {
    const int nodes = int(p.size()) / 3;
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (int i = 0; i < nodes; ++i) c += p.segment<3>(3 * i) / nodes;
    EigenDense R = EigenDense::Zero(3 * nodes, 6);
    for (int i = 0; i < nodes; ++i) {
        const Eigen::Vector3d q = p.segment<3>(3 * i) - c;
        for (int k = 0; k < 3; ++k) {
            R.block<3, 1>(3 * i, k) = Eigen::Vector3d::Unit(k);
            R.block<3, 1>(3 * i, 3 + k) = Eigen::Vector3d::Unit(k).cross(q);
        }
    }
    return R;
}

// Springs of stiffness k between every pair of nodes at `p`, each along its pair's line (a turn
// about the nodes leaves them to first order), and a mass term m on every DoF.
EigenDense SpringNetwork(const Eigen::VectorXd& p, double k, double m) {
    const int nodes = int(p.size()) / 3;
    EigenDense A = m * EigenDense::Identity(3 * nodes, 3 * nodes);
    for (int i = 0; i < nodes; ++i)
        for (int j = i + 1; j < nodes; ++j) {
            const Eigen::Vector3d e = (p.segment<3>(3 * j) - p.segment<3>(3 * i)).normalized();
            const Eigen::Matrix3d block = k * e * e.transpose();
            A.block<3, 3>(3 * i, 3 * i) += block;
            A.block<3, 3>(3 * j, 3 * j) += block;
            A.block<3, 3>(3 * i, 3 * j) -= block;
            A.block<3, 3>(3 * j, 3 * i) -= block;
        }
    return A;
}

// A stiff free body whose residual holds a net force and moment: its last iterate x gets the
// Galerkin step on its six rigid motions about its nodes' positions (rest plus x), x - R y with
// (R^T A R) y = R^T r; an unlisted body, or one without reference coordinates, keeps x.
TEST(RigidCorrection, TheIterateGetsTheGalerkinRigidMotion) {
    const int nodes = 6, n = 3 * nodes;
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<float> rest(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        rest[size_t(i)] = float(0.2 * value(engine) + (i % 3 == i / 3 % 3 ? 0.3 : 0));
        r[size_t(i)] = float(0.01 * value(engine) + (i % 3 == 1 ? 0.02 : 0));
    }
    // the fixture's residual is its solution: positions rest + r
    Eigen::VectorXd p(n), x0(n);
    for (int i = 0; i < n; ++i) {
        x0(i) = double(r[size_t(i)]);
        p(i) = double(rest[size_t(i)]) + x0(i);
    }
    const EigenDense A = SpringNetwork(p, 1e4, 1);
    const EigenDense R = RigidMotions(p);
    const Eigen::VectorXd expected = x0 - R * (R.transpose() * A * R).ldlt().solve(R.transpose() * x0);
    const Dense Af = ToFloat(A);
    const LinearOperatorVariant op(std::in_place_type<linear_operator::DenseView>, Af.data(), n, n);
    struct Case {
        const char* name;
        bool listed, origins;
    };
    for (const Case& c : {Case{"free body", true, true}, Case{"not listed", false, true},
                          Case{"no reference coordinates", true, false}}) {
        SCOPED_TRACE(c.name);
        Body body(nodes, 3, r, c.listed);
        SnleProblem<float>& problem = body.fixture.Problem();
        if (c.origins) problem.actorNodeOrigins = {{0, rest.data()}};
        NetCorrectionWork work;
        const bool corrected = CorrectRigidMotion(problem, op, work);
        EXPECT_EQ(corrected, c.listed && c.origins);
        Eigen::VectorXd got(n);
        for (int i = 0; i < n; ++i) got(i) = double(problem.GetSolution()(i));
        if (!corrected) {
            EXPECT_EQ(got, x0);
            continue;
        }
        // the float products of a 1e4 stiffness round the turns' coarse terms by ~1e-3 of a mass
        // of 1: 1e-3 of the motion (a wrong sign, lever or centre misses by all of it)
        EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 2e-3 * (expected - x0).cwiseAbs().maxCoeff());
        // what the step leaves of the net force and moment, linearized
        EXPECT_LT((R.transpose() * (x0 - A * (x0 - got))).norm(), 2e-3 * (R.transpose() * x0).norm());
    }
}

// A stiff body at a long step: its operator's turn columns drown in the rounding of its elastic
// forces while its translations weigh its inertia alone. Here the rounding is a symmetric term E of
// a hundred times the mass that leaves translations (E T = 0): the turns then weigh nothing, and
// the body is left. Given its consistent mass (entering the operator at a coefficient of 1), the
// turns weigh that inertia and the iterate gets the Galerkin rigid step of the operator without E;
// a support on one node (its translations then weigh more than the mass) leaves the body as it is,
// and so does a residual that would turn it past half a degree (a far iterate's).
TEST(RigidCorrection, AStiffBodysTurnsWeighItsMassWhereTheOperatorRoundsThem) {
    const int nodes = 8, n = 3 * nodes;
    const double m = 2;
    std::vector<float> rest(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> value(-1, 1);
    for (int i = 0; i < nodes; ++i)
        for (int a = 0; a < 3; ++a) rest[size_t(3 * i + a)] = float((i >> a & 1) ? 0.3 : 0.0) + 0.01f * float(value(engine));
    for (int i = 0; i < n; ++i) r[size_t(i)] = float(1e-3 * value(engine));
    Eigen::VectorXd p(n), residual(n);
    for (int i = 0; i < n; ++i) {
        p(i) = double(rest[size_t(i)]);
        residual(i) = double(r[size_t(i)]);
    }
    const EigenDense T = Translations(nodes, 3);
    const EigenDense P = EigenDense::Identity(n, n) - T * T.transpose() / nodes;
    EigenDense G(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) G(i, j) = G(j, i) = 100 * m * value(engine);
    const EigenDense E = P * G * P;
    const EigenDense R = RigidMotions(p);
    // block-diagonal mass m over the body's nodes
    DynamicArray<int> ptr, idx;
    DynamicArray<float> values;
    ptr.resize(size_t(nodes + 1));
    idx.resize(size_t(nodes));
    values.resize(size_t(9 * nodes));
    for (float& v : values) v = 0;
    for (int i = 0; i <= nodes; ++i) ptr[size_t(i)] = i;
    for (int i = 0; i < nodes; ++i) {
        idx[size_t(i)] = i;
        for (int d = 0; d < 3; ++d) values[size_t(9 * i + 4 * d)] = float(m);
    }
    const BlockSparseMatrix<float, 3> pattern(nodes, std::move(ptr), std::move(idx), DynamicArray<float>(values));
    struct Case {
        const char* name;
        double support;
        bool mass, corrected;
        float far = 1;  // the residual's scale: a far iterate's would turn the body past half a degree
    };
    for (const Case& c : {Case{"free, its mass given", 0, true, true}, Case{"free, no mass", 0, false, false},
                          Case{"held at a node", 10 * m, true, false}, Case{"far", 0, true, false, 1e3f}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> scaled = r;
        for (float& v : scaled) v *= c.far;
        EigenDense A = m * EigenDense::Identity(n, n);
        for (int a = 0; a < 3; ++a) A(a, a) += c.support;
        const Dense Af = ToFloat(A + E);
        const LinearOperatorVariant op(std::in_place_type<linear_operator::DenseView>, Af.data(), n, n);
        Body body(nodes, 3, scaled, true);
        SnleProblem<float>& problem = body.fixture.Problem();
        // the iterate at the rest positions, its residual r
        auto x = problem.GetSolution();
        for (int i = 0; i < n; ++i) x(i) = 0;
        problem.actorNodeOrigins = {{0, rest.data()}};
        if (c.mass) problem.actorMasses = {{0, SnleProblem<float>::ActorMass{&pattern, values.data(), 1}}};
        NetCorrectionWork work;
        EXPECT_EQ(CorrectRigidMotion(problem, op, work), c.corrected);
        Eigen::VectorXd got(n);
        for (int i = 0; i < n; ++i) got(i) = double(problem.GetSolution()(i));
        if (!c.corrected) {
            EXPECT_EQ(got, Eigen::VectorXd::Zero(n));
            continue;
        }
        const Eigen::VectorXd expected = -R * (R.transpose() * A * R).ldlt().solve(R.transpose() * residual);
        // the float operator and coarse solve round it: 1e-3 of the motion (the noise's turns or a
        // wrong lever would miss by all of it)
        EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-3 * expected.cwiseAbs().maxCoeff());
    }
}

}  // namespace net_correction_test
}  // namespace tavik
