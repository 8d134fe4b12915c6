/*
 * Adds a contact pair's weighted energy, residual and Hessian blocks to the caller's outputs. A
 * contact with weight w, force f and force derivative D enters as -w f and S = -w D, carried to
 * the DoFs by the Jacobians' transposes. A rigid pair first sums its contacts in the collider's
 * frame and places one wrench per body and four blocks at the end; other pairs go contact by
 * contact for the residual and batch by batch for the matrix. A companion routine sums magnitudes
 * of rounding in the rigid residual and places them at the same DoFs as the wrenches.
 */
#include <contact/tavik_contact_pair_response.h>

#include <world/tavik_scene_components.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace tavik {

namespace pair_response {
namespace {

using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;
using BlockView = Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

// Indexed as m[row][column]. The zero start matters: Skew leaves its diagonal unset and RigidPath
// adds into fresh matrices.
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
// The matrix whose product with v is the cross product r x v: for r = (0, 0, 1) and v = (1, 0, 0)
// it gives (0, 1, 0). Its transpose is its negative, which the block formulas in RigidPath rely
// on.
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
// Returns a + s b, so s = -1 subtracts, and with a zero matrix as a it negates b.
Mat3 Add(const Mat3& a, const Mat3& b, float s = 1) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][j] + s * b.m[i][j];
    return r;
}
// RotationColumns yields columns, so the indices are swapped to store rows.
Mat3 RotationOf(const Quaternion& q) {
    const NdArray<Simd<float, 4>, 3> c = RotationColumns(q);
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = c[j][i];
    return r;
}

// Both arrays are row-major, out being cols x rows. They must not overlap, since entries are
// written before all of the input has been read.
void Transposed(const float* in, int rows, int cols, float* out) {
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) out[size_t(j) * size_t(rows) + size_t(i)] = in[size_t(i) * size_t(cols) + size_t(j)];
}

// The sign matches the -w f of the residual, so the matrix is the derivative of what the residual
// adds. Of each four-lane row the first three lanes are read.
Mat3 WeightedDerivative(const Rows& rows, float w) {
    Mat3 S;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) S.m[i][j] = -w * rows[i][j];
    return S;
}

// Every Jacobian's V^T g into the residual (shared ones summed over the range first) and the
// V^T D V blocks with the cross blocks of every two Jacobians into the matrix, a batch of contacts
// with equal DoF rows at a time.
void GeneralPath(Interval<int> range, const ContactDetectionResult& result, const CollisionResponseResult& response,
                 SampleWeights weights, Span<const ContactJac* const> jacs, Allocator* scratch,
                 ContactResidualView residual, WritableMatrixViewVariant<float>& matrix, bool withResidual, bool withMatrix) {
    ContactPairAdders adders(jacs, withResidual, withMatrix, scratch);
    if (withResidual) {
        for (int k = range.begin; k < range.end; ++k) {
            const float w = weights[size_t(result.sampleIndices[size_t(k)])];
            const Vec3& f = response.force[size_t(k)];
            // g = -w f
            const float g0 = -w * f[0], g1 = -w * f[1], g2 = -w * f[2];
            for (ContactGradientAccumulator& accumulator : adders.gradients) {
                const ContactJac& jac = *accumulator.jac;
                const float* V = ContactValueBlock(jac, k);
                float* t = accumulator.vector.data();
                for (int c = 0; c < jac.numValueCols; ++c) {
                    // V holds three values per column, so this is column c dotted with g: the
                    // column (0, 1, 0) with w = 2 and f = (0, 3, 0) gives -6.
                    const float tc = V[3 * c] * g0 + V[3 * c + 1] * g1 + V[3 * c + 2] * g2;
                    // With shared DoFs the vector sums over the range and is placed after the
                    // loop. Otherwise each contact overwrites it, so it has to be placed before
                    // the next contact comes.
                    t[c] = jac.sharedDofs ? t[c] + tc : tc;
                }
                if (!jac.sharedDofs) AddVectorByIndexGroups(jac, k, t, residual);
            }
        }
        for (const ContactGradientAccumulator& accumulator : adders.gradients) AddContactGradient(accumulator, residual, scratch);
    }
    if (!withMatrix) return;
    int batch[kMaxContactBatch];
    for (int begin = range.begin; begin < range.end;) {
        // The end must lie past begin, or the loop would not advance, and at most kMaxContactBatch
        // contacts further on, as batch is a fixed array.
        const int end = ContactBatchEnd(jacs, begin, range.end);
        for (int k = begin; k < end; ++k) {
            const Mat3 S = WeightedDerivative(response.dforce[size_t(k)], weights[size_t(result.sampleIndices[size_t(k)])]);
            // Products are stored by slot within the batch: with begin 8, contact 10 goes to slot
            // 2. The next batch starts again at slot 0, so the blocks of this one must be added
            // before it.
            for (ContactForceDerivativeProducts& products : adders.products) StoreForceDerivativeProduct(products, k - begin, k, S.m);
            batch[k - begin] = k;
        }
        const Span<const int> contacts(batch, size_t(end - begin));
        for (ContactHessianDiagonalBlock& diagonal : adders.diagonals) AddContactHessianDiagonalBlocks(diagonal, contacts, matrix);
        for (ContactHessianCrossBlock& cross : adders.crosses) AddContactHessianCrossBlocks(cross, contacts, matrix);
        begin = end;
    }
    for (const ContactHessianDiagonalBlock& diagonal : adders.diagonals)
        AddContactHessianDiagonalBlocksGrouped(diagonal, matrix, scratch);
    for (ContactHessianCrossBlock& cross : adders.crosses) AddContactHessianCrossBlocksGrouped(cross, matrix);
}

