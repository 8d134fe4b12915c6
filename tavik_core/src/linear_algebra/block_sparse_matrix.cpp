// The block-sparse instances compiled once for the library.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

namespace tavik {

// These instances keep their values and indices in DynamicArray and can be written through.
template class BlockSparseMatrix<float, 3, int, int, DynamicArray>;
template class BlockSparseMatrix<float, 4, int, int, DynamicArray>;
template class BlockSparseMatrix<double, 3, int, int, DynamicArray>;
template class BlockSparseMatrix<double, 4, int, int, DynamicArray>;
// The const instances read through SpanCI instead; they are distinct types, so they need members
// of their own.
template class BlockSparseMatrix<float const, 3, int const, int const, details::SpanCI>;
template class BlockSparseMatrix<float const, 4, int const, int const, details::SpanCI>;
template class BlockSparseMatrix<double const, 3, int const, int const, details::SpanCI>;

TAVIK_BLOCK_SPARSE_PRODUCT_INSTANCES()

}  // namespace tavik
