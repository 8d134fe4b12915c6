/*
 * Evaluates a multilayer perceptron on batches that hold one sample per column and, on request,
 * the Jacobian of its outputs with respect to its inputs. Both entry points split the columns into
 * chunks, and BatchForward takes a chunk from layer to layer through two alternating scratch
 * buffers. For the Jacobian that pass also keeps the activation derivatives, which a backward
 * sweep then multiplies in, last layer first. Tasks share the constant layers and write to
 * separate columns of Y and row blocks of J.
 */
#include <tavik_core/ai/mlp.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tavik::ai {

namespace {

template <typename T>
using RowMajorScratch = Matrix<T, -1, -1, krylov::Direction::RowMajor>;

// e^z by the single-precision polynomial method (Cephes expf): z = n ln 2 + r, e^r from a
// degree-7 polynomial, 2^n placed in the exponent bits
float ExpPolynomial(float z) {
    constexpr float kBound = 88.3762589f;
    if (z < -kBound) return 0.0f;
    if (z > kBound) return std::numeric_limits<float>::infinity();
    // NaN fails both comparisons above and must leave here, as the cast of n to an integer below
    // is undefined for it.
    if (std::isnan(z)) return z;
    // n is z / ln 2 rounded to the nearest integer, which keeps r within about 0.35 of zero. For z
    // = -1: n = -1, r = -0.30685, e^r = 0.73576, and times 2^-1 that gives 0.36788.
    const float n = std::floor(z * 1.44269502f + 0.5f);
    float r = std::fma(-0.693359375f, n, z);
    r = std::fma(2.12194442e-4f, n, r);
    const float p =
        ((((1.98756912e-4f * r + 1.39829994e-3f) * r + 8.33345205e-3f) * r + 4.16657962e-2f) * r + 0.166666657f) * r +
        0.5f;
    const float er = 1.0f + (r + r * r * p);
    const int32_t exponent = static_cast<int32_t>(n) + 127;
    // n = -127, reached from z of about -87.7 down, would need a subnormal power of two; the
    // result becomes zero instead.
    const float twoToN = exponent <= 0 ? 0.0f : std::bit_cast<float>(static_cast<uint32_t>(exponent) << 23);
    return er * twoToN;
}

// y(z) and y'(z) of one value
template <typename T>
void ActivateRelu(const ReLUActivation<T>&, T z, T& y, T* d) {
    const bool negative = z < 0;
    y = negative ? T(0) : z;
    if (d) *d = negative ? T(0) : T(1);
}
template <typename T>
void ActivateElu(const ELUActivation<T>& elu, T z, T expZ, T& y, T* d) {
    // y is written for negative z only; otherwise it must already hold z, which EluRun ensures by
    // passing one element as both. With alpha = 1 and z = -1, y = 0.368 - 1 = -0.632 and the
    // derivative is 0.368.
    if (z < 0) {
        y = elu.alpha * expZ - elu.alpha;
        if (d) *d = elu.alpha * expZ;
    } else if (d) {
        *d = 1;
    }
}

// runs f(values, derivatives, count) over the storage of Z (and D): flat when packed, column by
// column with a leading dimension
template <typename T, typename F>
void ForEachRun(const BatchView<T>& Z, const BatchView<T>* D, F&& f) {
    // One flat run needs both views packed, as z and d advance with the same index. The choice
    // also sets where EluRun's groups of eight fall: 8 packed columns of 5 rows are one run of 40
    // values, but otherwise eight runs of 5, all tail.
    const bool packed = Z.LeadingDimension() == Z.Rows() && (!D || D->LeadingDimension() == D->Rows());
    if (packed) {
        f(Z.data(), D ? D->data() : nullptr, Z.Rows() * Z.Cols());
        return;
    }
    for (int j = 0; j < Z.Cols(); ++j)
        f(Z.data() + ptrdiff_t(j) * Z.LeadingDimension(),
          D ? D->data() + ptrdiff_t(j) * D->LeadingDimension() : nullptr, Z.Rows());
}

// the polynomial exponential in full groups of eight, the standard one for the tail
void EluRun(const ELUActivation<float>& elu, float* z, float* d, int count) {
    const int full = count - count % 8;
    for (int i = 0; i < count; ++i) {
        const float expZ = z[i] < 0 ? (i < full ? ExpPolynomial(z[i]) : std::exp(z[i])) : 0.0f;
        ActivateElu(elu, z[i], expZ, z[i], d ? d + i : nullptr);
    }
}

// chunk of columns per task: about a million flops each, never below one column
int MinChunk(int64_t costPerColumn, int columns) {
    // The bounds keep the divisor above zero and inside 32 bits. A cost of 8128 flops per column
    // gives chunks of 123 columns; above a million the quotient is taken as 0 and raised to 1.
    uint32_t chunk = costPerColumn > 0 && costPerColumn <= 1000000 ? 1000000u / static_cast<uint32_t>(costPerColumn) : 0u;
    if (chunk < 2) chunk = 1;
    return static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(columns), chunk));
}