// the wrench through jacAux^T when set, else as six values at the first group's first DoF; a
// write past the residual is refused
void AddWrench(const ContactJac& jac, const float (&wrench)[6], ContactResidualView residual, Allocator* scratch) {
    if (HasJacAux(jac)) {
        // jacAux^T w, jacAux column-major 6 x numDofs
        DynamicArray<float> mapped(size_t(jac.numDofs), scratch);
        // Entry (i, d) lies at i + 6 d, so row 1 of column 2 is entry 13. Each DoF takes the dot
        // product of its column with the wrench.
        const float* aux = jac.jacAux.data();
        for (int d = 0; d < jac.numDofs; ++d)
            for (int i = 0; i < 6; ++i) mapped[size_t(d)] += aux[size_t(i) + 6 * size_t(d)] * wrench[i];
        AddVectorByIndexGroups(jac, 0, mapped.data(), residual);
        return;
    }
    // The wrench is already a sum over the range, so the index groups of contact 0 place it for
    // all of them.
    const Span<const IndexGroup> groups = ContactIndexGroups(jac, 0);
    if (groups.empty()) return;
    const int g = groups[0].firstIndex;
    // All six rows must fit: a residual of 12 rows takes g = 6 but not g = 7.
    const bool inside = g >= 0 && g + 6 <= residual.Rows();
    TAVIK_ASSERT(inside, "Rigid contact wrench outside the residual.");
    // Tested apart from the assertion, so the write is skipped even where a failed assertion does
    // not stop the program.
    if (!inside) return;
    for (int i = 0; i < 6; ++i) residual(g + i) += wrench[i];
}

// a 6 x 6 block at (rows of r, columns of c), each side mapped through its jacAux where set
void AddRigidBlock(WritableMatrixViewVariant<float>& matrix, const ContactJac& r, const ContactJac& c, const float* block,
                   Allocator* scratch) {
    // With no jacAux on either side the block already has the size of the DoFs it goes to and
    // needs no mapping or scratch memory.
    if (!HasJacAux(r) && !HasJacAux(c)) {
        MatAddSubBlocks(matrix, ContactIndexGroups(r, 0), ContactIndexGroups(c, 0), BlockView(block, 6, 6));
        return;
    }
    DynamicArray<float> mapped(scratch);
    // The entries start uninitialised, so MapContactBlock has to write each of them.
    mapped.resize_noinit(size_t(PlacedCols(r)) * size_t(PlacedCols(c)));
    MapContactBlock(r, c, block, mapped.data(), scratch);
    MatAddSubBlocks(matrix, ContactIndexGroups(r, 0), ContactIndexGroups(c, 0), BlockView(mapped.data(), PlacedCols(r), PlacedCols(c)));
}

// Overwrites a 3 x 3 part of a row-major 6 x 6 block whose corner is at (row, col). With row 3 and
// col 0, entry (1, 2) of m lands at 4 * 6 + 2 = 26.
void Put(float (&block)[36], int row, int col, const Mat3& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) block[(row + i) * 6 + col + j] = m.m[i][j];
}

