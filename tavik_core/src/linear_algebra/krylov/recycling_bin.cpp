#include <tavik_core/linear_algebra/krylov/recycling_bin.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>

#include <cmath>

namespace tavik::krylov {

template <typename Scalar>
RecyclingBin<Scalar>::RecyclingBin(int32_t capacity) : _capacity(capacity) {}

template <typename Scalar>
RecyclingBin<Scalar>::RecyclingBin(const RecyclingBin& other)
    : _numVectors(other._numVectors),
      _capacity(other._capacity),
      _vectors(other._vectors, other._vectors.GetAllocator()),
      _images(other._images, other._images.GetAllocator()) {}

template <typename Scalar>
void RecyclingBin<Scalar>::InsertColumns(const Scalar* v, int vRows, const Scalar* Av, int AvRows) {
    // an empty bin takes its shape from whatever is offered, also from a refused pair
    if (_numVectors == 0) {
        _vectors.Resize(vRows, _capacity);
        _images.Resize(AvRows, _capacity);
    }
    if (_numVectors >= _capacity) return;
    const Scalar d = details::Dot(v, Av, vRows);
    // no positive curvature (also NaN): nothing to recycle
    if (!(d > 0)) return;
    // scaled to v . Av = 1
    const Scalar s = Scalar(1) / std::sqrt(d);
    details::Scale(&_vectors(0, _numVectors), s, v, _vectors.Rows());
    details::Scale(&_images(0, _numVectors), s, Av, _images.Rows());
    ++_numVectors;
}

template class RecyclingBin<float>;

}  // namespace tavik::krylov
