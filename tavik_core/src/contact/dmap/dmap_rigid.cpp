/*
 * Carries contact Jacobians through a constant rotation, or fills one output slice for a moving
 * body or from a stored contact query. A block is kept column by column, three floats each; for a
 * body with written values, three translations come before three rotations. Resize fixes the
 * layout before values or DoF rows are written. The body maps share the helpers for the DoF row,
 * which is either six consecutive DoFs or an auxiliary list. Maps that read a query need it set
 * before they write.
 */
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/log_once.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <cmath>
#include <cstring>
#include <string>

namespace tavik::dmap {

namespace {

using Vec3 = NdArray<float, 3>;

// R[r][c] of the rotation q as stored (not normalised): column c is q applied to e_c
NdArray<float, 3, 3> RotationOf(const Quaternion& q) {
    NdArray<float, 3, 3> R;
    for (size_t c = 0; c < 3; ++c) {
        Vec3 axis{};
        axis[c] = 1.0f;
        const Vec3 column = Rotate(q, axis);
        for (size_t r = 0; r < 3; ++r) R[r][c] = column[r];
    }
    return R;
}

void StoreColumn(float* block, int column, const Vec3& v) {
    for (int r = 0; r < 3; ++r) block[3 * column + r] = v[size_t(r)];
}

// sin(u)/u, its series below u⁴ < 2⁻²³
float Sinc(float u) {
    // The series also covers u = 0, where the quotient would be 0/0. The switch lies near |u| =
    // 0.0186; there the first dropped term, u⁴/120, is about 1e-9, far below a float's rounding
    // step near 1.
    const float u2 = u * u;
    if (u2 * u2 < 1.1920929e-7f) return 1.0f - u2 / 6.0f;
    return std::sin(u) / u;
}

// R = I + a [θ]× + b [θ]×², a = sinc φ, b = ½ sinc²(φ/2), θ the rotation vector of q
NdArray<float, 3, 3> RotationThroughVector(const Quaternion& q) {
    const Vec3 theta = QuaternionToRotationVector(q);
    const float phi = std::sqrt((theta[0] * theta[0] + theta[1] * theta[1]) + theta[2] * theta[2]);
    const float a = Sinc(phi);
    const float half = Sinc(0.5f * phi);
    // This equals (1 − cos φ)/φ² without subtracting nearly equal numbers at small angles. For a
    // quarter turn about z, φ ≈ 1.571, a ≈ 0.637 and b ≈ 0.405, so R[0][1] ≈ −0.637 · 1.571 ≈ −1
    // and R[0][0] ≈ 1 − 0.405 · 2.467 ≈ 0.
    const float b = 0.5f * half * half;
    const float K[3][3] = {{0.0f, -theta[2], theta[1]}, {theta[2], 0.0f, -theta[0]}, {-theta[1], theta[0], 0.0f}};
    NdArray<float, 3, 3> R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const float K2 = (K[r][0] * K[0][c] + K[r][1] * K[1][c]) + K[r][2] * K[2][c];
            R[size_t(r)][size_t(c)] = (float(r == c) + a * K[r][c]) + b * K2;
        }
    return R;
}

// RotationThroughVector of the last quaternion this thread asked for, by its bits: a chain's
// constant frame is the same for every pair of an actor, and the inverse trigonometry would
// otherwise be a good part of a small pair's cost
const NdArray<float, 3, 3>& CachedRotationThroughVector(const Quaternion& q) {
    // One memo per thread needs no lock, and valid covers the first call, when bits hold nothing
    // yet. Since bits are compared, q and −q count as different and merely cost a recomputation.
    // The next different quaternion on this thread overwrites the returned matrix, so a caller
    // that keeps it must copy it.
    struct Memo {
        unsigned char bits[sizeof(Quaternion)];
        NdArray<float, 3, 3> R;
        bool valid = false;
    };
    thread_local Memo memo;
    if (!memo.valid || std::memcmp(memo.bits, &q, sizeof(Quaternion)) != 0) {
        memo.R = RotationThroughVector(q);
        std::memcpy(memo.bits, &q, sizeof(Quaternion));
        memo.valid = true;
    }
    return memo.R;
}

// The shared DoF row of a rigid block: the auxiliary DoFs when there are, else the six own
int RigidDofCount(Span<const int> dofsAux) { return dofsAux.size() == 0 ? 6 : int(dofsAux.size()); }

// Expects Resize to have made room for RigidDofCount entries. Auxiliary numbers are relative to
// dofOffset: offset 12 with {0, 6, 7} gives 12, 18, 19. The value block keeps six columns either
// way, so jacAux has to link them to the auxiliary DoFs.
void WriteRigidDofRow(ContactJac& jac, int dofOffset, const AuxJacobian& jacAux, Span<const int> dofsAux) {
    int* row = jac.data.dofStorage.data();
    if (dofsAux.size() == 0)
        for (int k = 0; k < 6; ++k) row[k] = dofOffset + k;
    else
        for (size_t k = 0; k < dofsAux.size(); ++k) row[k] = dofOffset + dofsAux[k];
    if (jacAux.Rows() != 0 && jacAux.Cols() != 0) jac.jacAux.Reset(jacAux);
}

bool AuxConsistent(const AuxJacobian& jacAux, Span<const int> dofsAux) {
    const bool auxEmpty = jacAux.Rows() == 0 || jacAux.Cols() == 0;
    return detail::Holds(auxEmpty == (dofsAux.size() == 0), "_jacAux.empty() == _dofsAux.empty()",
                         "Inconsistent optional arguments");
}

}  // namespace

