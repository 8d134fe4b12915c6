#pragma once
// Evaluation of trained dense feed-forward networks (multilayer perceptrons). A batch is a matrix
// whose columns are the samples; the network maps each column on its own. Nothing here trains.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>
#include <variant>

namespace tavik::ai {

// y = z, y' = 1.
template <typename T>
struct IdentityActivation {
    friend bool operator==(const IdentityActivation&, const IdentityActivation&) = default;
};
// y = z for z >= 0, alpha e^z - alpha below; y' = 1, resp. alpha e^z. A NaN passes with y' = 1.
template <typename T>
struct ELUActivation {
    T alpha = 1;
    friend bool operator==(const ELUActivation&, const ELUActivation&) = default;
};
// y = 0 for z < 0, else z; y' = 0, resp. 1 (so -0 stays -0 with y' = 1).
template <typename T>
struct ReLUActivation {
    friend bool operator==(const ReLUActivation&, const ReLUActivation&) = default;
};
template <typename T>
using Activation = std::variant<IdentityActivation<T>, ELUActivation<T>, ReLUActivation<T>>;

template <typename T>
using MlpMatrix = Matrix<T, -1, -1>;  // column-major, owning
template <typename T>
using MlpVector = Matrix<T, -1, 1>;
// a batch of columns, packed or with a leading dimension
template <typename T>
using BatchView = Matrix<T, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, -1>;
// per-sample Jacobian blocks stacked by rows
template <typename T>
using JacobianView = Matrix<T, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, -1>;

namespace details {
// Adds entry i of `b` to row i of every column of `Z`.
template <typename T>
void ShiftColumnsInPlace(const BatchView<T>& Z, const MlpVector<T>& b);
// Applies `activation` to `Z` in place and, when `D` is not null, writes y'(z) into it (same shape).
template <typename T>
void ActivationInPlace(const Activation<T>& activation, const BatchView<T>& Z, const BatchView<T>* D);
}  // namespace details

// One dense layer: y = activation(W x + b), W of outputSize x inputSize.
template <typename T>
struct MlpLayer {
    int32_t inputSize = 0;
    int32_t outputSize = 0;
    MlpMatrix<T> weight;  // outputSize x inputSize
    MlpVector<T> bias;    // outputSize
    Activation<T> activation;

    MlpLayer() = default;
    // Sizes taken from the weight; the bias is not compared with it.
    MlpLayer(MlpMatrix<T> w, MlpVector<T> b, Activation<T> act);

    // Y = activation(W X + b) for the columns of X (inputSize rows; Y outputSize rows, as many
    // columns); with `D` not null also the activation derivatives (Y's shape). X and Y must not overlap.
    void Forward(const BatchView<const T>& X, const BatchView<T>& Y, const BatchView<T>* D) const;
    // The activation in place, with its derivatives into `D` when not null.
    void ApplyActivation(const BatchView<T>& Z, const BatchView<T>* D) const;
    // One backward step: scales entry j of each row of G (outputDim rows per sample, c samples) by
    // the derivative of output j of that row's sample, then dest = G W.
    void BackwardJacobian(const JacobianView<T>& G, const JacobianView<T>& dest, const MlpMatrix<T>& derivatives,
                          int outputDim, int c) const;
};

template <typename T>
bool operator==(const MlpLayer<T>& a, const MlpLayer<T>& b);

// A chain of layers, layer 0 seeing the input. Immutable; evaluation is const and thread-safe.
template <typename T>
class Mlp {
public:
    // Takes the layers over; at least one (a failed check otherwise). Consecutive sizes are not checked.
    explicit Mlp(DynamicArray<MlpLayer<T>> layers);

    int InputDim() const { return _layers[0].inputSize; }
    int OutputDim() const { return _layers.back().outputSize; }
    Span<const MlpLayer<T>> Layers() const { return _layers; }

    // Y = network(X) column by column on the calling thread (Y sized by the caller); with
    // kDerivatives also returns each layer's activation derivatives (output size x columns).
    template <bool kDerivatives>
    DynamicArray<MlpMatrix<T>> BatchForward(const BatchView<const T>& X, const BatchView<T>& Y) const;
    // The same split over worker tasks by column ranges.
    void Forward(const BatchView<const T>& X, const BatchView<T>& Y) const;
    // Y as Forward, and J (outputDim x C rows, inputDim columns) holding dY(:,k)/dX(:,k) of sample
    // k in rows outputDim k .. outputDim k + outputDim - 1.
    void ForwardAndJacobian(const BatchView<const T>& X, const BatchView<T>& Y, const JacobianView<T>& J) const;

    friend bool operator==(const Mlp& a, const Mlp& b) {
        if (a._layers.size() != b._layers.size()) return false;
        for (size_t i = 0; i < a._layers.size(); ++i)
            if (!(a._layers[i] == b._layers[i])) return false;
        return true;
    }

private:
    int MaxWidth() const;

    DynamicArray<MlpLayer<T>> _layers;
};

extern template struct MlpLayer<float>;
extern template class Mlp<float>;

}  // namespace tavik::ai
