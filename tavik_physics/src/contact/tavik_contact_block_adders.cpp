/*
 * Turns the contacts' 3 x n value blocks and 3 x 3 force derivatives into additions to the
 * residual and the matrix. StoreForceDerivativeProduct has to fill slot m for contacts[m] first,
 * since the diagonal and cross routines read products by batch position but value blocks by
 * contact index. A block that involves a DoF row per contact goes into the matrix batch by batch,
 * at the first contact's row. A block between shared Jacobians only piles up in its record, and
 * reaches the matrix when the Grouped routines run after the last batch.
 */
#include <contact/tavik_contact_block_adders.h>

#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>

namespace tavik {

namespace block_adders {
namespace {

using BlockView = Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

// entry (i, d) of a Jacobian's column-major numValueCols x numDofs jacAux
float Aux(const ContactJac& jac, int i, int d) { return jac.jacAux.data()[size_t(i) + size_t(d) * size_t(jac.numValueCols)]; }

// out (n_rows x n_cols, row-major) = sum over the batch of V_m^T X_m, V of `v` and X of `x`
void SumVtX(const ContactJac& v, const ContactForceDerivativeProducts& x, Span<const int> contacts, float* out) {
    // V is column-major, so column a is the three floats from 3 * a, while X is row-major, so
    // entry (r, b) is X[r * nc + b]. With nc = 6, X(2, 1) is X[13]. The result is overwritten, not
    // added to.
    const int nr = v.numValueCols, nc = x.jac->numValueCols;
    std::fill(out, out + size_t(nr) * size_t(nc), 0.0f);
    for (size_t m = 0; m < contacts.size(); ++m) {
        const float* V = ContactValueBlock(v, contacts[m]);
        const float* X = x.Slot(int(m));
        // out(a, b) += sum_r V(r, a) X(r, b)
        for (int a = 0; a < nr; ++a) {
            const float v0 = V[3 * a], v1 = V[3 * a + 1], v2 = V[3 * a + 2];
            float* row = out + size_t(a) * size_t(nc);
            for (int b = 0; b < nc; ++b) row[b] += v0 * X[b] + v1 * X[nc + b] + v2 * X[2 * nc + b];
        }
    }
}

// out (n_x rows, n_v columns, row-major) = (accumulate ? out : 0) + sum over the batch of X_m^T V_m,
// X of `x` (D V, 3 x n_x row-major, read in place as its transpose) and V of `v`; the n_x side
// along the lanes, each element's three terms one fused chain from +0
void SumXtV(const ContactForceDerivativeProducts& x, const ContactJac& v, Span<const int> contacts, float* out,
            bool accumulate) {
    using namespace ::tavik::details;
    const int nr = x.jac->numValueCols, nc = v.numValueCols;
    const Accessor<float, -1, 1> S(out, nc);
    for (size_t m = 0; m < contacts.size(); ++m) {
        // Row-major 3 x nr storage is the same memory as column-major nr x 3 with stride nr, so
        // the transpose needs no copy.
        const Accessor<const float, 1, -1> Xt(x.Slot(int(m)), nr);
        const Accessor<const float, 1, 3> V(ContactValueBlock(v, contacts[m]));
        // The first product overwrites whatever is in out, so the caller need not clear it. With
        // accumulate set even the first product adds, and out must already hold zeros or an
        // earlier sum.
        if (m == 0 && !accumulate)
            DirectProductSimdAlongM<float>(DestinationAccessor<DestOp::Store, Accessor<float, -1, 1>>(S), Xt, V,
                                           IntOrEmpty<-1>(nr), IntOrEmpty<-1>(nc), IntOrEmpty<3>(), Multiplier<void>());
        else
            DirectProductSimdAlongM<float>(DestinationAccessor<DestOp::Add, Accessor<float, -1, 1>>(S), Xt, V,
                                           IntOrEmpty<-1>(nr), IntOrEmpty<-1>(nc), IntOrEmpty<3>(), Multiplier<void>());
    }
}

}  // namespace
}  // namespace block_adders

int PlacedCols(const ContactJac& jac) { return HasJacAux(jac) ? jac.numDofs : jac.numValueCols; }

// Works in two steps, L^T P and then that times R, and leaves out a step whose Jacobian has no
// jacAux. For example, 2 value columns mapped to 5 DoFs against 3 unmapped columns turn a 2 x 3 P
// into a 5 x 3 result.
void MapContactBlock(const ContactJac& rowJac, const ContactJac& colJac, const float* P, float* out, Allocator* scratch) {
    const int nr = rowJac.numValueCols, nc = colJac.numValueCols;
    const int mr = PlacedCols(rowJac), mc = PlacedCols(colJac);
    const bool left = HasJacAux(rowJac), right = HasJacAux(colJac);
    // Declared outside the branch because T may point into it until the function returns.
    DynamicArray<float> leftProduct(scratch);
    const float* T = P;  // L^T P, mr x nc
    if (left) {
        leftProduct.resize(size_t(mr) * size_t(nc), 0.0f);
        for (int i = 0; i < nr; ++i)
            for (int d = 0; d < mr; ++d) {
                const float l = block_adders::Aux(rowJac, i, d);
                for (int b = 0; b < nc; ++b) leftProduct[size_t(d) * size_t(nc) + size_t(b)] += l * P[size_t(i) * size_t(nc) + size_t(b)];
            }
        T = leftProduct.data();
    }
    if (!right) {
        std::copy(T, T + size_t(mr) * size_t(nc), out);
        return;
    }
    // When only the column side is mapped, T is still P itself, so clearing out would wipe the
    // input if the two overlapped.
    std::fill(out, out + size_t(mr) * size_t(mc), 0.0f);
    for (int d = 0; d < mr; ++d)
        for (int b = 0; b < nc; ++b) {
            const float t = T[size_t(d) * size_t(nc) + size_t(b)];
            for (int e = 0; e < mc; ++e) out[size_t(d) * size_t(mc) + size_t(e)] += t * block_adders::Aux(colJac, b, e);
        }
}

namespace block_adders {
namespace {

void Transpose(const float* in, int rows, int cols, float* out) {
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) out[size_t(j) * size_t(rows) + size_t(i)] = in[size_t(i) * size_t(cols) + size_t(j)];
}

// the cross record's mapped block at (B, A) and its transpose at (A, B), rows placed by contact c
void AddMappedCross(ContactHessianCrossBlock& cross, int c, WritableMatrixViewVariant<float>& matrix) {
    // The mapped block has B's columns as rows and A's as columns. Its transpose is written out as
    // a second array because the view handed to the matrix is row-major.
    const int mA = PlacedCols(*cross.jacA), mB = PlacedCols(*cross.jacB);
    Transpose(cross.mapped.data(), mB, mA, cross.mappedT.data());
    const Span<const IndexGroup> rowsA = ContactIndexGroups(*cross.jacA, c), rowsB = ContactIndexGroups(*cross.jacB, c);
    MatAddSubBlocks(matrix, rowsB, rowsA, BlockView(cross.mapped.data(), mB, mA));
    MatAddSubBlocks(matrix, rowsA, rowsB, BlockView(cross.mappedT.data(), mA, mB));
}

}  // namespace
}  // namespace block_adders