template <typename T>
BatchView<const T> Columns(const BatchView<const T>& X, int a, int b) {
    return BatchView<const T>(X.data() + ptrdiff_t(a) * X.LeadingDimension(), X.Rows(), b - a, X.LeadingDimension());
}
template <typename T>
BatchView<T> Columns(const BatchView<T>& X, int a, int b) {
    return BatchView<T>(X.data() + ptrdiff_t(a) * X.LeadingDimension(), X.Rows(), b - a, X.LeadingDimension());
}

}  // namespace

namespace details {

template <typename T>
void ShiftColumnsInPlace(const BatchView<T>& Z, const MlpVector<T>& b) {
    for (int j = 0; j < Z.Cols(); ++j)
        for (int i = 0; i < Z.Rows(); ++i) Z(i, j) += b(i);
}

template <typename T>
void ActivationInPlace(const Activation<T>& activation, const BatchView<T>& Z, const BatchView<T>* D) {
    // The cases follow the order of the variant's alternatives, so a reordering there has to be
    // repeated here. Case 0 leaves Z as it is, with derivative 1.
    switch (activation.index()) {
        case 0:
            if (D) BatchView<T>(*D).Fill(T(1));
            return;
        case 1: {
            const ELUActivation<T>& elu = std::get<1>(activation);
            ForEachRun(Z, D, [&elu](T* z, T* d, int count) { EluRun(elu, z, d, count); });
            return;
        }
        case 2:
            ForEachRun(Z, D, [&activation](T* z, T* d, int count) {
                for (int i = 0; i < count; ++i) ActivateRelu(std::get<2>(activation), z[i], z[i], d ? d + i : nullptr);
            });
            return;
        default:
            TAVIK_CHECK(false, "Unsupported activation type.");
    }
}

template void ShiftColumnsInPlace<float>(const BatchView<float>&, const MlpVector<float>&);
template void ActivationInPlace<float>(const Activation<float>&, const BatchView<float>&, const BatchView<float>*);

}  // namespace details

// w is read for the sizes and then moved from. Members initialize in the order the class declares
// them, so the sizes must stay declared ahead of weight.
template <typename T>
MlpLayer<T>::MlpLayer(MlpMatrix<T> w, MlpVector<T> b, Activation<T> act)
    : inputSize(w.Cols()), outputSize(w.Rows()), weight(std::move(w)), bias(std::move(b)), activation(act) {}

template <typename T>
void MlpLayer<T>::Forward(const BatchView<const T>& X, const BatchView<T>& Y, const BatchView<T>* D) const {
    // Y = W X, then + b, then the activation: in this order
    BatchView<T> Z = Y;
    Z = weight * X;
    details::ShiftColumnsInPlace<T>(Z, bias);
    ApplyActivation(Z, D);
}

template <typename T>
void MlpLayer<T>::ApplyActivation(const BatchView<T>& Z, const BatchView<T>* D) const {
    details::ActivationInPlace<T>(activation, Z, D);
}

