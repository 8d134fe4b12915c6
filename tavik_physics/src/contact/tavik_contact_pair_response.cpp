#include <contact/tavik_contact_pair_response.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

namespace tavik {

namespace pair_response {
namespace {

using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;
using BlockView = Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

struct Mat3 {
    float m[3][3] = {};
};
Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}
Mat3 Transpose(const Mat3& a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}
Vec3 Mul(const Mat3& a, const Vec3& v) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
    return r;
}
Vec3 CrossV(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Mat3 Skew(const Vec3& r) {
    Mat3 s;
    s.m[0][1] = -r[2];
    s.m[0][2] = r[1];
    s.m[1][0] = r[2];
    s.m[1][2] = -r[0];
    s.m[2][0] = -r[1];
    s.m[2][1] = r[0];
    return s;
}
Mat3 Add(const Mat3& a, const Mat3& b, float s = 1) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][j] + s * b.m[i][j];
    return r;
}
Mat3 RotationOf(const Quaternion& q) {
    const NdArray<Simd<float, 4>, 3> c = RotationColumns(q);
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = c[j][i];
    return r;
}

// the valid index groups of row r of a Jacobian
Span<const IndexGroup> Groups(const ContactJac& jac, int r) {
    const int row = jac.sharedDofs ? 0 : r;
    const int stride = jac.groups.Cols();
    return Span<const IndexGroup>(jac.data.groupStorage.data() + size_t(row) * size_t(stride),
                                  size_t(jac.data.groupCounts[size_t(row)]));
}

// residual[firstIndex + i] += v[sourceOffset + i], each run cut at the residual's end
void AddVectorByIndexGroups(Span<const IndexGroup> groups, const float* v, ContactResidualView residual) {
    const int size = residual.Rows();
    for (const IndexGroup& g : groups) {
        const int n = std::min(g.count, size - g.firstIndex);
        for (int i = 0; i < n; ++i) residual(g.firstIndex + i) += v[g.sourceOffset + i];
    }
}

void AddBlock(WritableMatrixViewVariant<float>& matrix, Span<const IndexGroup> rows, Span<const IndexGroup> cols,
              const std::vector<float>& block, int numRows, int numCols) {
    MatAddSubBlocks(matrix, rows, cols, BlockView(block.data(), numRows, numCols));
}

// column j of contact k's 3 x n value block
const float* ValueColumn(const ContactJac& jac, int k, int j) {
    const int block = jac.sharedValues ? 0 : k;
    return jac.data.valueStorage.data() + 3 * (size_t(block) * size_t(jac.numValueCols) + size_t(j));
}

// V_b^T D V_a, an nb x na row-major block
void Product(const ContactJac& b, const ContactJac& a, int k, const Mat3& D, std::vector<float>& out) {
    const int nb = b.numValueCols, na = a.numValueCols;
    out.assign(size_t(nb) * size_t(na), 0.0f);
    for (int j = 0; j < na; ++j) {
        const float* va = ValueColumn(a, k, j);
        const Vec3 x = Mul(D, Vec3{va[0], va[1], va[2]});
        for (int i = 0; i < nb; ++i) {
            const float* vb = ValueColumn(b, k, i);
            out[size_t(i) * size_t(na) + size_t(j)] = vb[0] * x[0] + vb[1] * x[1] + vb[2] * x[2];
        }
    }
}

void Transposed(const std::vector<float>& in, int rows, int cols, std::vector<float>& out) {
    out.resize(in.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) out[size_t(j) * size_t(rows) + size_t(i)] = in[size_t(i) * size_t(cols) + size_t(j)];
}

Mat3 WeightedDerivative(const Rows& rows, float w) {
    Mat3 S;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) S.m[i][j] = -w * rows[i][j];
    return S;
}

