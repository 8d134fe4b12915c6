#pragma once
// The neural continuous reduced-order model: a decoder network maps [q; X0], a latent state q of
// L floats followed by one node's rest position, to that node's standardized displacement. One
// decoder column per node gives the displacement field; the decoder's Jacobian by q gives the
// 3n x L basis at q. Optionally followed by a rigid frame about a pivot.
#include <tavik/quaternion.h>
#include <tavik_core/ai/mlp.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/rom/rom_types.h>
#include <tavik_core/utils/no_copy.h>

#include <optional>

namespace tavik {

// The networks of a neural CROM.
struct CNeuralNetCromModel {
    // Copies the optionals when engaged, the decoder's layers and the output standardization.
    CNeuralNetCromModel(const std::optional<ai::Mlp<float>>& encoder, const std::optional<rom::DenseVector>& inputStandardization,
                        const ai::Mlp<float>& decoder, const rom::DenseVector& outputStandardization);

    std::optional<ai::Mlp<float>> encoder;
    std::optional<rom::DenseVector> inputStandardization;  // k means, then k standard deviations
    ai::Mlp<float> decoder;                                // L + 3 inputs, 3 outputs
    rom::DenseVector outputStandardization;                // means of x, y, z, then standard deviations
};

// Buffers of one decoder evaluation over `count` nodes, kept between calls.
struct CNeuralNetCromDecoderData : NoCopy {
    ai::MlpMatrix<float> inputMatrix;                                 // (L + 3) x count
    ai::MlpMatrix<float> outputMatrix;                                // 3 x count
    Matrix<float, -1, -1, krylov::Direction::RowMajor> jacobianMatrix;  // 3 count x (L + 3)
};

namespace rom::neural_net_crom {

namespace details {
// Column i of X = [q; X0 of node i] (node subset[i] for a subset). X is (L + 3) x count.
void PrepareDecoderInputMatrix(Span<const NdArray<float, 3>> meshNodesPositions, NodeSubset subset,
                               const ConstVectorView& latentState, const ai::BatchView<float>& X);
}  // namespace details

// outDisplacements (3n) = m + s * decoder([q; X0]) per evaluated node (nodes outside a subset
// read 0), then moved by the rigid frame about the pivot when both are given (displacementBuffer,
// 3n, then holds the positions). Size mismatches are failed checks.
void ResolveDisplacement(const TetrahedralMesh& mesh, NodeSubset subset, const CNeuralNetCromModel& model,
                         CNeuralNetCromDecoderData& decoderData, const ConstVectorView& latentState,
                         const VectorView& outDisplacements, const TransformRT* rigidTransform,
                         const NdArray<float, 3>* pivot, const VectorView& displacementBuffer);

// The displacements as ResolveDisplacement and outJacobian (3n x L) = s * d decoder / d q; with a
// rigid frame the local basis goes to basisJacobian (3n x L) and outJacobian receives it rotated.
void ResolveDisplacementAndJacobian(const TetrahedralMesh& mesh, NodeSubset subset, const CNeuralNetCromModel& model,
                                    CNeuralNetCromDecoderData& decoderData, const ConstVectorView& latentState,
                                    const VectorView& outDisplacements, const JacobianView& outJacobian,
                                    const TransformRT* rigidTransform, const NdArray<float, 3>* pivot,
                                    const VectorView& displacementBuffer, const JacobianView& basisJacobian);

}  // namespace rom::neural_net_crom

}  // namespace tavik