// Sums forces, moments and derivative products over the range in b's frame, where the contact
// points are given, and rotates the sums to the world once. That keeps rotations and matrix writes
// out of the contact loop. Ja must belong to a and Jb to b, since the two get different wrenches
// and blocks.
template <int32_t G>
void RigidPath(const ContactResponseRead& reg, entt::entity a, entt::entity b, Interval<int> range,
               const ContactDetectionResult& result, const CollisionResponseResult& response, SampleWeights weights,
               const ContactJac& Ja, const ContactJac& Jb, Allocator* scratch, ContactResidualView residual,
               WritableMatrixViewVariant<float>& matrix, bool withResidual, bool withMatrix) {
    using State = std::conditional_t<G == 1, CRigidState<TimeStep::StageStart>, CRigidState<TimeStep::Current>>;
    const TransformRT& poseA = reg.Get<State>(a).value;
    const TransformRT& poseB = reg.Get<State>(b).value;
    const Simd<float, 4>& centre = reg.Get<CRigidBodyInertia>(b).centerOfMass;
    const Vec3 c{centre[0], centre[1], centre[2]};
    const Mat3 R = RotationOf(poseB.rotation), RT = Transpose(R);
    // Points and poses must belong to the same state: G = 1 pairs the reference positions with the
    // stage-start poses, G = 0 the current positions with the current poses.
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
            // The moment of the weighted force about c: r = (0, 0, 2) and u = (3, 0, 0) give (0,
            // 6, 0).
            const Vec3 tau = CrossV(r, u);
            for (int i = 0; i < 3; ++i) {
                Fl[i] += u[i];
                Tl[i] += tau[i];
            }
        }
        if (withMatrix) {
            // A += S, B += X S, C += X S X with X = [r]x, whose six non-zero entries are written out
            const Mat3 S = WeightedDerivative(response.dforce[size_t(k)], w);
            Mat3 XS;
            for (int j = 0; j < 3; ++j) {
                XS.m[0][j] = -r[2] * S.m[1][j] + r[1] * S.m[2][j];
                XS.m[1][j] = r[2] * S.m[0][j] - r[0] * S.m[2][j];
                XS.m[2][j] = -r[1] * S.m[0][j] + r[0] * S.m[1][j];
            }
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    A.m[i][j] += S.m[i][j];
                    B.m[i][j] += XS.m[i][j];
                }
                // Column 0 of X is (0, r2, -r1), so two products per entry suffice; the next two
                // lines use columns 1 and 2 in the same way.
                C.m[i][0] += XS.m[i][1] * r[2] - XS.m[i][2] * r[1];
                C.m[i][1] += -XS.m[i][0] * r[2] + XS.m[i][2] * r[0];
                C.m[i][2] += XS.m[i][0] * r[1] - XS.m[i][1] * r[0];
            }
        }
    }
    const Vec3& xa = poseA.translation;
    const Vec3& tb = poseB.translation;
    if (withResidual) {
        // Rotation is linear, so rotating the sums equals summing rotated contacts.
        const Vec3 F = Mul(R, Fl), T = Mul(R, Tl);
        const Vec3 arm = CrossV({tb[0] - xa[0], tb[1] - xa[1], tb[2] - xa[2]}, F);
        // Force first, then moment. b receives the opposite force, so the forces on the two bodies
        // cancel.
        const float wa[6] = {F[0], F[1], F[2], T[0] + arm[0], T[1] + arm[1], T[2] + arm[2]};
        const float wb[6] = {-F[0], -F[1], -F[2], -T[0], -T[1], -T[2]};
        AddWrench(Ja, wa, residual, scratch);
        AddWrench(Jb, wb, residual, scratch);
    }
    if (!withMatrix) return;
    // These are 3 x 3 forms acting on vectors at both sides, so changing frame takes R on the left
    // and its transpose on the right.
    const Mat3 Aw = Mul(Mul(R, A), RT), Bw = Mul(Mul(R, B), RT), Cw = Mul(Mul(R, C), RT);
    const Mat3 Dx = Skew({xa[0] - tb[0], xa[1] - tb[1], xa[2] - tb[2]});
    const Mat3 BwT = Transpose(Bw);
    // Replacing X by X - Dx in -S X gives B^T + A Dx. Writing B^T for -S X takes the force
    // derivative to be symmetric.
    const Mat3 upper = Add(BwT, Mul(Aw, Dx));
    // Stays zero; it is the first operand wherever a matrix is to be negated.
    const Mat3 Cneg{};
    float Haa[36] = {}, Hbb[36] = {}, Hab[36] = {}, Hba[36] = {};
    // With levers X on both sides the block is [I; X] S [I, -X], which multiplies out to A, B^T, B
    // and -C.
    Put(Hbb, 0, 0, Aw);
    Put(Hbb, 0, 3, BwT);
    Put(Hbb, 3, 0, Bw);
    Put(Hbb, 3, 3, Add(Cneg, Cw, -1));
    Put(Haa, 0, 0, Aw);
    Put(Haa, 0, 3, upper);
    Put(Haa, 3, 0, Transpose(upper));
    // Expands -(X - Dx) S (X - Dx) into -C + B Dx - Dx B^T - Dx A Dx, so the contacts need not be
    // visited again with a's lever.
    Put(Haa, 3, 3, Add(Add(Add(Cneg, Cw, -1), Mul(Bw, Dx)), Add(Mul(Dx, BwT), Mul(Mul(Dx, Aw), Dx)), -1));
    // The coupling has the opposite sign of the diagonal blocks, with a's lever X - Dx on the rows
    // and b's lever X on the columns.
    Put(Hab, 0, 0, Add(Cneg, Aw, -1));
    Put(Hab, 0, 3, Add(Cneg, BwT, -1));
    Put(Hab, 3, 0, Add(Cneg, Transpose(upper), -1));
    Put(Hab, 3, 3, Add(Cw, Mul(Dx, BwT)));
    // The block for b's rows and a's columns is the exact transpose, so the two coupling blocks
    // stay symmetric to each other.
    Transposed(Hab, 6, 6, Hba);
    AddRigidBlock(matrix, Ja, Ja, Haa, scratch);
    AddRigidBlock(matrix, Jb, Jb, Hbb, scratch);
    AddRigidBlock(matrix, Ja, Jb, Hab, scratch);
    AddRigidBlock(matrix, Jb, Ja, Hba, scratch);
}

