#pragma once
// Accessors: the plain views through which every dense kernel reads and writes matrix elements,
// the destination operation that says how a computed value meets the element already there, and
// the optional factor of a product.
#include <tavik_core/linear_algebra/base_tools.h>
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace tavik::details {

// How a computed value v meets the destination element d.
enum class DestOp : int {
    Add = 0,           // d = d + v
    Store = 1,         // d = v
    Subtract = 2,      // d = d - v
    StoreNegated = 3,  // d = -v
};

// Element (i, j) at data + i x RowStride + j x ColStride; a stride of -1 is held at run time.
// Column-major storage has RowStride 1, row-major storage ColStride 1. Owns and checks nothing.
template <typename Scalar, int RowStride, int ColStride>
struct Accessor {
    using ScalarType = Scalar;
    using ValueType = std::remove_const_t<Scalar>;
    static constexpr int kRowStride = RowStride;
    static constexpr int kColStride = ColStride;

    Scalar* data = nullptr;
    [[no_unique_address]] IntOrEmpty<RowStride> rowStride;
    [[no_unique_address]] IntOrEmpty<ColStride> colStride;

    Accessor() = default;
    // `strideA` is the run-time stride of the type (the row stride when both are run time),
    // `strideB` the column stride when both are run time; fixed strides ignore them.
    explicit Accessor(Scalar* first, int strideA = 0, int strideB = 0) : data(first) {
        if constexpr (RowStride == -1 && ColStride == -1) {
            rowStride = IntOrEmpty<-1>(strideA);
            colStride = IntOrEmpty<-1>(strideB);
        } else if constexpr (RowStride == -1) {
            rowStride = IntOrEmpty<-1>(strideA);
        } else if constexpr (ColStride == -1) {
            colStride = IntOrEmpty<-1>(strideA);
        }
    }

    int RowStrideValue() const { return rowStride; }
    int ColStrideValue() const { return colStride; }
    Scalar* Ptr(int i, int j) const { return data + ptrdiff_t(i) * int(rowStride) + ptrdiff_t(j) * int(colStride); }
    Scalar& operator()(int i, int j) const { return *Ptr(i, j); }
};

// The accessor through which a kernel writes, with the operation that combines a computed value
// into the element already there.
template <DestOp Op, typename Acc>
struct DestinationAccessor : Acc {
    static constexpr DestOp kOp = Op;
    DestinationAccessor() = default;
    explicit DestinationAccessor(const Acc& accessor) : Acc(accessor) {}
};

// Optional factor of a product: Multiplier<void> carries nothing and multiplies by nothing.
template <typename T>
struct Multiplier {
    T value;
};

template <>
struct Multiplier<void> {};

template <typename T>
inline constexpr bool kIsDestinationAccessor = false;
template <DestOp Op, typename Acc>
inline constexpr bool kIsDestinationAccessor<DestinationAccessor<Op, Acc>> = true;

// Column-major: unit row stride (a 1 x 1 accessor counts as column-major).
template <typename Acc>
inline constexpr bool kIsColMajor = std::remove_cvref_t<Acc>::kRowStride == 1;
// Row-major: unit column stride and no unit row stride.
template <typename Acc>
inline constexpr bool kIsRowMajor = std::remove_cvref_t<Acc>::kColStride == 1 && !kIsColMajor<Acc>;

// The accessor of the transposed matrix: same data, strides exchanged.
template <typename Scalar, int RowStride, int ColStride>
Accessor<Scalar, ColStride, RowStride> Transposed(const Accessor<Scalar, RowStride, ColStride>& a) {
    Accessor<Scalar, ColStride, RowStride> t;
    t.data = a.data;
    if constexpr (ColStride == -1) t.rowStride = IntOrEmpty<-1>(int(a.colStride));
    if constexpr (RowStride == -1) t.colStride = IntOrEmpty<-1>(int(a.rowStride));
    return t;
}

// The transposed destination keeps its operation.
template <DestOp Op, typename Acc>
auto Transposed(const DestinationAccessor<Op, Acc>& d) {
    using T = decltype(Transposed(static_cast<const Acc&>(d)));
    return DestinationAccessor<Op, T>(Transposed(static_cast<const Acc&>(d)));
}

// The same accessor moved to element (i, j): its (0, 0) is that element.
template <typename Acc>
Acc Shifted(const Acc& acc, int i, int j) {
    Acc shifted = acc;
    shifted.data = acc.Ptr(i, j);
    return shifted;
}

// The read-only accessor of the same elements.
template <typename Scalar, int RowStride, int ColStride>
Accessor<const Scalar, RowStride, ColStride> AsConst(const Accessor<Scalar, RowStride, ColStride>& a) {
    Accessor<const Scalar, RowStride, ColStride> c;
    c.data = a.data;
    c.rowStride = a.rowStride;
    c.colStride = a.colStride;
    return c;
}

// Lanes of a full 256-bit register: 8 float, 4 double; other scalars have no lanes.
template <typename T>
inline constexpr int kLanes = std::is_same_v<T, float> ? 8 : (std::is_same_v<T, double> ? 4 : 0);

// v times the factor: an unscaled v for Multiplier<void>, else one rounded product in T.
template <typename V, typename M>
V Scaled(V v, const Multiplier<M>& m) {
    if constexpr (std::is_void_v<M>) {
        return v;
    } else if constexpr (std::is_arithmetic_v<V>) {
        return v * V(m.value);
    } else {
        return v * V(typename V::Scalar(m.value));
    }
}

// d (op)= factor x v for one scalar; with a factor, adding is one fused multiply-add.
template <DestOp Op, typename T, typename M>
T Combined(T d, T v, const Multiplier<M>& m) {
    if constexpr (Op == DestOp::Add && !std::is_void_v<M>) return std::fma(T(m.value), v, d);
    else if constexpr (Op == DestOp::Add) return d + v;
    else if constexpr (Op == DestOp::Store) return Scaled(v, m);
    else if constexpr (Op == DestOp::Subtract) return d - Scaled(v, m);
    else return -Scaled(v, m);
}

// The same for W lanes.
template <DestOp Op, typename T, int W, typename M>
Simd<T, W> Combined(Simd<T, W> d, Simd<T, W> v, const Multiplier<M>& m) {
    if constexpr (Op == DestOp::Add && !std::is_void_v<M>) return Fma(Simd<T, W>(T(m.value)), v, d);
    else if constexpr (Op == DestOp::Add) return d + v;
    else if constexpr (Op == DestOp::Store) return Scaled(v, m);
    else if constexpr (Op == DestOp::Subtract) return d - Scaled(v, m);
    else return -Scaled(v, m);
}

// Combines one value into the element at `p` by the destination's operation.
template <DestOp Op, typename T, typename M>
void CombineInto(T* p, T v, const Multiplier<M>& m) {
    *p = Combined<Op>(Op == DestOp::Store || Op == DestOp::StoreNegated ? T() : *p, v, m);
}

// Combines the first n lanes of v into n elements from p, `stride` apart (contiguous for 1);
// memory past the n elements is not touched.
template <DestOp Op, typename T, int W, typename M>
void CombineInto(T* p, ptrdiff_t stride, int n, Simd<T, W> v, const Multiplier<M>& m) {
    using V = Simd<T, W>;
    constexpr bool kReads = Op == DestOp::Add || Op == DestOp::Subtract;
    if (stride == 1 && n == W) {
        Combined<Op>(kReads ? V::LoadUnaligned(p) : V(), v, m).StoreUnaligned(p);
    } else if (stride == 1) {
        Combined<Op>(kReads ? V::LoadPartial(p, n) : V(), v, m).StorePartial(p, n);
    } else {
        Combined<Op>(kReads ? V::LoadStrided(p, stride, n) : V(), v, m).StoreStrided(p, stride, n);
    }
}

// The first n lanes from p, `stride` apart (contiguous for 1), the other lanes zero; memory past
// the n elements is not touched.
template <int W, typename T>
Simd<std::remove_const_t<T>, W> LoadLanes(T* p, ptrdiff_t stride, int n) {
    using V = Simd<std::remove_const_t<T>, W>;
    if (stride == 1) return n == W ? V::LoadUnaligned(p) : V::LoadPartial(p, n);
    return V::LoadStrided(p, stride, n);
}

}  // namespace tavik::details