Span<const IndexGroup> ContactIndexGroups(const ContactJac& jac, int c) {
    const int row = jac.sharedDofs ? 0 : c;
    // Storage keeps a fixed number of group slots per row, of which only the first
    // groupCounts[row] are returned. With a stride of 4, contact 2 starts at slot 8, and a count
    // of 3 gives slots 8 to 10.
    const int stride = jac.groups.Cols();
    return Span<const IndexGroup>(jac.data.groupStorage.data() + size_t(row) * size_t(stride),
                                  size_t(jac.data.groupCounts[size_t(row)]));
}

const float* ContactValueBlock(const ContactJac& jac, int c) {
    // Each block takes 3 * numValueCols floats, so with 6 columns contact 2 starts at float 36.
    // Shared values are independent of shared DoFs: either flag may be set without the other.
    const int block = jac.sharedValues ? 0 : c;
    return jac.data.valueStorage.data() + 3 * size_t(block) * size_t(jac.numValueCols);
}

bool HasJacAux(const ContactJac& jac) { return jac.jacAux.Rows() > 0 && jac.jacAux.Cols() > 0; }

ContactPairAdders::ContactPairAdders(Span<const ContactJac* const> jacs, bool residual, bool matrix, Allocator* scratch)
    : gradients(scratch), products(scratch), diagonals(scratch), crosses(scratch) {
    // created in member order and each array reserved once, so the scratch is released last first
    if (residual) {
        gradients.reserve(jacs.size());
        for (const ContactJac* jac : jacs) {
            gradients.emplace_back(ContactGradientAccumulator{jac, DynamicArray<float>(scratch)});
            DynamicArray<float>& v = gradients.back().vector;
            // A shared vector is a running sum and has to start at zero; the other kind is left
            // uninitialised, so it must be written before it is read.
            if (jac->sharedDofs)
                v.resize(size_t(jac->numValueCols), 0.0f);
            else
                v.resize_noinit(size_t(jac->numValueCols));
        }
    }
    if (!matrix) return;
    // The diagonal and cross records below keep pointers to these elements. The array must
    // therefore be complete before they are built and must not reallocate while they are in use.
    products.reserve(jacs.size());
    for (const ContactJac* jac : jacs) {
        products.emplace_back(ContactForceDerivativeProducts{jac, DynamicArray<float>(scratch)});
        // One 3 x n slot for each possible batch member: with n = 6 that is 6 * 18 = 108 floats.
        products.back().products.resize_noinit(size_t(kMaxContactBatch) * 3 * size_t(jac->numValueCols));
    }
    diagonals.reserve(jacs.size());
    for (size_t j = 0; j < jacs.size(); ++j) {
        const ContactJac* jac = jacs[j];
        diagonals.emplace_back(ContactHessianDiagonalBlock{jac, &products[j], jac->sharedDofs, DynamicArray<float>(scratch)});
        const size_t n = size_t(jac->numValueCols) * size_t(jac->numValueCols);
        if (jac->sharedDofs)
            diagonals.back().block.resize(n, 0.0f);
        else
            diagonals.back().block.resize_noinit(n);
    }
    // One record per unordered pair, so 3 Jacobians give 3 * 2 / 2 = 3. The min keeps the unsigned
    // subtraction from wrapping when the span is empty.
    crosses.reserve(jacs.size() * (jacs.size() - std::min<size_t>(jacs.size(), 1)) / 2);
    for (size_t q = 1; q < jacs.size(); ++q)
        for (size_t p = 0; p < q; ++p) {
            // By default A is the later Jacobian q and B the earlier p. If only q shares its DoFs
            // the roles are exchanged, so in a mixed pair A is the one with a row per contact.
            const bool swapped = jacs[q]->sharedDofs && !jacs[p]->sharedDofs;
            const size_t a = swapped ? p : q, b = swapped ? q : p;
            const ContactJac& A = *jacs[a];
            const ContactJac& B = *jacs[b];
            crosses.emplace_back(ContactHessianCrossBlock{swapped, &A, &B, &products[a], &products[b], A.sharedDofs,
                                                          B.sharedDofs, DynamicArray<float>(scratch),
                                                          DynamicArray<float>(scratch), DynamicArray<float>(scratch),
                                                          scratch});
            ContactHessianCrossBlock& cross = crosses.back();
            const size_t n = size_t(A.numValueCols) * size_t(B.numValueCols);
            // Only the sum over the whole pair needs a zero start; in the other cases each batch
            // overwrites the block.
            if (A.sharedDofs && B.sharedDofs)
                cross.block.resize(n, 0.0f);
            else
                cross.block.resize_noinit(n);
            const size_t m = size_t(PlacedCols(A)) * size_t(PlacedCols(B));
            cross.mapped.resize_noinit(m);
            cross.mappedT.resize_noinit(m);
        }
}