// the wrench's magnitudes m where AddWrench places the wrench, through |jacAux|^T where set
void AddWrenchMagnitudes(const ContactJac& jac, const float (&m)[6], ContactResidualView magnitude, Allocator* scratch) {
    if (HasJacAux(jac)) {
        DynamicArray<float> mapped(size_t(jac.numDofs), scratch);
        const float* aux = jac.jacAux.data();
        for (int d = 0; d < jac.numDofs; ++d)
            for (int i = 0; i < 6; ++i) {
                // Absolute values keep contributions from cancelling: entries 1 and -1 with
                // magnitudes 2 and 2 give 4, where the signed sum would be 0.
                const float a = aux[size_t(i) + 6 * size_t(d)];
                mapped[size_t(d)] += std::abs(a) * m[i];
            }
        AddVectorByIndexGroups(jac, 0, mapped.data(), magnitude);
        return;
    }
    const Span<const IndexGroup> groups = ContactIndexGroups(jac, 0);
    if (groups.empty()) return;
    const int g = groups[0].firstIndex;
    // A wrench that does not fit is skipped here without an assertion.
    if (g < 0 || g + 6 > magnitude.Rows()) return;
    for (int i = 0; i < 6; ++i) magnitude(g + i) += m[i];
}

}  // namespace
}  // namespace pair_response

// Decides whether a matrix is wanted at all. Sparse kinds are judged by stored entries and not by
// size, so a 100 x 100 matrix with an empty pattern counts as having no values. The dense product
// is taken in 64 bits, as 50000 x 50000 would overflow an int.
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

// The result refers to the storage of the given matrix, which must outlive it and must not be
// rebuilt while it is in use. Whatever is not one of the sparse kinds is viewed as dense and
// column-major.
WritableMatrixViewVariant<float> AsWritableMatrixView(OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> WritableMatrixViewVariant<float> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>>)
                return BlockSparseMatrixView<float, 3>(m);
            else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 4>>)
                return BlockSparseMatrixView<float, 4>(m);
            else if constexpr (std::is_same_v<M, SparseMatrix<float>>)
                return SparseMatrixView<float>(m);
            else
                return Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>(m.data(), m.Rows(),
                                                                                                   m.Cols());
        },
        matrix);
}