// Every Jacobian's per-contact V^T g into the residual (shared ones summed first) and the
// J^T S J blocks with the cross blocks of every two Jacobians into the matrix.
void GeneralPath(Interval<int> range, const ContactDetectionResult& result, const CollisionResponseResult& response,
                 Span<const float> weights, Span<const ContactJac* const> jacs, ContactResidualView residual,
                 WritableMatrixViewVariant<float>& matrix, bool withResidual, bool withMatrix) {
    const size_t J = jacs.size();
    std::vector<std::vector<float>> gradients(J);
    for (size_t j = 0; j < J; ++j) gradients[j].assign(size_t(jacs[j]->numValueCols), 0.0f);
    std::vector<std::vector<float>> diagonal(J), cross(J * J);
    std::vector<float> block, mirrored, t;
    for (int k = range.begin; k < range.end; ++k) {
        const float w = weights[size_t(result.sampleIndices[size_t(k)])];
        if (withResidual) {
            const Vec3& f = response.force[size_t(k)];
            const Vec3 g{-w * f[0], -w * f[1], -w * f[2]};
            for (size_t j = 0; j < J; ++j) {
                const ContactJac& jac = *jacs[j];
                t.assign(size_t(jac.numValueCols), 0.0f);
                for (int c = 0; c < jac.numValueCols; ++c) {
                    const float* v = ValueColumn(jac, k, c);
                    t[size_t(c)] = v[0] * g[0] + v[1] * g[1] + v[2] * g[2];
                }
                if (jac.sharedDofs)
                    for (size_t c = 0; c < t.size(); ++c) gradients[j][c] += t[c];
                else
                    AddVectorByIndexGroups(Groups(jac, k), t.data(), residual);
            }
        }
        if (!withMatrix) continue;
        const Mat3 S = WeightedDerivative(response.dforce[size_t(k)], w);
        for (size_t j = 0; j < J; ++j) {
            const ContactJac& jac = *jacs[j];
            Product(jac, jac, k, S, block);
            if (jac.sharedDofs) {
                std::vector<float>& sum = diagonal[j];
                if (sum.empty()) sum.assign(block.size(), 0.0f);
                for (size_t i = 0; i < block.size(); ++i) sum[i] += block[i];
            } else {
                AddBlock(matrix, Groups(jac, k), Groups(jac, k), block, jac.numValueCols, jac.numValueCols);
            }
        }
        for (size_t q = 1; q < J; ++q)
            for (size_t p = 0; p < q; ++p) {
                const ContactJac& a = *jacs[p];
                const ContactJac& b = *jacs[q];
                // (rows of b, columns of a) and its transpose
                Product(b, a, k, S, block);
                if (a.sharedDofs && b.sharedDofs) {
                    std::vector<float>& sum = cross[q * J + p];
                    if (sum.empty()) sum.assign(block.size(), 0.0f);
                    for (size_t i = 0; i < block.size(); ++i) sum[i] += block[i];
                    continue;
                }
                AddBlock(matrix, Groups(b, k), Groups(a, k), block, b.numValueCols, a.numValueCols);
                Transposed(block, b.numValueCols, a.numValueCols, mirrored);
                AddBlock(matrix, Groups(a, k), Groups(b, k), mirrored, a.numValueCols, b.numValueCols);
            }
    }
    if (withResidual)
        for (size_t j = 0; j < J; ++j)
            if (jacs[j]->sharedDofs) AddVectorByIndexGroups(Groups(*jacs[j], 0), gradients[j].data(), residual);
    if (!withMatrix) return;
    for (size_t j = 0; j < J; ++j)
        if (!diagonal[j].empty())
            AddBlock(matrix, Groups(*jacs[j], 0), Groups(*jacs[j], 0), diagonal[j], jacs[j]->numValueCols,
                     jacs[j]->numValueCols);
    for (size_t q = 1; q < J; ++q)
        for (size_t p = 0; p < q; ++p) {
            const std::vector<float>& sum = cross[q * J + p];
            if (sum.empty()) continue;
            const ContactJac& a = *jacs[p];
            const ContactJac& b = *jacs[q];
            AddBlock(matrix, Groups(b, 0), Groups(a, 0), sum, b.numValueCols, a.numValueCols);
            Transposed(sum, b.numValueCols, a.numValueCols, mirrored);
            AddBlock(matrix, Groups(a, 0), Groups(b, 0), mirrored, a.numValueCols, b.numValueCols);
        }
}