// Rows are compared with the first contact's, not with the previous one's. Shared Jacobians never
// end a batch, so if all are shared, begin = 0 and end = 10 give 6, and the next batch from 6
// gives 10.
int ContactBatchEnd(Span<const ContactJac* const> jacs, int begin, int end) {
    int last = begin + 1;
    for (; last < end && last - begin < kMaxContactBatch; ++last) {
        bool equal = true;
        for (const ContactJac* jac : jacs) {
            if (jac->sharedDofs) continue;
            const int* first = jac->data.dofStorage.data() + size_t(begin) * size_t(jac->numDofs);
            const int* row = jac->data.dofStorage.data() + size_t(last) * size_t(jac->numDofs);
            equal = equal && std::equal(first, first + jac->numDofs, row);
        }
        if (!equal) break;
    }
    return last;
}

void AddVectorByIndexGroups(const ContactJac& jac, int c, const float* v, ContactResidualView residual) {
    const int size = residual.Rows();
    for (const IndexGroup& g : ContactIndexGroups(jac, c)) {
        // With 10 residual rows, a group of 3 starting at row 8 adds only 2 values. A group that
        // starts at or past the end gives n <= 0 and adds nothing.
        const int n = std::min(g.count, size - g.firstIndex);
        for (int i = 0; i < n; ++i) residual(g.firstIndex + i) += v[g.sourceOffset + i];
    }
}