// Multiplies each 3-vector column of jacX by R; the translation plays no part, as a fixed offset
// has no derivative. One R serves every contact, so a shared block stays shared: ten contacts
// sharing values cost one product. Contact i reads block i without a slot table, hence the size
// check.
void DMapRTConst::PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                         ContactJac& jacY) const {
    if (!detail::Holds(remap.indsX.size() == indsY.size(), "remap.indsX.size() == indsY.size()",
                       "Sizes of indices don't match"))
        return;
    const int n = int(indsY.size());
    const int cols = jacX.numValueCols, dofs = jacX.numDofs;
    jacY.Resize(jacX.sharedDofs, jacX.sharedValues, cols, dofs, n);
    const NdArray<float, 3, 3> R = CachedRotationThroughVector(_transform->rotation);
    const int blocks = jacY.sharedValues ? 1 : n;
    const float* x = jacX.data.valueStorage.data();
    float* y = jacY.data.valueStorage.data();
    for (int i = 0; i < blocks; ++i) {
        const float* xi = x + 3 * size_t(jacX.sharedValues ? 0 : i) * size_t(cols);
        float* yi = y + 3 * size_t(i) * size_t(cols);
        for (int c = 0; c < cols; ++c) {
            const float* xc = xi + 3 * c;
            for (size_t r = 0; r < 3; ++r) yi[3 * c + int(r)] = (R[r][0] * xc[0] + R[r][1] * xc[1]) + R[r][2] * xc[2];
        }
    }
    // DoF rows unchanged: the first always, the others from the same contact (or the shared row)
    if (dofs == 0 || jacY.dofs.Rows() == 0) return;
    // row i from row i, or the one shared row: the same rows in the same order, one copy
    std::memcpy(jacY.data.dofStorage.data(), jacX.data.dofStorage.data(),
                size_t(jacY.dofs.Rows()) * size_t(dofs) * sizeof(int));
}

// The frames are kept as pointers and read only when the slice is written, so they must outlive
// this map.
DMapRTInput::DMapRTInput(int slice, const TransformRT* comFrame, const TransformRT* rootFrame, int dofOffset,
                         Span<const NdArray<float, 3>> samples, Span<const ToColliderJac> toColliderJacs,
                         AuxJacobian jacAux, Span<const int> dofsAux)
    : _slice(slice), _comFrame(comFrame), _rootFrame(rootFrame), _dofOffset(dofOffset), _samples(samples),
      _toColliderJacs(toColliderJacs), _jacAux(jacAux), _dofsAux(dofsAux) {
    AuxConsistent(_jacAux, _dofsAux);
}