// G stacks outputDim rows for each of the c samples: with outputDim = 2, row 7 is output 1 of
// sample 3 and is scaled by column 3 of derivatives. The scaling overwrites G, so the caller loses
// its old contents.
template <typename T>
void MlpLayer<T>::BackwardJacobian(const JacobianView<T>& G, const JacobianView<T>& dest, const MlpMatrix<T>& derivatives,
                                   int outputDim, int c) const {
    // G <- G diag(y'), sample by sample; dest = G W
    for (int t = 0; t < c; ++t)
        for (int r = 0; r < outputDim; ++r)
            for (int j = 0; j < outputSize; ++j) G(t * outputDim + r, j) *= derivatives(j, t);
    JacobianView<T> D = dest;
    D = G * weight;
}

template <typename T>
bool operator==(const MlpLayer<T>& a, const MlpLayer<T>& b) {
    // Shapes are compared first because the loops below index b with a's sizes. Entries are
    // compared exactly, so a layer holding a NaN is not equal even to itself.
    if (a.inputSize != b.inputSize || a.outputSize != b.outputSize || a.activation != b.activation ||
        a.weight.Rows() != b.weight.Rows() || a.weight.Cols() != b.weight.Cols() || a.bias.Rows() != b.bias.Rows())
        return false;
    for (int j = 0; j < a.weight.Cols(); ++j)
        for (int i = 0; i < a.weight.Rows(); ++i)
            if (a.weight(i, j) != b.weight(i, j)) return false;
    for (int i = 0; i < a.bias.Rows(); ++i)
        if (a.bias(i) != b.bias(i)) return false;
    return true;
}

template <typename T>
Mlp<T>::Mlp(DynamicArray<MlpLayer<T>> layers) : _layers(std::move(layers)) {
    TAVIK_CHECK(!_layers.empty(), "MLP class requires at least 1 layer.");
}

template <typename T>
int Mlp<T>::MaxWidth() const {
    int width = 0;
    // Output sizes suffice: the first layer's input is read from X and never goes through a
    // scratch buffer.
    for (const MlpLayer<T>& layer : _layers) width = std::max(width, layer.outputSize);
    return width;
}

template <typename T>
template <bool kDerivatives>
DynamicArray<MlpMatrix<T>> Mlp<T>::BatchForward(const BatchView<const T>& X, const BatchView<T>& Y) const {
    TAVIK_CHECK(!_layers.empty(), "At least one layer required.");
    const int L = isize(_layers), C = Y.Cols(), maxWidth = MaxWidth();
    DynamicArray<MlpMatrix<T>> derivatives;
    if constexpr (kDerivatives) {
        derivatives.resize(static_cast<size_t>(L));
        for (int l = 0; l < L; ++l) derivatives[static_cast<size_t>(l)].Resize(_layers[static_cast<size_t>(l)].outputSize, C);
    }
    const auto forward = [&](int l, const BatchView<const T>& in, const BatchView<T>& out) {
        std::optional<BatchView<T>> D;
        if constexpr (kDerivatives) D.emplace(derivatives[static_cast<size_t>(l)]);
        _layers[static_cast<size_t>(l)].Forward(in, out, D ? &*D : nullptr);
    };
    if (L == 1) {
        forward(0, X, Y);
        return derivatives;
    }
    // two scratch buffers of maxWidth rows, written and read in turn
    MlpMatrix<T> P, Q;
    P.Resize(maxWidth, C);
    Q.Resize(maxWidth, C);
    T* p = P.data();
    T* q = Q.data();
    forward(0, X, BatchView<T>(p, _layers[0].outputSize, C, maxWidth));
    for (int l = 1; l < L; ++l) {
        // After the swap q is the buffer written last. With three layers: layer 0 writes P, layer
        // 1 reads P and writes Q, layer 2 reads Q and writes Y. Each layer's inputSize must equal
        // the outputSize before it, as both describe the same rows.
        std::swap(p, q);
        const MlpLayer<T>& layer = _layers[static_cast<size_t>(l)];
        const BatchView<const T> in(q, layer.inputSize, C, maxWidth);
        forward(l, in, l == L - 1 ? Y : BatchView<T>(p, layer.outputSize, C, maxWidth));
    }
    return derivatives;
}