void AddContactGradient(const ContactGradientAccumulator& accumulator, ContactResidualView residual, Allocator* scratch) {
    const ContactJac& jac = *accumulator.jac;
    if (!jac.sharedDofs) return;
    if (!HasJacAux(jac)) {
        AddVectorByIndexGroups(jac, 0, accumulator.vector.data(), residual);
        return;
    }
    // jacAux^T v: the value columns' sum in the DoFs
    DynamicArray<float> mapped(size_t(jac.numDofs), scratch);
    // Mapping the finished sum gives the same result as mapping each contact's gradient, because
    // one jacAux serves all contacts, and it costs a single product.
    for (int d = 0; d < jac.numDofs; ++d)
        for (int i = 0; i < jac.numValueCols; ++i) mapped[size_t(d)] += block_adders::Aux(jac, i, d) * accumulator.vector[size_t(i)];
    AddVectorByIndexGroups(jac, 0, mapped.data(), residual);
}

// The slot m is the contact's place in its batch and must stay below kMaxContactBatch, while c is
// its index in the pair. The result is row-major although V is column-major, which lets the
// summing loops run along contiguous rows of X.
void StoreForceDerivativeProduct(ContactForceDerivativeProducts& products, int m, int c, const float (&D)[3][3]) {
    const int n = products.jac->numValueCols;
    const float* V = ContactValueBlock(*products.jac, c);
    float* X = products.Slot(m);
    // X(r, j) = sum_i D(r, i) V(i, j)
    for (int j = 0; j < n; ++j)
        for (int r = 0; r < 3; ++r) X[r * n + j] = D[r][0] * V[3 * j] + D[r][1] * V[3 * j + 1] + D[r][2] * V[3 * j + 2];
}

void AddContactHessianDiagonalBlocks(ContactHessianDiagonalBlock& diagonal, Span<const int> contacts,
                                     WritableMatrixViewVariant<float>& matrix) {
    const ContactJac& jac = *diagonal.jac;
    const int n = jac.numValueCols;
    // The block is overwritten for each batch and added at once, so nothing carries over to the
    // next one. The batch must not be empty, as its first contact supplies the rows.
    if (!diagonal.sharedDofs) {
        // every batch member has the first one's DoF row
        block_adders::SumVtX(jac, *diagonal.products, contacts, diagonal.block.data());
        const Span<const IndexGroup> groups = ContactIndexGroups(jac, contacts[0]);
        MatAddSubBlocks(matrix, groups, groups, block_adders::BlockView(diagonal.block.data(), n, n));
        return;
    }
    // Adds onto the sums of earlier batches and leaves the matrix alone.
    for (size_t m = 0; m < contacts.size(); ++m) {
        const float* V = ContactValueBlock(jac, contacts[m]);
        const float* X = diagonal.products->Slot(int(m));
        for (int a = 0; a < n; ++a) {
            const float v0 = V[3 * a], v1 = V[3 * a + 1], v2 = V[3 * a + 2];
            float* row = diagonal.block.data() + size_t(a) * size_t(n);
            for (int b = 0; b < n; ++b) row[b] += v0 * X[b] + v1 * X[n + b] + v2 * X[2 * n + b];
        }
    }
}

