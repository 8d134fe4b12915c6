// The compressed-row instances compiled once for the library.
#include <tavik_core/linear_algebra/sparse_matrix.h>

namespace tavik {

// Explicit instantiation needs the member definitions visible from the header, and the same
// arguments may be explicitly instantiated only once in the program.
template class SparseMatrix<float, int, int, DynamicArray>;
template class SparseMatrix<double, int, int, DynamicArray>;
template class SparseMatrix<float const, int const, int const, details::SpanCI>;
template class SparseMatrix<double const, int const, int const, details::SpanCI>;
// Values are writable here while both index types stay const.
template class SparseMatrix<float, int const, int const, details::SpanCI>;

TAVIK_SPARSE_PRODUCT_INSTANCES()

template SparseMatrix<float> operator*(const SparseMatrix<float>&, const SparseMatrix<float>&);
template SparseMatrix<double> operator*(const SparseMatrix<double>&, const SparseMatrix<double>&);

}  // namespace tavik