// six values at the first group's first DoF; a write past the residual is refused
void AddWrench(const ContactJac& jac, const float (&wrench)[6], ContactResidualView residual) {
    const Span<const IndexGroup> groups = Groups(jac, 0);
    if (groups.empty()) return;
    const int g = groups[0].firstIndex;
    const bool inside = g >= 0 && g + 6 <= residual.Rows();
    TAVIK_ASSERT(inside, "Rigid contact wrench outside the residual.");
    if (!inside) return;
    for (int i = 0; i < 6; ++i) residual(g + i) += wrench[i];
}

void Put(std::vector<float>& block, int row, int col, const Mat3& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) block[size_t(row + i) * 6 + size_t(col + j)] = m.m[i][j];
}

template <int32_t G>
void RigidPath(const ContactResponseRead& reg, entt::entity a, entt::entity b, Interval<int> range,
               const ContactDetectionResult& result, const CollisionResponseResult& response, Span<const float> weights,
               const ContactJac& Ja, const ContactJac& Jb, ContactResidualView residual,
               WritableMatrixViewVariant<float>& matrix, bool withResidual, bool withMatrix) {
    using State = std::conditional_t<G == 1, CRigidState<TimeStep::StageStart>, CRigidState<TimeStep::Current>>;
    const TransformRT& poseA = reg.Get<State>(a).value;
    const TransformRT& poseB = reg.Get<State>(b).value;
    const Simd<float, 4>& centre = reg.Get<CRigidBodyInertia>(b).centerOfMass;
    const Vec3 c{centre[0], centre[1], centre[2]};
    const Mat3 R = RotationOf(poseB.rotation), RT = Transpose(R);
    const auto& points = G == 1 ? result.referencePositions : result.positions;
    Vec3 Fl{}, Tl{};
    Mat3 A, B, C;
    for (int k = range.begin; k < range.end; ++k) {
        const float w = weights[size_t(result.sampleIndices[size_t(k)])];
        const Vec3& p = points[size_t(k)];
        const Vec3 r{p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        if (withResidual) {
            const Vec3& f = response.force[size_t(k)];
            const Vec3 u{-w * f[0], -w * f[1], -w * f[2]};
            const Vec3 tau = CrossV(r, u);
            for (int i = 0; i < 3; ++i) {
                Fl[i] += u[i];
                Tl[i] += tau[i];
            }
        }
        if (withMatrix) {
            const Mat3 S = WeightedDerivative(response.dforce[size_t(k)], w);
            const Mat3 X = Skew(r);
            const Mat3 XS = Mul(X, S);
            A = Add(A, S);
            B = Add(B, XS);
            C = Add(C, Mul(XS, X));
        }
    }
    const Vec3& xa = poseA.translation;
    const Vec3& tb = poseB.translation;
    if (withResidual) {
        const Vec3 F = Mul(R, Fl), T = Mul(R, Tl);
        const Vec3 arm = CrossV({tb[0] - xa[0], tb[1] - xa[1], tb[2] - xa[2]}, F);
        const float wa[6] = {F[0], F[1], F[2], T[0] + arm[0], T[1] + arm[1], T[2] + arm[2]};
        const float wb[6] = {-F[0], -F[1], -F[2], -T[0], -T[1], -T[2]};
        AddWrench(Ja, wa, residual);
        AddWrench(Jb, wb, residual);
    }
    if (!withMatrix) return;
    const Mat3 Aw = Mul(Mul(R, A), RT), Bw = Mul(Mul(R, B), RT), Cw = Mul(Mul(R, C), RT);
    const Mat3 Dx = Skew({xa[0] - tb[0], xa[1] - tb[1], xa[2] - tb[2]});
    const Mat3 BwT = Transpose(Bw);
    const Mat3 upper = Add(BwT, Mul(Aw, Dx));
    const Mat3 Cneg{};
    std::vector<float> Haa(36), Hbb(36), Hab(36), Hba(36);
    Put(Hbb, 0, 0, Aw);
    Put(Hbb, 0, 3, BwT);
    Put(Hbb, 3, 0, Bw);
    Put(Hbb, 3, 3, Add(Cneg, Cw, -1));
    Put(Haa, 0, 0, Aw);
    Put(Haa, 0, 3, upper);
    Put(Haa, 3, 0, Transpose(upper));
    Put(Haa, 3, 3, Add(Add(Add(Cneg, Cw, -1), Mul(Bw, Dx)), Add(Mul(Dx, BwT), Mul(Mul(Dx, Aw), Dx)), -1));
    Put(Hab, 0, 0, Add(Cneg, Aw, -1));
    Put(Hab, 0, 3, Add(Cneg, BwT, -1));
    Put(Hab, 3, 0, Add(Cneg, Transpose(upper), -1));
    Put(Hab, 3, 3, Add(Cw, Mul(Dx, BwT)));
    Transposed(Hab, 6, 6, Hba);
    const Span<const IndexGroup> ga = Groups(Ja, 0), gb = Groups(Jb, 0);
    AddBlock(matrix, ga, ga, Haa, 6, 6);
    AddBlock(matrix, gb, gb, Hbb, 6, 6);
    AddBlock(matrix, ga, gb, Hab, 6, 6);
    AddBlock(matrix, gb, ga, Hba, 6, 6);
}

}  // namespace
}  // namespace pair_response