// The simulation parameters must already be in the registry's context, as the pointer found there
// is used untested. An entity without CColliderInfo counts as ColliderType::None.
ContactEvalConfig MakeContactEvalConfig(const entt::registry& reg, entt::entity e, bool fitted) {
    const auto* info = reg.try_get<CColliderInfo>(e);
    return MakeContactEvalConfig(reg.ctx().find<CSimulationParams>()->experimentalEval,
                                 info != nullptr ? info->type : ColliderType::None,
                                 reg.any_of<TagShellActor, TagRodActor>(e), fitted);
}

ContactEvalConfig MakeContactEvalConfig(const ExperimentalEvalParams& eval, ColliderType collidingType,
                                        bool shellOrRod, bool fittedFrictionHessian) {
    ContactEvalConfig config;
    // True also for an actor that has no collider info, since that arrives here as None.
    config.usePenaltyExtraPadding = collidingType == ColliderType::None || collidingType == ColliderType::PointCloud;
    config.hasCollidingNormals = !shellOrRod;
    config.explicitNormals = eval.explicitNormals;
    config.fadeFriction = eval.fadeFriction;
    config.implicitNormalForceForDissipation = eval.implicitNormalForceForDissipation;
    config.fittedFrictionHessian = fittedFrictionHessian;
    config.frictionModel = eval.frictionModel;
    return config;
}

// Each output is optional: a null energy, a residual without rows or a matrix without values is
// left out. Nothing is cleared first, so results add to what the caller already holds.
template <int32_t G>
void AssembleContactPairResponse(const ContactResponseRead& reg, entt::entity colliding, entt::entity collider,
                                 Interval<int> range, const ContactDetectionResult& result,
                                 const CollisionResponseResult& response, SampleWeights weights,
                                 Span<const ContactJac* const> jacobians, Allocator* scratch, double* energy,
                                 ContactResidualView residual, WritableMatrixViewVariant<float>& matrix, bool rigidPair) {
    using namespace pair_response;
    // Summed in double, with one rounding per contact, on top of the value passed in.
    if (energy != nullptr)
        for (int k = range.begin; k < range.end; ++k)
            *energy = std::fma(double(weights[size_t(result.sampleIndices[size_t(k)])]), response.energy[size_t(k)], *energy);
    const bool withResidual = residual.Rows() > 0;
    const bool withMatrix = HasValues(matrix);
    // Comes before the Jacobian checks, so a call for the energy alone needs no Jacobians.
    if (!withResidual && !withMatrix) return;
    // a missing or uncompressed Jacobian adds nothing rather than reading what is not there
    for (const ContactJac* jac : jacobians) {
        TAVIK_ASSERT(jac != nullptr, "Contact Jacobian must exist");
        // All Jacobians are checked before anything is placed, so a rejected pair leaves residual
        // and matrix untouched, though its energy has been added by then.
        if (jac == nullptr) return;
        TAVIK_ASSERT(jac->groupsInitialized, "Index groups not initialized");
        if (!jac->groupsInitialized) return;
    }
    if (rigidPair) {
        // The rigid path takes the first two Jacobians, the colliding body's and then the
        // collider's.
        if (jacobians.size() < 2) return;
        RigidPath<G>(reg, colliding, collider, range, result, response, weights, *jacobians[0], *jacobians[1], scratch,
                     residual, matrix, withResidual, withMatrix);
        return;
    }
    GeneralPath(range, result, response, weights, jacobians, scratch, residual, matrix, withResidual, withMatrix);
}