void AddContactHessianCrossBlocks(ContactHessianCrossBlock& cross, Span<const int> contacts,
                                  WritableMatrixViewVariant<float>& matrix) {
    const ContactJac& A = *cross.jacA;
    const ContactJac& B = *cross.jacB;
    const int nA = A.numValueCols, nB = B.numValueCols;
    // The value blocks may still differ between contacts here; only the DoF rows are common, which
    // is what allows a single sum.
    if (cross.sharedA && cross.sharedB) {
        // (D V_B)^T V_A summed over the pair, added once by the grouped step
        block_adders::SumXtV(*cross.productsB, A, contacts, cross.block.data(), true);
        return;
    }
    // B's dense map takes the block from B's products and A's values, the long side along the lanes
    if (HasJacAux(B))
        block_adders::SumXtV(*cross.productsB, A, contacts, cross.block.data(), false);
    else
        block_adders::SumVtX(B, *cross.productsA, contacts, cross.block.data());
    if (HasJacAux(B) || HasJacAux(A)) {
        // the block's scratch is free here: it only sums when both share their DoFs
        MapContactBlock(B, A, cross.block.data(), cross.mapped.data(), cross.allocator);
    } else {
        // AddMappedCross reads from mapped, so the block has to be there even when no mapping
        // applies; both then have the size n_B x n_A.
        std::copy(cross.block.begin(), cross.block.begin() + size_t(nA) * size_t(nB), cross.mapped.data());
    }
    // The first contact's rows stand for the whole batch, because ContactBatchEnd admits only
    // contacts with equal rows; for the shared side the index is ignored.
    block_adders::AddMappedCross(cross, contacts[0], matrix);
}

// Run once, after every batch has been summed: the block is not cleared here, so a second call
// would add it again.
void AddContactHessianDiagonalBlocksGrouped(const ContactHessianDiagonalBlock& diagonal,
                                            WritableMatrixViewVariant<float>& matrix, Allocator* scratch) {
    if (!diagonal.sharedDofs) return;
    const ContactJac& jac = *diagonal.jac;
    const Span<const IndexGroup> groups = ContactIndexGroups(jac, 0);
    if (!HasJacAux(jac)) {
        MatAddSubBlocks(matrix, groups, groups,
                        block_adders::BlockView(diagonal.block.data(), jac.numValueCols, jac.numValueCols));
        return;
    }
    DynamicArray<float> K(scratch);
    K.resize_noinit(size_t(jac.numDofs) * size_t(jac.numDofs));
    // With 6 value columns and 30 DoFs, the 6 x 6 sum becomes a 30 x 30 block whose rows and
    // columns match the source offsets of the index groups.
    MapContactBlock(jac, jac, diagonal.block.data(), K.data(), scratch);
    MatAddSubBlocks(matrix, groups, groups, block_adders::BlockView(K.data(), jac.numDofs, jac.numDofs));
}

void AddContactHessianCrossBlocksGrouped(ContactHessianCrossBlock& cross, WritableMatrixViewVariant<float>& matrix) {
    if (!(cross.sharedA && cross.sharedB)) return;
    // Handles zero, one or two mapped sides; with none it just copies the block. As in the
    // diagonal case the sum is kept, so this too must run only once per pair.
    MapContactBlock(*cross.jacB, *cross.jacA, cross.block.data(), cross.mapped.data(), cross.allocator);
    block_adders::AddMappedCross(cross, 0, matrix);
}

}  // namespace tavik