void DMapRTInput::WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const {
    if (!detail::HasSlice(outJacsY, _slice)) return;
    const size_t n = indsY.size();
    if (!detail::Holds(_toColliderJacs.size() == 1 || _toColliderJacs.size() == n,
                       "_toColliderJacs.size() == 1 || _toColliderJacs.size() == indsY.size()",
                       "Inconsistent to-collider Jacobians"))
        return;
    if (n == 0) return;
    ContactJac& jac = outJacsY[size_t(_slice)];
    // One body moves all the contacts, so they share the DoF row, but the rotation columns depend
    // on the lever arm and need a block per contact.
    jac.Resize(true, false, 6, RigidDofCount(_dofsAux), int(n));
    const Vec3& com = _comFrame->translation;
    float* values = jac.data.valueStorage.data();
    for (size_t i = 0; i < n; ++i) {
        const Vec3 x = TransformPoint(*_rootFrame, _samples[size_t(indsY[i])]);
        const Vec3 r = {x[0] - com[0], x[1] - com[1], x[2] - com[2]};
        const ToColliderJac& S = _toColliderJacs[_toColliderJacs.size() == 1 ? 0 : i];
        float* block = values + 18 * i;
        // S e_c, then −S (r × e_c): translation, then rotation about the centre of mass
        for (int c = 0; c < 3; ++c) StoreColumn(block, c, {S[0][c], S[1][c], S[2][c]});
        // rCross[c] is r × e_c; its negative is e_c × r, the point's velocity under a unit turn
        // about axis c. With S the identity and r = (0, 0, 2), turning about x gives the column
        // (0, −2, 0).
        const Vec3 rCross[3] = {{0.0f, r[2], -r[1]}, {-r[2], 0.0f, r[0]}, {r[1], -r[0], 0.0f}};
        for (int c = 0; c < 3; ++c) {
            const Vec3& v = rCross[c];
            Vec3 Sv;
            for (size_t row = 0; row < 3; ++row) Sv[row] = -((S[row][0] * v[0] + S[row][1] * v[1]) + S[row][2] * v[2]);
            StoreColumn(block, 3 + c, Sv);
        }
    }
    WriteRigidDofRow(jac, _dofOffset, _jacAux, _dofsAux);
}

DMapRTOutput::DMapRTOutput(int slice, const TransformRT* transform, int dofOffset, const NdArray<float, 3>& centerOfMass,
                           AuxJacobian jacAux, Span<const int> dofsAux)
    : _slice(slice), _transform(transform), _dofOffset(dofOffset), _centerOfMass(centerOfMass), _jacAux(jacAux),
      _dofsAux(dofsAux) {
    AuxConsistent(_jacAux, _dofsAux);
}

void DMapRTOutput::WriteJacobianSlice(Span<const int> /*indsY*/, Span<ContactJac> outJacsY) const {
    using geometry_detail::Cross;
    if (!detail::Holds(_query != nullptr, "_query", "Data is not set")) return;
    if (!detail::HasSlice(outJacsY, _slice)) return;
    // The contacts are the query's points, not indsY; with no points the slice is resized to zero
    // contacts.
    const DynamicArray<Vec3>& points = _query->positions;
    ContactJac& jac = outJacsY[size_t(_slice)];
    jac.Resize(true, false, 6, RigidDofCount(_dofsAux), int(points.size()));
    const NdArray<float, 3, 3> R = RotationOf(_transform->rotation);
    // column c of Rᵀ is row c of R
    const Vec3 Rt[3] = {{R[0][0], R[0][1], R[0][2]}, {R[1][0], R[1][1], R[1][2]}, {R[2][0], R[2][1], R[2][2]}};
    float* values = jac.data.valueStorage.data();
    for (size_t i = 0; i < points.size(); ++i) {
        // k is the arm from the centre of mass. The signs are opposite to those of DMapRTInput
        // because moving this frame shifts a fixed point the other way within it: with R the
        // identity and k = (0, 0, 2), turning about x gives (0, 2, 0).
        const Vec3 k = {points[i][0] - _centerOfMass[0], points[i][1] - _centerOfMass[1], points[i][2] - _centerOfMass[2]};
        float* block = values + 18 * i;
        // [−Rᵀ | [k]× Rᵀ]
        for (int c = 0; c < 3; ++c) {
            StoreColumn(block, c, {-Rt[c][0], -Rt[c][1], -Rt[c][2]});
            StoreColumn(block, 3 + c, Cross(k, Rt[c]));
        }
    }
    WriteRigidDofRow(jac, _dofOffset, _jacAux, _dofsAux);
}

