#pragma once
// The recycling bin: the first few search directions of one Krylov solve with their images
// under the operator, scaled to unit energy (v . Av = 1), handed to the next solve of the same
// Newton step. A stopping criterion carries it; the solve's loop offers it one pair per
// iteration.
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>

namespace tavik::krylov {

template <typename Scalar>
class RecyclingBin {
public:
    using Block = Matrix<Scalar, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;

    // An empty bin for at most `capacity` pairs, its two blocks 0 x 0 on the default allocator.
    explicit RecyclingBin(int32_t capacity);
    // Deep copy; each block's storage comes from its source block's allocator.
    RecyclingBin(const RecyclingBin& other);
    RecyclingBin& operator=(const RecyclingBin& other) = default;
    RecyclingBin(RecyclingBin&& other) noexcept = default;
    RecyclingBin& operator=(RecyclingBin&& other) = default;
    ~RecyclingBin() = default;

    // Offers the direction v (float column) and its image Av (at least as long as v). While
    // the bin is empty it first shapes the blocks to rows(v) x capacity and rows(Av) x
    // capacity. A pair is stored, as (v, Av) / sqrt(v . Av), only when v . Av > 0 and the bin
    // is not full; the first pairs stored are kept and later ones dropped.
    template <typename V, typename AV>
    void Insert(const V& v, const AV& Av) {
        InsertColumns(v.data(), v.Rows(), Av.data(), Av.Rows());
    }

    // Stored pairs, 0 to Capacity().
    int32_t NumVectors() const { return _numVectors; }
    int32_t Capacity() const { return _capacity; }
    // Column k < NumVectors() is the k-th stored direction; later columns are unspecified.
    const Block& Vectors() const { return _vectors; }
    // Column k < NumVectors() is the image of column k of Vectors().
    const Block& Images() const { return _images; }

private:
    void InsertColumns(const Scalar* v, int vRows, const Scalar* Av, int AvRows);

    int32_t _numVectors = 0;
    int32_t _capacity = 0;
    Block _vectors;  // rows(v) x _capacity
    Block _images;   // rows(Av) x _capacity
};

extern template class RecyclingBin<float>;

}  // namespace tavik::krylov