void AddRigidPairResidualMagnitudes(const ContactResponseRead& reg, entt::entity a, entt::entity b, Interval<int> range,
                                    const ContactDetectionResult& result, Span<const float> stiffness,
                                    Span<const float> tangential, SampleWeights weights, const ContactJac& Ja,
                                    const ContactJac& Jb, Allocator* scratch, ContactResidualView magnitude) {
    using namespace pair_response;
    if (!Ja.groupsInitialized || !Jb.groupsInitialized) return;
    const TransformRT& poseA = reg.Get<CRigidState<TimeStep::Current>>(a).value;
    const TransformRT& poseB = reg.Get<CRigidState<TimeStep::Current>>(b).value;
    const Simd<float, 4>& centre = reg.Get<CRigidBodyInertia>(b).centerOfMass;
    const Mat3 R = RotationOf(poseB.rotation);
    const Vec3& xa = poseA.translation;
    const Vec3& tb = poseB.translation;
    float ma[6] = {}, mb[6] = {};
    // The shortest array limits the range: a range ending at 10 with 8 stiffness values stops at
    // 8.
    const int end = std::min({range.end, isize(result.positions), isize(result.sdfInfo.gradients), isize(stiffness),
                              isize(tangential)});
    for (int k = std::max(range.begin, 0); k < end; ++k) {
        const Vec3& p = result.positions[size_t(k)];
        const Vec3 pw = Mul(R, p);
        const Vec3 world{pw[0] + tb[0], pw[1] + tb[1], pw[2] + tb[2]};
        // the depth is read from the point in the world and in the collider's frame, which round
        // at their magnitudes, and the penalty's slope moves the force by that much
        const float s = std::max(std::hypot(p[0], p[1], p[2]), std::hypot(world[0], world[1], world[2]));
        const Vec3& g = result.sdfInfo.gradients[size_t(k)];
        const float gl = std::hypot(g[0], g[1], g[2]);
        const float w = weights[size_t(result.sampleIndices[size_t(k)])];
        const float m = w * std::abs(stiffness[size_t(k)]) * s * gl;
        // friction moves across the tangent plane by its stiffness there
        const float mt = w * std::abs(tangential[size_t(k)]) * s;
        // A zero gradient has no direction, so n stays zero instead of dividing by zero. The
        // normal part then vanishes and the tangential part counts in full along each axis.
        const Vec3 n = gl > 0 ? Mul(R, Vec3{g[0] / gl, g[1] / gl, g[2] / gl}) : Vec3{};
        // the force moves along the normal, its moments by their levers: about a's origin (where
        // its wrench is taken) and about b's centre
        const Vec3 rb = Mul(R, Vec3{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]});
        const Vec3 ra{world[0] - xa[0], world[1] - xa[1], world[2] - xa[2]};
        const Vec3 ta = CrossV(ra, n), tbm = CrossV(rb, n);
        // the contacts of a body share the rounding of its pose: their magnitudes add
        for (int i = 0; i < 3; ++i) {
            // a tangential force's share along axis i, and its moment's lever about that axis
            const float across = std::sqrt(std::max(0.0f, 1 - n[i] * n[i]));
            const int j = (i + 1) % 3, l = (i + 2) % 3;
            ma[i] += m * std::abs(n[i]) + mt * across;
            mb[i] += m * std::abs(n[i]) + mt * across;
            // The tangential lever is the distance of the point from axis i: for ra = (1, 3, 4)
            // and axis 0 it is 5.
            ma[3 + i] += m * std::abs(ta[i]) + mt * std::hypot(ra[j], ra[l]);
            mb[3 + i] += m * std::abs(tbm[i]) + mt * std::hypot(rb[j], rb[l]);
        }
    }
    // Placed once per body after the loop, at the DoFs where AddWrench puts the matching wrench.
    AddWrenchMagnitudes(Ja, ma, magnitude, scratch);
    AddWrenchMagnitudes(Jb, mb, magnitude, scratch);
}

// Covers every contact of the result at the current state. The matrix is taken by value, but it is
// a view, so the blocks still reach the caller's storage.
void AssembleCollisionResponse(const ContactResponseRead& registry, entt::entity colliding, entt::entity collider,
                               const ContactDetectionResult& result, const CollisionResponseResult& response,
                               SampleWeights weights, Span<const ContactJac* const> jacobians, Allocator* scratch,
                               double* energy, ContactResidualView residual, WritableMatrixViewVariant<float> matrix,
                               bool rigidPair) {
    const Interval<int> all{0, int(result.sampleIndices.size())};
    AssembleContactPairResponse<0>(registry, colliding, collider, all, result, response, weights, jacobians, scratch,
                                   energy, residual, matrix, rigidPair);
}

// The template is defined in this source file, so other sources can link to just the targets
// instantiated here, 0 and 1.
template void AssembleContactPairResponse<0>(const ContactResponseRead&, entt::entity, entt::entity, Interval<int>,
                                             const ContactDetectionResult&, const CollisionResponseResult&,
                                             SampleWeights, Span<const ContactJac* const>, Allocator*, double*,
                                             ContactResidualView, WritableMatrixViewVariant<float>&, bool);
template void AssembleContactPairResponse<1>(const ContactResponseRead&, entt::entity, entt::entity, Interval<int>,
                                             const ContactDetectionResult&, const CollisionResponseResult&,
                                             SampleWeights, Span<const ContactJac* const>, Allocator*, double*,
                                             ContactResidualView, WritableMatrixViewVariant<float>&, bool);

}  // namespace tavik
