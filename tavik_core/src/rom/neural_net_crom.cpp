/*
 * Evaluates a decoder network once per mesh node, on the latent state joined with the node's rest
 * position, and scales the three outputs into a displacement. The decoder matrices are packed by
 * evaluated column, while results go to the rows of the full mesh, so a subset needs the mapping
 * in NodeOf. ResolveDisplacementAndJacobian also yields the derivatives by the latent state, and
 * both entry points can then move the result by a rigid frame about a pivot. The matrices in the
 * decoder data are resized and overwritten by each evaluation, so concurrent calls need separate
 * data objects.
 */
#include <tavik_core/rom/neural_net_crom.h>
#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/utils/debug_inl.h>

#include <cmath>
#include <cstddef>

namespace tavik {

// The evaluation functions below read only the decoder and its output standardization; the encoder
// and input standardization may be absent.
CNeuralNetCromModel::CNeuralNetCromModel(const std::optional<ai::Mlp<float>>& encoder_,
                                         const std::optional<rom::DenseVector>& inputStandardization_,
                                         const ai::Mlp<float>& decoder_, const rom::DenseVector& outputStandardization_)
    : decoder(decoder_), outputStandardization(outputStandardization_) {
    // copies keep their source's allocator
    if (encoder_) encoder.emplace(*encoder_);
    if (inputStandardization_) inputStandardization.emplace(*inputStandardization_);
}

namespace rom::neural_net_crom {

namespace {

// An empty subset stands for the whole mesh, not for no nodes, so the count is 0 only when the
// mesh has none.
int NodeCount(NodeSubset subset, int numNodes) { return subset.empty() ? numNodes : int(subset.size()); }
// Maps an evaluated column to its mesh node: with the subset {4, 9}, column 1 belongs to node 9
// and its results go to rows 27 to 29.
int NodeOf(NodeSubset subset, int i) { return subset.empty() ? i : subset[size_t(i)]; }

// displacement(3 node + c) = y(c, i) s_c + m_c for every evaluated column i
void WriteDisplacements(NodeSubset subset, int count, const ai::MlpMatrix<float>& y, const DenseVector& standardization,
                        const VectorView& out) {
    // The standardization holds the three means first and the three scales after them. An output
    // of 0.5 with scale 2 and mean 0.1 becomes 1.1.
    for (int i = 0; i < count; ++i) {
        const int node = NodeOf(subset, i);
        for (int c = 0; c < 3; ++c) out(3 * node + c) = std::fma(y(c, i), standardization(3 + c), standardization(c));
    }
}

// the rest positions moved by the rigid frame about the pivot, then made displacements again
void MoveByRigidFrame(const TetrahedralMesh& mesh, NodeSubset subset, const TransformRT& transform,
                      const NdArray<float, 3>& pivot, const VectorView& buffer, const VectorView& displacements) {
    rigid_transform::details::ComputePositions(mesh, subset, displacements, buffer);
    // Maps each position x to R (x - pivot) + t + pivot. The source has to be a separate buffer:
    // over the whole mesh TransformBatch stores four floats a node, and in place the fourth would
    // spoil the next node's first coordinate before it is read.
    TransformBatch(transform, buffer, displacements, rigid_transform::details::PivotPreTransform(pivot),
                   rigid_transform::details::PivotPostTransform(pivot), subset);
    rigid_transform::details::SubtractMeshCoordinates(mesh, subset, displacements);
}

// the size relations the checks report, so that a check answered with "go on" evaluates nothing
bool SizesAgree(const CNeuralNetCromModel& model, const CNeuralNetCromDecoderData& data, const ConstVectorView& q,
                int displacementRows, int numNodes) {
    // The decoder takes the latent entries and three coordinates, so 8 latent entries need 11
    // inputs. The 6 standardization entries are three means and three scales.
    return q.Rows() + 3 == model.decoder.InputDim() && q.Rows() + 3 == data.inputMatrix.Rows() &&
           displacementRows == 3 * numNodes && model.decoder.OutputDim() == 3 && model.outputStandardization.Rows() == 6;
}

// Keeps the row counts and fits the columns to the evaluated nodes. It has to run before
// PrepareDecoderInputMatrix, which refuses a matrix of another width. The Jacobian gets three rows
// a node and one column per decoder input, coordinates included.
void ResizeBuffers(CNeuralNetCromDecoderData& data, int count, bool withJacobian) {
    data.inputMatrix.Resize(data.inputMatrix.Rows(), count);
    data.outputMatrix.Resize(data.outputMatrix.Rows(), count);
    if (withJacobian) data.jacobianMatrix.Resize(3 * count, data.inputMatrix.Rows());
}

}  // namespace

namespace details {

void PrepareDecoderInputMatrix(Span<const NdArray<float, 3>> meshNodesPositions, NodeSubset subset,
                               const ConstVectorView& latentState, const ai::BatchView<float>& X) {
    const int L = latentState.Rows();
    const int nodeCount = NodeCount(subset, int(meshNodesPositions.size()));
    TAVIK_CHECK(X.Rows() == latentState.Rows() + 3, "Inconsistent sizes.");
    TAVIK_CHECK(X.Cols() == nodeCount, "Inconsistent sizes.");
    if (X.Rows() != L + 3 || X.Cols() != nodeCount) return;
    for (int i = 0; i < nodeCount; ++i) {
        const NdArray<float, 3>& x0 = meshNodesPositions[size_t(NodeOf(subset, i))];
        // The latent entries come before the coordinates, and the Jacobian loop relies on this
        // when it reads only the first L columns. For q = (0.5, -1) and a node at (1, 2, 3) the
        // column is (0.5, -1, 1, 2, 3).
        for (int j = 0; j < L; ++j) X(j, i) = latentState(j);
        for (int c = 0; c < 3; ++c) X(L + c, i) = x0[c];
    }
}

}  // namespace details

void ResolveDisplacement(const TetrahedralMesh& mesh, NodeSubset subset, const CNeuralNetCromModel& model,
                         CNeuralNetCromDecoderData& decoderData, const ConstVectorView& latentState,
                         const VectorView& outDisplacements, const TransformRT* rigidTransform,
                         const NdArray<float, 3>* pivot, const VectorView& displacementBuffer) {
    const Span<const NdArray<float, 3>> X0 = mesh.GetCoordinates();
    TAVIK_CHECK(latentState.Rows() + 3 == model.decoder.InputDim(), "Inconsistent sizes.");
    TAVIK_CHECK(latentState.Rows() + 3 == decoderData.inputMatrix.Rows(), "Inconsistent sizes.");
    TAVIK_CHECK(outDisplacements.Rows() == 3 * isize(X0), "Inconsistent sizes.");
    TAVIK_CHECK((rigidTransform != nullptr) == (pivot != nullptr),
                "Either none or both of rigid transform and pivot must be provided.");
    // Returning here leaves the outputs and the decoder buffers as they were.
    if (!SizesAgree(model, decoderData, latentState, outDisplacements.Rows(), isize(X0))) return;
    const int count = NodeCount(subset, isize(X0));
    ResizeBuffers(decoderData, count, false);
    details::PrepareDecoderInputMatrix(X0, subset, latentState, decoderData.inputMatrix);
    if (count > 0) model.decoder.Forward(decoderData.inputMatrix, decoderData.outputMatrix);
    // Only the subset's rows are written below, so the other nodes are set to zero displacement.
    // Over the whole mesh every row is overwritten and no fill is needed.
    if (!subset.empty()) VectorView(outDisplacements).Fill(0.0f);
    WriteDisplacements(subset, count, decoderData.outputMatrix, model.outputStandardization, outDisplacements);
    // Without a rigid frame the decoder's displacements are the result. With one they are the
    // input of the move, which touches the same nodes and leaves the zeros elsewhere.
    if (!rigidTransform || !pivot) return;
    TAVIK_DETAIL_CHECK(displacementBuffer.Rows() != 0, "!displacementBuffer.empty()",
                       "displacementBuffer required for local frame transformation");
    TAVIK_CHECK(displacementBuffer.Rows() == outDisplacements.Rows(), "Inconsistent sizes.");
    if (displacementBuffer.Rows() != outDisplacements.Rows()) return;
    MoveByRigidFrame(mesh, subset, *rigidTransform, *pivot, displacementBuffer, outDisplacements);
}

void ResolveDisplacementAndJacobian(const TetrahedralMesh& mesh, NodeSubset subset, const CNeuralNetCromModel& model,
                                    CNeuralNetCromDecoderData& decoderData, const ConstVectorView& latentState,
                                    const VectorView& outDisplacements, const JacobianView& outJacobian,
                                    const TransformRT* rigidTransform, const NdArray<float, 3>* pivot,
                                    const VectorView& displacementBuffer, const JacobianView& basisJacobian) {
    const Span<const NdArray<float, 3>> X0 = mesh.GetCoordinates();
    const int L = latentState.Rows();
    TAVIK_CHECK(latentState.Rows() + 3 == model.decoder.InputDim(), "Inconsistent sizes.");
    TAVIK_CHECK(latentState.Rows() + 3 == decoderData.inputMatrix.Rows(), "Inconsistent sizes.");
    TAVIK_CHECK(outDisplacements.Rows() == 3 * isize(X0), "Inconsistent sizes.");
    TAVIK_CHECK(outJacobian.Rows() == 3 * isize(X0), "Inconsistent sizes.");
    TAVIK_CHECK(outJacobian.Cols() == latentState.Rows(), "Inconsistent sizes.");
    TAVIK_CHECK((rigidTransform != nullptr) == (pivot != nullptr),
                "Either none or both of rigid transform and pivot must be provided.");
    if (!SizesAgree(model, decoderData, latentState, outDisplacements.Rows(), isize(X0)) ||
        outJacobian.Rows() != 3 * isize(X0) || outJacobian.Cols() != L)
        return;
    // The buffers for the rigid case are checked before the decoder runs, so a mismatch returns
    // with the outputs untouched.
    const bool rigid = rigidTransform && pivot;
    if (rigid) {
        TAVIK_DETAIL_CHECK(displacementBuffer.Rows() != 0, "!displacementBuffer.empty()",
                       "displacementBuffer required for local frame transformation");
        TAVIK_DETAIL_CHECK(basisJacobian.Rows() != 0 && basisJacobian.Cols() != 0, "!basisJacobian.empty()",
                           "basisJacobian required for local frame transformation");
        TAVIK_CHECK(displacementBuffer.Rows() == outDisplacements.Rows(), "Inconsistent sizes.");
        TAVIK_CHECK(outJacobian.Rows() == basisJacobian.Rows() && outJacobian.Cols() == basisJacobian.Cols(),
                    "Inconsistent sizes.");
        // a failed check answered with "go on" must not write past a missing buffer
        if (displacementBuffer.Rows() != outDisplacements.Rows() || basisJacobian.Rows() != outJacobian.Rows() ||
            basisJacobian.Cols() != outJacobian.Cols() || displacementBuffer.Rows() == 0)
            return;
    }
    const int count = NodeCount(subset, isize(X0));
    ResizeBuffers(decoderData, count, true);
    details::PrepareDecoderInputMatrix(X0, subset, latentState, decoderData.inputMatrix);
    if (count > 0)
        model.decoder.ForwardAndJacobian(decoderData.inputMatrix, decoderData.outputMatrix, decoderData.jacobianMatrix);
    // With a rigid frame the derivatives are first gathered in basisJacobian, unrotated, and the
    // last step rotates them into outJacobian.
    const JacobianView& target = rigid ? basisJacobian : outJacobian;
    if (!subset.empty()) {
        VectorView(outDisplacements).Fill(0.0f);
        JacobianView(target).Fill(0.0f);
    }
    const DenseVector& standardization = model.outputStandardization;
    WriteDisplacements(subset, count, decoderData.outputMatrix, standardization, outDisplacements);
    // the basis: s_c times the decoder's derivatives by q; those by X0 are not used, and the
    // mean does not enter
    const auto& Jd = decoderData.jacobianMatrix;
    // Rows of Jd follow the evaluated column i and rows of the target follow the mesh node. A
    // scale of 2 turns a decoder derivative of 0.25 into 0.5.
    for (int i = 0; i < count; ++i) {
        const int node = NodeOf(subset, i);
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < L; ++j) target(3 * node + c, j) = standardization(3 + c) * Jd(3 * i + c, j);
    }
    if (!rigid) return;
    // The rotation writes only the subset's rows, so the others are cleared here as they were in
    // the basis.
    if (!subset.empty()) JacobianView(outJacobian).Fill(0.0f);
    const ConstJacobianView in(basisJacobian.data(), basisJacobian.Rows(), basisJacobian.Cols(),
                               basisJacobian.LeadingDimension());
    JacobianView out = outJacobian;
    // This also moves the displacements, so MoveByRigidFrame is not called. The final false leaves
    // out the six rigid parameter columns, as outJacobian has just L; the basis is only rotated,
    // because pivot and translation do not depend on the latent state.
    rigid_transform::details::TransformDisplacementsAndJacobianImpl(mesh, subset, *pivot, *rigidTransform,
                                                                    displacementBuffer, outDisplacements, &in, &out,
                                                                    false);
}

}  // namespace rom::neural_net_crom

}  // namespace tavik