template <typename T>
void Mlp<T>::Forward(const BatchView<const T>& X, const BatchView<T>& Y) const {
    const int C = X.Cols();
    if (C == 0) return;
    int64_t cost = 0;
    for (const MlpLayer<T>& layer : _layers) cost += (2 * int64_t(layer.inputSize) - 1) * layer.outputSize;
    ParallelForRange("MlpForward", 0, C, MinChunk(cost, C), C,
                     [&](int a, int b) { BatchForward<false>(Columns(X, a, b), Columns(Y, a, b)); });
}

template <typename T>
void Mlp<T>::ForwardAndJacobian(const BatchView<const T>& X, const BatchView<T>& Y, const JacobianView<T>& J) const {
    TAVIK_CHECK(!_layers.empty(), "At least one layer required.");
    const int C = Y.Cols(), outputDim = Y.Rows(), L = isize(_layers), maxWidth = MaxWidth();
    if (C == 0) return;
    int64_t forwardCost = 0, backwardCost = 0;
    for (const MlpLayer<T>& layer : _layers) {
        forwardCost += (2 * int64_t(layer.inputSize) - 1) * layer.outputSize;
        backwardCost += (2 * int64_t(layer.outputSize) - 1) * layer.inputSize;
    }
    // The backward sweep carries one row per output, hence the factor. For layers 10 to 64 to 3:
    // 1597 + 3 * 1590 = 6367 flops, so chunks of up to 157 columns.
    const int64_t cost = forwardCost + int64_t(_layers.back().outputSize) * backwardCost;
    ParallelForRange("MlpForwardAndJacobian", 0, C, MinChunk(cost, C), C, [&](int a, int b) {
        const int c = b - a;
        const DynamicArray<MlpMatrix<T>> derivatives = BatchForward<true>(Columns(X, a, b), Columns(Y, a, b));
        // J_k = D_{L-1} W_{L-1} ... D_0 W_0, propagated from the identity one layer at a time
        RowMajorScratch<T> A, B;
        A.Resize(outputDim * c, maxWidth);
        B.Resize(outputDim * c, maxWidth);
        T* pa = A.data();
        T* pb = B.data();
        // Only the first outputDim columns of each row are set. The last layer's G reads no more
        // than these, provided Y has as many rows as that layer has outputs.
        for (int k = 0; k < c; ++k)
            for (int r = 0; r < outputDim; ++r)
                for (int s = 0; s < outputDim; ++s) pa[ptrdiff_t(k * outputDim + r) * maxWidth + s] = r == s ? T(1) : T(0);
        for (int l = L - 1; l >= 0; --l) {
            std::swap(pa, pb);
            const MlpLayer<T>& layer = _layers[static_cast<size_t>(l)];
            const JacobianView<T> G(pb, outputDim * c, layer.outputSize, maxWidth);
            // Layer 0 writes straight into J, at the rows of this chunk: with outputDim = 3 and a
            // = 4 they start at row 12.
            const JacobianView<T> dest = l == 0 ? JacobianView<T>(J.data() + ptrdiff_t(outputDim) * a * J.LeadingDimension(),
                                                                  outputDim * c, J.Cols(), J.LeadingDimension())
                                                : JacobianView<T>(pa, outputDim * c, layer.inputSize, maxWidth);
            layer.BackwardJacobian(G, dest, derivatives[static_cast<size_t>(l)], outputDim, c);
        }
    });
}

template struct MlpLayer<float>;
template class Mlp<float>;
template bool operator==(const MlpLayer<float>&, const MlpLayer<float>&);
template DynamicArray<MlpMatrix<float>> Mlp<float>::BatchForward<true>(const BatchView<const float>&,
                                                                       const BatchView<float>&) const;
template DynamicArray<MlpMatrix<float>> Mlp<float>::BatchForward<false>(const BatchView<const float>&,
                                                                        const BatchView<float>&) const;

}  // namespace tavik::ai
