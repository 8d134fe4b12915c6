#pragma once
// The factory of the Krylov solvers' work vectors.
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <type_traits>

namespace tavik {

// Makes owning work vectors of the (unqualified) scalar on `allocator` (null: the default
// allocator). The device flag selects no other storage in this library; every instance makes the
// same vectors.
template <typename Scalar, bool kOnDevice>
struct TavikMatrixFactory {
    using Element = std::remove_const_t<Scalar>;
    using Vector = Matrix<Element, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

    Allocator* allocator = nullptr;

    // An owning column of `rows` uninitialised elements: one request of rows x sizeof(Element)
    // bytes, none for 0 rows.
    Vector CreateVector(int rows) const {
        Vector v(allocator);
        v.Resize(rows, 1);
        return v;
    }
};

}  // namespace tavik
