/*
 * Refreshes the linear basis of a reduced-order actor from a neural decoder, linearized at a
 * latent state that matches the current displacement. The latent state comes either from the
 * encoder, after removing the rigid motion and standardizing, or from a Gauss-Newton fit of the
 * decoder to the displacement. A third method also blends the decoder's basis with one fitted to
 * recent encoder samples. The result goes into the alternative basis, which is flagged for staging
 * once the update succeeds. The latent state and the sample history persist between calls, so each
 * result can depend on earlier ones.
 */
#include <rom/tavik_soft_rom_neural_affine.h>

#include <tavik_core/linear_algebra/qr.h>
#include <tavik_core/rom/neural_net_crom.h>
#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::rom {

namespace tavik_soft_rom_neural_affine_local {

using EigenRowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ThinQrMgs = ThinQR<float, -1, -1, QrAlgorithm::ModifiedGramSchmidt>;

DenseVector Zeros(int n) {
    DenseVector v;
    v.Resize(n, 1);
    v.Fill(0.0f);
    return v;
}

VectorView View(DenseVector& v) { return VectorView(v.data(), v.Rows()); }
ConstVectorView ConstView(const DenseVector& v) { return ConstVectorView(v.data(), v.Rows()); }
JacobianView View(DenseMatrix& m) { return JacobianView(m.data(), m.Rows(), m.Cols(), m.LeadingDimension()); }

// Maps the factor without copying, which relies on its storage being contiguous and column by
// column. The map must not outlive the factorization.
Eigen::Map<const Eigen::MatrixXf> Map(const ThinQrMgs::QMatrix& m) { return {m.data(), m.Rows(), m.Cols()}; }

float Distance(const ConstVectorView& u, const DenseVector& d) {
    // Summed in double, as adding many small squares in float would lose digits that the fit's
    // stopping test depends on.
    double sum = 0;
    for (int i = 0; i < u.Rows(); ++i) {
        const double e = double(u(i)) - double(d(i));
        sum += e * e;
    }
    return float(std::sqrt(sum));
}

// x <- the standardized displacement in the actor's own frame, q <- encoder(x); positions keep
// rest + current displacement (both 3n, as the caller checked). False, with q unchanged, when the
// model cannot encode it.
bool EncodeLocalDisplacement(CNeuralAffineRomStrategy& strategy, const soft::DisplacementSlice<TimeStep::Current>& x,
                             const TetrahedralMesh& mesh, const TransformRT& rigid, const NdArray<float, 3>& pivot,
                             CAuxiliaryPositionsForRomRigidTransform& positions, DenseVector& local) {
    const int n3 = 3 * mesh.GetNumNodes();
    local = Zeros(n3);
    std::copy(x.value.data(), x.value.data() + n3, local.data());
    const VectorView aux(positions.value.data(), positions.value.Rows());
    // Undoes the rigid motion: rest plus displacement gives world positions, the inverse transform
    // about the pivot brings them back to the actor's frame, and subtracting the rest coordinates
    // leaves the deformation alone.
    rigid_transform::details::ComputePositions(mesh, {}, View(local), aux);
    TransformBatch(Inverse(rigid), aux, View(local), rigid_transform::details::PivotPreTransform(pivot),
                   rigid_transform::details::PivotPostTransform(pivot), {});
    rigid_transform::details::SubtractMeshCoordinates(mesh, {}, View(local));
    const CNeuralNetCromModel& model = strategy.model;
    // the initializer refuses models without these two
    TAVIK_CHECK(model.inputStandardization.has_value() && model.encoder.has_value(),
                "The method needs the model's encoder and input standardization.");
    if (!model.inputStandardization || !model.encoder) return false;
    const DenseVector& s = *model.inputStandardization;
    TAVIK_DETAIL_CHECK(s.Rows() == 6, "standardization.size() == 6");
    if (s.Rows() != 6) return false;
    // The six values are three means followed by three deviations, one per axis. Entry i = 4 is a
    // y component and uses s(1) and s(4): with mean 0.1 and deviation 0.2, a displacement of 0.3
    // becomes 1.
    for (int i = 0; i < n3; ++i) local(i) = (local(i) - s(i % 3)) / s(3 + i % 3);
    const int L = strategy.latentState.Rows();
    TAVIK_CHECK(model.encoder->InputDim() == n3 && model.encoder->OutputDim() == L, "Inconsistent sizes.");
    // Tested before Forward, which writes straight into the stored latent state.
    if (model.encoder->InputDim() != n3 || model.encoder->OutputDim() != L) return false;
    model.encoder->Forward(ai::BatchView<const float>(local.data(), n3, 1, n3),
                           ai::BatchView<float>(strategy.latentState.data(), L, 1, L));
    return true;
}

// the decoder's basis at q in the actor's frame, displacements discarded
void StageLocalJacobian(CNeuralAffineRomStrategy& strategy, const TetrahedralMesh& mesh, DenseMatrix& basis) {
    DenseVector d = Zeros(3 * mesh.GetNumNodes());
    // Null rigid and pivot arguments keep the derivative in the actor's own frame. The rigid
    // motion is applied later, when the displacement is resolved.
    neural_net_crom::ResolveDisplacementAndJacobian(mesh, {}, strategy.model, strategy.decoderData,
                                                    ConstView(strategy.latentState), View(d), View(basis), nullptr,
                                                    nullptr, VectorView(nullptr, 0), JacobianView(nullptr, 0, 0, 0));
}

// the window's least-squares map from latent states to encoder inputs, blended toward J
void BlendWithFittedSubspace(BasisInterpolationParameters& history, DenseMatrix& basis) {
    const int W = int(history.inputHistory.size());
    const int n3 = basis.Rows(), L = basis.Cols();
    Eigen::MatrixXf X(n3, W), Z(L, W);
    for (int j = 0; j < W; ++j) {
        X.col(j) = Eigen::Map<const Eigen::VectorXf>(history.inputHistory[size_t(j)].data(), n3);
        Z.col(j) = Eigen::Map<const Eigen::VectorXf>(history.latentHistory[size_t(j)].data(), L);
    }
    // Solves X = P Z in the least-squares sense, with one column per sample, through the small L
    // by L matrix Z Z^T. The tiny diagonal term keeps that matrix invertible when the window has
    // fewer samples than latent entries or the samples repeat.
    Eigen::MatrixXf gram = Z * Z.transpose();
    gram.diagonal().array() += 1e-8f;
    // Stored row by row so that its data can be copied straight into the basis matrix.
    const EigenRowMajor P = X * Z.transpose() * gram.inverse();
    DenseMatrix fitted;
    fitted.Resize(n3, L);
    std::copy(P.data(), P.data() + P.size(), fitted.data());
    const DenseMatrix blended = BlendSubspaces(fitted, basis, history.blendFraction);
    std::copy(blended.data(), blended.data() + size_t(n3) * size_t(L), basis.data());
}

}  // namespace tavik_soft_rom_neural_affine_local

