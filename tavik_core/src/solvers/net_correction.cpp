#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/solvers/low_rank_augmented_pcg.h>
#include <tavik_core/solvers/net_correction.h>
#include <tavik_core/solvers/net_residual.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

namespace tavik {

namespace {

// y = A x over the whole island (y sized by the caller).
void Apply(const LinearOperatorVariant& op, const Matrix<float, -1, 1>& x, Matrix<float, -1, 1>& y,
           Matrix<float, -1, 1>& dense) {
    std::visit([&](const auto& A) { krylov::details::ApplyInto(A, x, y.data(), dense); }, op);
}

double Det3(const double M[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

// The solution of the symmetric 3 x 3 system H c = b (Cramer's rule in double), false unless H
// is positive definite.
bool SolvePositive3(const double H[3][3], const double b[3], double c[3]) {
    const double det = Det3(H);
    if (!(H[0][0] > 0 && H[0][0] * H[1][1] - H[0][1] * H[1][0] > 0 && det > 0)) return false;
    for (int k = 0; k < 3; ++k) {
        double M[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) M[i][j] = j == k ? b[i] : H[i][j];
        c[k] = Det3(M) / det;
    }
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

constexpr float kSumRounding = 2 * std::numeric_limits<float>::epsilon();
// The largest turn (rad) the rigid correction gives a body whose turns it weighs by its mass.
constexpr double kLargestTurnByMass = 0.01;
using Rigid6 = std::array<std::array<double, 6>, 6>;

// The solution of the symmetric 6 x 6 system H y = b by Cholesky in double, false unless H is
// positive definite.
bool SolvePositive6(Rigid6 H, const std::array<double, 6>& b, std::array<double, 6>& y) {
    for (int j = 0; j < 6; ++j) {
        for (int k = 0; k < j; ++k) H[j][j] -= H[j][k] * H[j][k];
        if (!(H[j][j] > 0)) return false;
        H[j][j] = std::sqrt(H[j][j]);
        for (int i = j + 1; i < 6; ++i) {
            for (int k = 0; k < j; ++k) H[i][j] -= H[i][k] * H[j][k];
            H[i][j] /= H[j][j];
        }
    }
    for (int i = 0; i < 6; ++i) {
        double v = b[size_t(i)];
        for (int k = 0; k < i; ++k) v -= H[i][k] * y[size_t(k)];
        y[size_t(i)] = v / H[i][i];
    }
    for (int i = 5; i >= 0; --i) {
        double v = y[size_t(i)];
        for (int k = i + 1; k < 6; ++k) v -= H[k][i] * y[size_t(k)];
        y[size_t(i)] = v / H[i][i];
    }
    return std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); });
}

// Rigid motion j of node position q (relative to the centre): a translation along axis j < 3,
// else the turn e_(j-3) x q.
std::array<double, 3> RigidMotion(int j, const double q[3]) {
    if (j < 3) return {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0};
    if (j == 3) return {0, -q[2], q[1]};
    if (j == 4) return {q[2], 0, -q[0]};
    return {-q[1], q[0], 0};
}

const float* OriginAt(const SnleProblem<float>& problem, int o) {
    const auto& list = problem.actorNodeOrigins;
    const auto at = std::lower_bound(list.begin(), list.end(), o, [](const auto& e, int v) { return e.first < v; });
    return at != list.end() && at->first == o ? at->second : nullptr;
}

const SnleProblem<float>::ActorMass* MassAt(const SnleProblem<float>& problem, int o) {
    const auto& list = problem.actorMasses;
    const auto at = std::lower_bound(list.begin(), list.end(), o, [](const auto& e, int v) { return e.first < v; });
    return at != list.end() && at->first == o ? &at->second : nullptr;
}

}  // namespace

// the strip layout: entry (r, c) of block k of block row i at 9 ptr[i] + 3 r n + 3 k' + c, k' its
// place in the row of n blocks
bool MassTimes(const SnleProblem<float>::ActorMass& mass, const double* v, int count, double* out) {
    const BlockSparseMatrix<float, 3>& m = *mass.pattern;
    const int rows = int(m._ptr.size()) - 1;
    if (rows < 0 || 3 * rows != count) return false;
    std::fill(out, out + count, 0.0);
    for (int i = 0; i < rows; ++i) {
        const int begin = m._ptr[size_t(i)], n = m._ptr[size_t(i) + 1] - begin;
        const float* strip = mass.values + size_t(9 * begin);
        for (int k = 0; k < n; ++k) {
            const int column = m._idx[size_t(begin + k)];
            if (column < 0 || column >= rows) return false;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    out[3 * i + r] += double(strip[3 * r * n + 3 * k + c]) * v[3 * column + c];
        }
    }
    return true;
}

bool CorrectRigidMotion(SnleProblem<float>& problem, const LinearOperatorVariant& op, NetCorrectionWork& work,
                        double* largestTurn, bool freeBodiesOnly) {
    const auto r = problem.GetResidual();
    auto x = problem.GetSolution();
    const int n = r.Rows();
    bool corrected = false;
    if (largestTurn != nullptr) *largestTurn = 0;
    if (problem.actorNodeOrigins.empty() || x.Rows() < n || problem.actorConvergenceWeights.size() !=
                                                               problem.actorResiduals.size())
        return corrected;
    for (size_t a = 0; a < problem.actorResiduals.size(); ++a) {
        const int o = problem.actorResiduals[a].first;
        const int count = problem.actorResiduals[a].second->Rows();
        const float* origin = OriginAt(problem, o);
        const Matrix<float, -1, 1>* weights = problem.actorConvergenceWeights[a].second;
        // three displacements a node, or a rod's four (its element's twist last)
        const int stride = NodeStrideAt(problem, o);
        if (origin == nullptr || (stride != 3 && stride != 4) || count % stride != 0 || o < 0 || o + count > n ||
            weights == nullptr || weights->Rows() < count)
            continue;
        const int nodes = count / stride;
        // the centre of mass, the weights being 1 / (s m_d): translations and turns about it are
        // apart in the mass
        double centre[3] = {0, 0, 0}, mass = 0;
        for (int i = 0; i < nodes; ++i) {
            const double w = double((*weights)(stride * i));
            if (!(w > 0)) continue;
            for (int c = 0; c < 3; ++c) centre[c] += (double(origin[3 * i + c]) + double(x(o + stride * i + c))) / w;
            mass += 1 / w;
        }
        if (!(mass > 0)) continue;
        for (double& c : centre) c /= mass;
        const auto offsetOf = [&](int i, double q[3]) {
            for (int c = 0; c < 3; ++c) q[c] = double(origin[3 * i + c]) + double(x(o + stride * i + c)) - centre[c];
        };
        // a rod's turn about axis a twists each element's frame by a . t about its tangent t, the
        // element from node i to node i + 1 (the last node's twist is left: an open rod's pads)
        const auto twistOf = [&](int j, int i) {
            if (stride != 4 || j < 3 || i + 1 >= nodes) return 0.0;
            double p[3], q[3];
            offsetOf(i, p);
            offsetOf(i + 1, q);
            const double t[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
            const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            return length > 0 ? t[j - 3] / length : 0.0;
        };
        // R^T v over the body's nodes in double, and the magnitudes of its terms
        const auto rigidSums = [&](const auto& v, std::array<double, 6>& sums, std::array<double, 6>& magnitudes) {
            sums = {};
            magnitudes = {};
            for (int i = 0; i < nodes; ++i) {
                double q[3];
                offsetOf(i, q);
                for (int j = 0; j < 6; ++j) {
                    const std::array<double, 3> m = RigidMotion(j, q);
                    for (int c = 0; c < 3; ++c) {
                        const double t = m[size_t(c)] * double(v(o + stride * i + c));
                        sums[size_t(j)] += t;
                        magnitudes[size_t(j)] += std::abs(t);
                    }
                    if (stride == 4) {
                        const double t = twistOf(j, i) * double(v(o + 4 * i + 3));
                        sums[size_t(j)] += t;
                        magnitudes[size_t(j)] += std::abs(t);
                    }
                }
            }
        };
        // R y into the body's entries of work.unit; every position is taken about the iterate
        const auto rigidField = [&](const std::array<double, 6>& y) {
            for (int i = 0; i < nodes; ++i) {
                double q[3];
                offsetOf(i, q);
                double d[4] = {0, 0, 0, 0};
                for (int j = 0; j < 6; ++j) {
                    const std::array<double, 3> m = RigidMotion(j, q);
                    for (int c = 0; c < 3; ++c) d[c] += m[size_t(c)] * y[size_t(j)];
                    d[3] += twistOf(j, i) * y[size_t(j)];
                }
                for (int c = 0; c < stride; ++c) work.unit(o + stride * i + c) = float(d[c]);
            }
        };
        std::array<double, 6> b{}, terms{};
        rigidSums(r, b, terms);
        bool within = true;
        for (int j = 0; j < 6; ++j) within = within && std::abs(b[size_t(j)]) <= double(kSumRounding) * terms[size_t(j)];
        if (within) continue;
        // R^T A R, a column a rigid motion; where a motion's own terms cancel by more than a
        // tenth, its sum is mostly the rounding of the elastic forces (which a rigid motion leaves
        // to first order in exact arithmetic), not the inertia and supports it is to weigh
        work.unit.Resize(n);
        work.column.Resize(n);
        Rigid6 H{};
        std::array<bool, 6> weighed{};
        for (int j = 0; j < 6; ++j) {
            work.unit.Fill(0);
            std::array<double, 6> motion{};
            motion[size_t(j)] = 1;
            rigidField(motion);
            Apply(op, work.unit, work.column, work.dense);
            std::array<double, 6> column, magnitudes;
            rigidSums(work.column, column, magnitudes);
            for (int k = 0; k < 6; ++k) H[size_t(k)][size_t(j)] = column[size_t(k)];
            weighed[size_t(j)] = H[size_t(j)][size_t(j)] >= 0.9 * magnitudes[size_t(j)];
        }
        // M = R^T M_c R of the body's consistent mass M_c times its inertia coefficient, and whether
        // nothing holds it (its translations weigh that inertia alone, within a tenth). A stiff body
        // at a long step has turns' columns that drown in the rounding of its elastic forces: where
        // nothing holds it, its turns weigh M instead.
        Rigid6 M{};
        const auto freeOfSupports = [&] {
            const SnleProblem<float>::ActorMass* mass = stride == 3 ? MassAt(problem, o) : nullptr;
            if (mass == nullptr || mass->pattern == nullptr || mass->values == nullptr || !(mass->inertia > 0) ||
                !(weighed[0] && weighed[1] && weighed[2]))
                return false;
            // grown once, kept in the work for later solves
            work.fields.resize(std::max(work.fields.size(), size_t(6 * count)));
            work.massProducts.resize(work.fields.size());
            double* fields = work.fields.data();
            double* products = work.massProducts.data();
            for (int j = 0; j < 6; ++j) {
                std::array<double, 6> motion{};
                motion[size_t(j)] = 1;
                rigidField(motion);
                for (int d = 0; d < count; ++d) fields[j * count + d] = double(work.unit(o + d));
                if (!MassTimes(*mass, fields + j * count, count, products + j * count)) return false;
            }
            const double inertia = double(mass->inertia);
            for (int j = 0; j < 6; ++j)
                for (int k = 0; k < 6; ++k) {
                    double sum = 0;
                    for (int d = 0; d < count; ++d) sum += fields[j * count + d] * products[k * count + d];
                    M[size_t(j)][size_t(k)] = inertia * sum;
                }
            for (int j = 0; j < 3; ++j)
                if (!(std::abs(H[size_t(j)][size_t(j)] - M[size_t(j)][size_t(j)]) <= 0.1 * M[size_t(j)][size_t(j)]))
                    return false;
            return true;
        };
        const bool byMass = !std::all_of(weighed.begin(), weighed.end(), [](bool w) { return w; });
        // an iterate's turns whose columns weigh them are left to the Newton solve
        if (freeBodiesOnly && !byMass) continue;
        if (byMass && !freeOfSupports()) continue;
        if (byMass)
            for (int j = 0; j < 6; ++j)
                for (int k = 0; k < 6; ++k)
                    if (j >= 3 || k >= 3) H[size_t(j)][size_t(k)] = M[size_t(j)][size_t(k)];
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < j; ++k) H[size_t(j)][size_t(k)] = H[size_t(k)][size_t(j)] =
                0.5 * (H[size_t(j)][size_t(k)] + H[size_t(k)][size_t(j)]);
        std::array<double, 6> y{};
        if (!SolvePositive6(H, b, y)) continue;
        // the inertia alone weighs a converged iterate's turns; a turn past half a degree is no
        // rounding but a far iterate's stress, which the mass does not weigh
        if (byMass && !(std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]) <= kLargestTurnByMass)) continue;
        rigidField(y);
        for (int d = 0; d < count; ++d) x(o + d) -= work.unit(o + d);
        corrected = true;
        if (largestTurn != nullptr)
            *largestTurn = std::max(*largestTurn, std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]));
    }
    return corrected;
}

