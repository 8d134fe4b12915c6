#pragma once
// The per-Jacobian work records of one contact pair's assembly and the routines that add them to
// the residual and the matrix through the Jacobians' index groups. A Jacobian whose DoFs every
// contact shares sums its contributions over the pair and adds them once (through `jacAux` when
// set); one with a DoF row per contact adds per contact, or per batch of contacts with equal rows.
#include <tavik/allocator.h>
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <cstdint>

namespace tavik {

using ContactResidualView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Contacts with equal DoF rows whose derivative blocks are added as one.
inline constexpr int kMaxContactBatch = 6;

// Sum over the pair of V_c^T g_c (n = numValueCols floats) for a shared Jacobian; otherwise the
// scratch of one contact's V_c^T g_c.
struct ContactGradientAccumulator {
    const ContactJac* jac = nullptr;
    DynamicArray<float> vector;
};

// X_m = D_m V_m (3 x n, row-major) of the batch's m-th contact, kMaxContactBatch slots.
struct ContactForceDerivativeProducts {
    const ContactJac* jac = nullptr;
    DynamicArray<float> products;

    float* Slot(int m) { return products.data() + size_t(m) * 3 * size_t(jac->numValueCols); }
    const float* Slot(int m) const { return products.data() + size_t(m) * 3 * size_t(jac->numValueCols); }
};

// The n x n block V^T D V (row-major): summed over the pair when `sharedDofs`, otherwise the
// batch's sum, added per batch.
struct ContactHessianDiagonalBlock {
    const ContactJac* jac = nullptr;
    const ContactForceDerivativeProducts* products = nullptr;
    bool sharedDofs = false;
    DynamicArray<float> block;
};

// The block V_B^T D V_A of two Jacobians (n_B x n_A, row-major) and its transpose. When exactly
// one of the two shares its DoFs it is B (`swapped` says the pair's order was turned round).
struct ContactHessianCrossBlock {
    bool swapped = false;
    const ContactJac* jacA = nullptr;
    const ContactJac* jacB = nullptr;
    const ContactForceDerivativeProducts* productsA = nullptr;
    const ContactForceDerivativeProducts* productsB = nullptr;
    bool sharedA = false;
    bool sharedB = false;
    DynamicArray<float> block;    // n_B x n_A
    DynamicArray<float> mapped;   // m_B x m_A: the block placed in the DoFs
    DynamicArray<float> mappedT;  // m_A x m_B: its transpose
    Allocator* allocator = nullptr;  // of the temporaries that map through jacAux
};

// The records of one pair over its Jacobians (in pair order), on `scratch`: the accumulators when
// `residual`, the products, diagonal and cross records (one per later and earlier Jacobian) when
// `matrix`.
struct ContactPairAdders {
    ContactPairAdders(Span<const ContactJac* const> jacs, bool residual, bool matrix, Allocator* scratch);

    DynamicArray<ContactGradientAccumulator> gradients;
    DynamicArray<ContactForceDerivativeProducts> products;
    DynamicArray<ContactHessianDiagonalBlock> diagonals;
    DynamicArray<ContactHessianCrossBlock> crosses;
};

// The end of the batch starting at contact `begin` (< end): the following contacts while fewer than
// kMaxContactBatch are taken and, for every Jacobian, the contact's DoF row equals `begin`'s.
int ContactBatchEnd(Span<const ContactJac* const> jacs, int begin, int end);

// residual[firstIndex + i] += v[sourceOffset + i] over the groups of contact c's row (row 0 when
// sharedDofs); a run is cut at the residual's end.
void AddVectorByIndexGroups(const ContactJac& jac, int c, const float* v, ContactResidualView residual);
// A shared accumulator's sum (mapped by jacAux^T when set) into the residual; others add nothing.
void AddContactGradient(const ContactGradientAccumulator& accumulator, ContactResidualView residual, Allocator* scratch);

// Slot m of the products becomes D_m V (3 x 3 row-major D) of contact c.
void StoreForceDerivativeProduct(ContactForceDerivativeProducts& products, int m, int c, const float (&D)[3][3]);

// The batch `contacts` (their products stored in slots 0 ..) into the diagonal block: summed into
// `block` when shared, else added to the matrix at the first contact's row.
void AddContactHessianDiagonalBlocks(ContactHessianDiagonalBlock& diagonal, Span<const int> contacts,
                                     WritableMatrixViewVariant<float>& matrix);
// The batch into the cross block: summed when both are shared, else added with its transpose.
// When both are shared or B maps through jacAux it is formed as (D V_B)^T V_A (D^T for an
// unsymmetric D), otherwise as V_B^T (D V_A).
void AddContactHessianCrossBlocks(ContactHessianCrossBlock& cross, Span<const int> contacts,
                                  WritableMatrixViewVariant<float>& matrix);
// A shared diagonal block summed over the pair (jacAux^T K jacAux when set) into the matrix.
void AddContactHessianDiagonalBlocksGrouped(const ContactHessianDiagonalBlock& diagonal,
                                            WritableMatrixViewVariant<float>& matrix, Allocator* scratch);
// A cross block of two shared Jacobians summed over the pair, mapped through either jacAux, with
// its transpose into the matrix.
void AddContactHessianCrossBlocksGrouped(ContactHessianCrossBlock& cross, WritableMatrixViewVariant<float>& matrix);

// The valid index groups of contact c's DoF row (row 0 when sharedDofs).
Span<const IndexGroup> ContactIndexGroups(const ContactJac& jac, int c);
// The 3 x numValueCols value block of contact c (the shared one when sharedValues), column-major.
const float* ContactValueBlock(const ContactJac& jac, int c);
// Whether the Jacobian maps its value columns to its DoFs through jacAux.
bool HasJacAux(const ContactJac& jac);
// The columns a Jacobian's blocks have once placed: numDofs through jacAux, else numValueCols.
int PlacedCols(const ContactJac& jac);
// out = L^T P R (row-major, PlacedCols(rowJac) x PlacedCols(colJac)), L and R the two Jacobians'
// jacAux where set (identity otherwise), P numValueCols(rowJac) x numValueCols(colJac); out must
// not alias P. Temporaries come from `scratch`.
void MapContactBlock(const ContactJac& rowJac, const ContactJac& colJac, const float* P, float* out, Allocator* scratch);

}  // namespace tavik