// Fits the latent state so that the decoded, rigidly moved displacement approaches `u`, starting
// from the state passed in. Each round solves a linearized problem and then halves the step until
// the residual does not grow. On return `basis` belongs to the returned latent state, whichever
// exit was taken. Inconsistent sizes return a default result and leave the state alone.
LatentFit FitLatentState(const TetrahedralMesh& mesh, const CNeuralNetCromModel& model,
                         CNeuralNetCromDecoderData& decoderData, DenseVector& latentState, const ConstVectorView& u,
                         const TransformRT& rigid, const NdArray<float, 3>& pivot, DenseMatrix& basis) {
    using namespace tavik_soft_rom_neural_affine_local;
    const int n3 = 3 * mesh.GetNumNodes(), L = latentState.Rows();
    TAVIK_CHECK(u.Rows() == n3 && basis.Rows() == n3 && basis.Cols() == L, "Inconsistent sizes.");
    LatentFit fit;
    if (u.Rows() != n3 || basis.Rows() != n3 || basis.Cols() != L) return fit;
    DenseVector d = Zeros(n3), buffer = Zeros(n3), r = Zeros(n3), qOld = Zeros(L), delta = Zeros(L);
    DenseMatrix worldJacobian;
    worldJacobian.Resize(n3, L);
    // Fills the world-frame Jacobian for the solve and the local basis for the caller, together
    // with the decoded displacement, at the current latent state.
    const auto evaluate = [&] {
        neural_net_crom::ResolveDisplacementAndJacobian(mesh, {}, model, decoderData, ConstView(latentState), View(d),
                                                        View(worldJacobian), &rigid, &pivot, View(buffer), View(basis));
    };
    float previous = std::numeric_limits<float>::max();
    for (int iteration = 0;;) {
        evaluate();
        const float rho = Distance(u, d);
        if (iteration == 0) fit.startResidual = rho;
        fit.residual = rho;
        // Stops when a round improves the residual by no more than a thousandth of a percent:
        // after 1.0, a value of 0.999995 ends the loop. The first round passes because `previous`
        // starts at the largest float.
        if (rho >= 0.99999f * previous) break;
        // Must be formed before the trials, which overwrite `d` with their own displacements.
        for (int i = 0; i < n3; ++i) r(i) = u(i) - d(i);
        // R delta = Q^T r, from the last row up; a zero pivot leaves its component at zero
        const ThinQrMgs qr(worldJacobian);
        const auto Q = Map(qr.Q);
        Eigen::Map<Eigen::VectorXf>(delta.data(), L) = Q.transpose() * Eigen::Map<const Eigen::VectorXf>(r.data(), n3);
        for (int i = L - 1; i >= 0; --i) {
            float value = delta(i);
            for (int j = i + 1; j < L; ++j) value -= qr.R(i, j) * delta(j);
            delta(i) = qr.R(i, i) != 0.0f ? value * (1.0f / qr.R(i, i)) : 0.0f;
        }
        std::copy(latentState.data(), latentState.data() + L, qOld.data());
        bool accepted = false;
        float alpha = 1.0f;
        // Tries steps 1, 1/2, 1/4 and so on down to 1/512. An equal residual is accepted, which
        // the stopping test then catches in the next round. A NaN residual fails the comparison,
        // so the old state is restored.
        for (int trial = 0; trial < 10 && !accepted; ++trial, alpha *= 0.5f) {
            for (int i = 0; i < L; ++i) latentState(i) = qOld(i) + alpha * delta(i);
            neural_net_crom::ResolveDisplacement(mesh, {}, model, decoderData, ConstView(latentState), View(d), &rigid,
                                                 &pivot, View(buffer));
            const float trialResidual = Distance(u, d);
            accepted = trialResidual <= rho;
            if (accepted)
                fit.residual = trialResidual;
            else
                ++fit.rejectedTrials;
        }
        // the basis evaluated at q_old stays
        if (!accepted) {
            std::copy(qOld.data(), qOld.data() + L, latentState.data());
            fit.residual = rho;
            break;
        }
        fit.iterations = ++iteration;
        if (iteration == 100) {
            // The last accepted step moved the latent state, so the basis is evaluated once more
            // to match it. On the other exits it already does.
            evaluate();
            break;
        }
        previous = rho;
    }
    return fit;
}