DMapSyncRigid::DMapSyncRigid(int slice, int dofOffset, AuxJacobian jacAux, Span<const int> dofsAux)
    : _slice(slice), _dofOffset(dofOffset), _jacAux(jacAux), _dofsAux(dofsAux) {
    AuxConsistent(_jacAux, _dofsAux);
}

void DMapSyncRigid::WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const {
    if (!detail::HasSlice(outJacsY, _slice)) return;
    ContactJac& jac = outJacsY[size_t(_slice)];
    // Values and DoF row are both shared, so the work does not grow with the contacts. Only the
    // DoF row is written here; the value block stays as Resize leaves it.
    jac.Resize(true, true, 6, RigidDofCount(_dofsAux), int(indsY.size()));
    WriteRigidDofRow(jac, _dofOffset, _jacAux, _dofsAux);
}

void DMapInverse::WriteJacobianSlice(Span<const int> /*indsY*/, Span<ContactJac> outJacsY) const {
    if (!detail::Holds(_query != nullptr, "_query", "Data is not set")) return;
    if (!detail::HasSlice(outJacsY, _slice)) return;
    const ContactDetectionResult& query = *_query;
    ContactJac& jac = outJacsY[size_t(_slice)];
    const size_t points = query.positions.size();
    const int n = query.ndofs;
    const bool oneS = query.colliderRotations.size() == 1;
    // a result whose counts do not fit its points would be read past its ends
    const bool fits = (oneS || query.colliderRotations.size() == points) && query.colliderJacDofs.size() == points &&
                      n >= 0 && n <= ColliderJacDofs::kMaxDoFs;
    if (!fits) {
        LogOnce(LogChannel::Warning, [] {
            return std::string("A collider's contact Jacobian entries do not fit its contact points; its slice is left without contacts.");
        });
        // Resizing to zero contacts replaces whatever layout the slice had before.
        jac.Resize(_sharedDofs, false, 0, 0, 0);
        return;
    }
    jac.Resize(_sharedDofs, false, n, n, int(points));
    float* values = jac.data.valueStorage.data();
    int* dofs = jac.data.dofStorage.data();
    for (size_t i = 0; i < points; ++i) {
        const ToColliderJac& M = query.colliderRotations[oneS ? 0 : i];
        const ColliderJacDofs& entries = query.colliderJacDofs[i];
        float* block = values + 3 * i * size_t(n);
        for (int j = 0; j < n; ++j) {
            const Simd<float, 4>& w = entries.jacobian[size_t(j)];
            Vec3 column;
            // Column j is −M w, with w the collider's entry for its j-th DoF; the fourth lane of w
            // is not read.
            for (size_t r = 0; r < 3; ++r) column[r] = -((M[r][0] * w[0] + M[r][1] * w[1]) + M[r][2] * w[2]);
            StoreColumn(block, j, column);
        }
        if (!_sharedDofs)
            for (int j = 0; j < n; ++j) dofs[i * size_t(n) + size_t(j)] = _dofOffset + entries.dofs[size_t(j)];
    }
    // With a shared row the entries' own DoF numbers are not read, so value column j must belong
    // to collider DoF j at every point. Offset 30 with n = 3 gives 30, 31, 32.
    if (_sharedDofs)
        for (int j = 0; j < n; ++j) dofs[j] = _dofOffset + j;
}

}  // namespace tavik::dmap