bool HasValues(const WritableMatrixViewVariant<float>& matrix) {
    return std::visit(
        [](const auto& m) -> bool {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, SparseMatrixView<float>>)
                return m.NumNonZeros() > 0;
            else if constexpr (std::is_same_v<M, BlockSparseMatrixView<float, 3>> ||
                               std::is_same_v<M, BlockSparseMatrixView<float, 4>>)
                return m.NumNonZeroBlocks() > 0;
            else
                return int64_t(m.Rows()) * m.Cols() > 0;
        },
        matrix);
}

template <int32_t G>
void AssembleContactPairResponse(const ContactResponseRead& reg, entt::entity colliding, entt::entity collider,
                                 Interval<int> range, const ContactDetectionResult& result,
                                 const CollisionResponseResult& response, Span<const float> weights,
                                 Span<const ContactJac* const> jacobians, Allocator*, double* energy,
                                 ContactResidualView residual, WritableMatrixViewVariant<float>& matrix, bool rigidPair) {
    using namespace pair_response;
    if (energy != nullptr)
        for (int k = range.begin; k < range.end; ++k)
            *energy = std::fma(double(weights[size_t(result.sampleIndices[size_t(k)])]), response.energy[size_t(k)], *energy);
    const bool withResidual = residual.Rows() > 0;
    const bool withMatrix = HasValues(matrix);
    if (!withResidual && !withMatrix) return;
    // a missing or uncompressed Jacobian adds nothing rather than reading what is not there
    for (const ContactJac* jac : jacobians) {
        TAVIK_ASSERT(jac != nullptr, "Contact Jacobian must exist");
        if (jac == nullptr) return;
        TAVIK_ASSERT(jac->groupsInitialized, "Index groups not initialized");
        if (!jac->groupsInitialized) return;
    }
    if (rigidPair) {
        if (jacobians.size() < 2) return;
        RigidPath<G>(reg, colliding, collider, range, result, response, weights, *jacobians[0], *jacobians[1], residual,
                     matrix, withResidual, withMatrix);
        return;
    }
    GeneralPath(range, result, response, weights, jacobians, residual, matrix, withResidual, withMatrix);
}

template void AssembleContactPairResponse<0>(const ContactResponseRead&, entt::entity, entt::entity, Interval<int>,
                                             const ContactDetectionResult&, const CollisionResponseResult&,
                                             Span<const float>, Span<const ContactJac* const>, Allocator*, double*,
                                             ContactResidualView, WritableMatrixViewVariant<float>&, bool);
template void AssembleContactPairResponse<1>(const ContactResponseRead&, entt::entity, entt::entity, Interval<int>,
                                             const ContactDetectionResult&, const CollisionResponseResult&,
                                             Span<const float>, Span<const ContactJac* const>, Allocator*, double*,
                                             ContactResidualView, WritableMatrixViewVariant<float>&, bool);

}  // namespace tavik