// Moves from the span of P (t = 0) to the span of J (t = 1) along the shortest rotation between
// the two subspaces. Only the spans count: the result is an orthonormal basis, and its columns
// need not resemble those of either input.
DenseMatrix BlendSubspaces(const DenseMatrix& P, const DenseMatrix& J, float t) {
    using namespace tavik_soft_rom_neural_affine_local;
    TAVIK_CHECK(P.Rows() == J.Rows() && P.Cols() == J.Cols() && J.Rows() >= J.Cols(), "Inconsistent sizes.");
    const int n3 = J.Rows(), L = J.Cols();
    const ThinQrMgs qrA(P), qrB(J);
    const Eigen::MatrixXf A = Map(qrA.Q), B = Map(qrB.Q);
    // The singular values are the cosines of the principal angles, and U and V rotate the two
    // bases so that their columns pair up.
    const Eigen::JacobiSVD<Eigen::MatrixXf> svd(A.transpose() * B, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXf sigma = svd.singularValues();
    const Eigen::MatrixXf& U = svd.matrixU();
    const Eigen::MatrixXf& V = svd.matrixV();
    Eigen::VectorXf theta(L), w(L);
    for (int k = 0; k < L; ++k) {
        // Rounding can push a cosine slightly above 1, where acos would give NaN. A cosine of 0.5
        // means 60 degrees, so t = 0.5 turns that direction by 30.
        theta(k) = std::acos(std::clamp(sigma(k), 0.0f, 1.0f));
        const float s = std::sin(theta(k));
        // For directions the two subspaces share, the sine is near zero. A zero weight drops the
        // turning part and leaves that direction as it is in P, instead of dividing by almost
        // nothing.
        w(k) = std::fabs(s) > 1e-6f ? 1.0f / s : 0.0f;
    }
    const Eigen::MatrixXf AU = A * U;
    const Eigen::MatrixXf T = (B * V - AU * sigma.asDiagonal()) * w.asDiagonal();
    const Eigen::MatrixXf Y = AU * (t * theta).array().cos().matrix().asDiagonal() +
                              T * (t * theta).array().sin().matrix().asDiagonal();
    // Orthonormalizes again to remove rounding drift. Multiplying by the identity's first L
    // columns yields the thin factor; column signs may flip, which does not change the span.
    const Eigen::HouseholderQR<Eigen::MatrixXf> qr(Y);
    const EigenRowMajor Q = qr.householderQ() * Eigen::MatrixXf::Identity(n3, L);
    DenseMatrix out;
    out.Resize(n3, L);
    std::copy(Q.data(), Q.data() + Q.size(), out.data());
    return out;
}

void UpdateNeuralAffineBasis(entt::get_t<TagRomActor>, CNeuralAffineRomStrategy& strategy,
                             const soft::DisplacementSlice<TimeStep::Current>& x, CRomLinearBasis& basis,
                             const CTetrahedralMesh& mesh, const CRigidState<TimeStep::Current>& rigid,
                             const CMeshPivot& pivot, CAuxiliaryPositionsForRomRigidTransform& positions) {
    using namespace tavik_soft_rom_neural_affine_local;
    using experimental::NeuralAffineRomMethod;
    const TetrahedralMesh& m = *mesh.mesh;
    // Three of the decoder's inputs are not latent entries, so the rest give the number of modes.
    const int n3 = 3 * m.GetNumNodes(), L = strategy.model.decoder.InputDim() - 3;
    DenseMatrix& B = basis._alternativeBasis;
    if (B.Rows() != n3 || B.Cols() != L) B.Resize(n3, L);
    // the decoder would leave the basis unwritten
    TAVIK_CHECK(strategy.latentState.Rows() == L && strategy.model.decoder.OutputDim() == 3 &&
                    x.value.Rows() == n3 && positions.value.Rows() == n3,
                "Inconsistent sizes.");
    if (strategy.latentState.Rows() != L || strategy.model.decoder.OutputDim() != 3 || x.value.Rows() != n3 ||
        positions.value.Rows() != n3)
        return;
    DenseVector local;
    switch (strategy.method) {
        case NeuralAffineRomMethod::EncoderProjection:
            if (!EncodeLocalDisplacement(strategy, x, m, rigid.value, pivot.pivot, positions, local)) return;
            StageLocalJacobian(strategy, m, B);
            break;
        case NeuralAffineRomMethod::GaussNewtonProjection:
            // Starts from the latent state left by the previous update, which is usually close to
            // the new one. The fit statistics are not used here.
            FitLatentState(m, strategy.model, strategy.decoderData, strategy.latentState,
                           ConstVectorView(x.value.data(), x.value.Rows()), rigid.value, pivot.pivot, B);
            break;
        case NeuralAffineRomMethod::BlendedSubspaceProjection: {
            if (!EncodeLocalDisplacement(strategy, x, m, rigid.value, pivot.pivot, positions, local)) return;
            BasisInterpolationParameters& history = strategy.basisInterpolation;
            history.inputHistory.push_back(std::move(local));
            history.latentHistory.push_back(strategy.latentState);
            StageLocalJacobian(strategy, m, B);
            // The first `window` calls just collect samples and use the plain decoder basis. With
            // a window of 3, calls 1 to 3 fill the history; call 4 adds a fourth sample, drops the
            // oldest and blends using samples 2 to 4. Both histories must be pushed and popped
            // together so that their columns stay paired.
            if (history.historyCount < history.window) {
                ++history.historyCount;
                break;
            }
            history.inputHistory.pop_front();
            history.latentHistory.pop_front();
            BlendWithFittedSubspace(history, B);
            break;
        }
        default: TAVIK_CHECK(false, "Unknown projection method for neural affine ROM"); return;
    }
    // Set after the basis is complete; the early returns above skip it, so a failed update does
    // not request a switch to the alternative basis.
    basis._stagingIsAlternative = true;
}

}  // namespace tavik::rom