bool CorrectNetTranslations(const SnleProblem<float>& problem, const LinearOperatorVariant& op,
                            Span<const int> actors, Matrix<float, -1, 1>& step, NetCorrectionWork& work) {
    const auto r = problem.GetResidual();
    const int n = step.Rows();
    bool corrected = false;
    if (actors.empty() || r.Rows() != n) return corrected;
    work.product.Resize(n);
    work.unit.Resize(n);
    work.column.Resize(n);
    Apply(op, step, work.product, work.dense);
    for (const int a : actors) {
        if (a < 0 || a >= int(problem.actorResiduals.size())) continue;
        const int o = problem.actorResiduals[size_t(a)].first;
        const int count = problem.actorResiduals[size_t(a)].second->Rows();
        const int stride = NodeStrideAt(problem, o);
        if (stride < 3 || o < 0 || o + count > n) continue;
        // T^T (r - A step), in double: the sums must not add the rounding they resolve
        double net[3] = {}, H[3][3] = {};
        for (int d = 0; d < count; ++d)
            if (d % stride < 3) net[d % stride] += double(r(o + d)) - double(work.product(o + d));
        // T^T A T, a column a translation; where the rows of a translation's own axis cancel by
        // more than a tenth, their sum is mostly the rounding of the elastic forces (which a
        // translation leaves in exact arithmetic), not the inertia and supports it is to weigh
        bool weighed = true;
        for (int axis = 0; axis < 3; ++axis) {
            work.unit.Fill(0);
            for (int d = axis; d < count; d += stride) work.unit(o + d) = 1;
            Apply(op, work.unit, work.column, work.dense);
            double terms = 0;
            for (int d = 0; d < count; ++d) {
                if (d % stride >= 3) continue;
                H[d % stride][axis] += double(work.column(o + d));
                if (d % stride == axis) terms += std::abs(double(work.column(o + d)));
            }
            weighed = weighed && H[axis][axis] >= 0.9 * terms;
        }
        double c[3];
        if (!weighed || !SolvePositive3(H, net, c)) continue;
        for (int d = 0; d < count; ++d)
            if (d % stride < 3) step(o + d) += float(c[d % stride]);
        corrected = true;
    }
    return corrected;
}

}  // namespace tavik
