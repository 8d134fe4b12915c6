/*
 * Equips a soft tetrahedral actor's entity to be solved in a reduced set of unknowns. A source
 * string is resolved to a model, the model gives a basis with its amplitudes and rigid state, and
 * optional adaptivity, a reduced sample mesh and switching are layered on top. InitSoftActorRom
 * fixes the order, which matters because later steps read components that earlier ones emplaced,
 * such as the fixed-frame tag, the linear basis and the active node set. All steps report through
 * one shared Error, and a failure ends the setup. The resulting DOF counts size the reduced system
 * matrix and the Jacobian.
 */
#include <rom/tavik_soft_rom_init.h>

#include <rom/tavik_rom_jacobian.h>
#include <rom/tavik_soft_rom_components.h>
#include <rom/tavik_soft_rom_sample_mesh.h>
#include <contact/tavik_collider_components.h>
#include <shape/tavik_shape.h>
#include <soft/tavik_soft_components.h>
#include <soft/tavik_soft_mass.h>
#include <soft/tavik_soft_recentering.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_scene_components.h>

#include <tavik/query.h>
#include <tavik_core/linear_algebra/qr.h>
#include <tavik_core/rom/polynomial_crom.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tavik::query {
// Defined with the query registry, which sits above the actor kinds.
void AddRemoveOrRefComponentsForQuery(entt::registry& registry, entt::entity e, QueryType type, bool add,
                                      bool computeImmediately);
}  // namespace tavik::query

namespace tavik::rom {

namespace tavik_soft_rom_init_local {

using Tet1 = tetrahedral::Pk3DElement<1, 1>;
constexpr std::string_view kPolynomialPrefix = "polynomial_crom_order_";

// digits only, no sign, within int32
std::optional<int32_t> ParseOrder(std::string_view digits) {
    // An empty suffix is refused here, since the loop below would otherwise accept it as order 0.
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The range is tested after each digit, so the 64-bit accumulator stays far from overflow
        // however long the string is. "2147483647" is accepted, "2147483648" is refused at its
        // last digit, and leading zeros are harmless: "07" gives 7.
        if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    return int32_t(value);
}

// Turns a source name into model data held by value, so the result does not depend on the shape's
// table afterwards. A name starting with the polynomial prefix is parsed and never looked up, so a
// stored model under such a name cannot be reached. "polynomial_crom_order_2" gives order 2, while
// a missing number or "-1" after the prefix is an error. Other names must match a stored model
// exactly. An empty result comes with `error` set.
std::optional<RomData> ResolveRomSource(std::string_view source, const TetrahedralMeshShape& shape, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    if (source.size() >= kPolynomialPrefix.size() && source.substr(0, kPolynomialPrefix.size()) == kPolynomialPrefix) {
        const std::optional<int32_t> order = ParseOrder(source.substr(kPolynomialPrefix.size()));
        if (!order) {
            error.SetFirstError("Failed to read the polynomial order from the ROM source string. Expected "
                                "\"polynomial_crom_order_N\" where N is a non-negative integer.",
                                __FILE__, __LINE__);
            return std::nullopt;
        }
        // The second member is the transform layer. Zero means no separate rigid transform, which
        // lets parsed polynomial models pass the check in SetUpModel.
        return RomData(PolynomialCromData{*order, 0});
    }
    const auto it = shape.GetRomData().find(std::string(source));
    if (it == shape.GetRomData().end()) {
        error.SetFirstError("Could not find specified ROM.", __FILE__, __LINE__);
        return std::nullopt;
    }
    return it->second;
}

// The span refers to the mesh's own coordinates, so it must not outlive the mesh held by the
// shape.
Span<const NdArray<float, 3>> RestPositions(const TetrahedralMeshShape& shape) { return shape._mesh->GetCoordinates(); }

// Q of the thin QR factorization, as a row-major basis
DenseMatrix Orthonormalized(const DenseMatrix& B) {
    // Gram-Schmidt works through the columns from left to right, so for independent columns the
    // first k columns of Q span the same space as the first k columns of B. The basis keeps its
    // column count but not its scaling: amplitudes refer to the orthonormal modes, not to the raw
    // input columns.
    const ThinQR<float, -1, -1, QrAlgorithm::ModifiedGramSchmidt> qr(B);
    DenseMatrix Q;
    Q.Resize(qr.Q.Rows(), qr.Q.Cols());
    // Copied entry by entry because the factorization and the basis need not share a storage
    // order.
    for (int i = 0; i < Q.Rows(); ++i)
        for (int j = 0; j < Q.Cols(); ++j) Q(i, j) = qr.Q(i, j);
    return Q;
}

DenseMatrix ColumnsFrom(const DenseMatrix& B, int first) {
    DenseMatrix out;
    // Clamped so that skipping more columns than B has gives a matrix with no columns instead of a
    // negative size. With 30 columns and `first` = 12, columns 12 to 29 are kept as 0 to 17.
    out.Resize(B.Rows(), std::max(0, B.Cols() - first));
    for (int i = 0; i < out.Rows(); ++i)
        for (int j = 0; j < out.Cols(); ++j) out(i, j) = B(i, first + j);
    return out;
}

VectorXf Zeros(int n) {
    VectorXf v;
    v.Resize(n, 1);
    v.Fill(0.0f);
    return v;
}

// Shared by polynomial and linear models: stores the basis, zeroes the amplitudes and the shift so
// the actor starts undeformed in its own frame, and attaches the rigid state and the pivot. The
// returned sizes drive all later allocation in InitSoftActorRom. The plain emplace calls require
// that the entity does not hold those components yet.
ModelProperties SetUpLinearModel(entt::registry& registry, entt::entity e, const DenseMatrix& basis,
                                 const TetrahedralMeshShape& shape, bool withRigidTransform, Error& error) {
    if (!error.IsOK()) return {};
    const TetrahedralMesh& mesh = *shape._mesh;
    const int r = basis.Cols();
    const int fullDofs = 3 * mesh.GetNumNodes();
    CRomLinearBasis& linear = registry.emplace<CRomLinearBasis>(e);
    linear._referenceBasis = basis;
    TAVIK_ASSERT(linear.ActiveBasis().Rows() == linear._referenceBasis.Rows());
    // Each node owns three consecutive rows, so a mesh of 1000 nodes needs exactly 3000 rows. A
    // stored basis made for another mesh is caught here, before anything is sized from it.
    if (linear.ActiveBasis().Rows() != fullDofs) {
        error.SetFirstError("The number of rows in the ROM basis matrix is inconsistent with the number of mesh nodes.",
                            __FILE__, __LINE__);
        return {};
    }
    registry.emplace<CRomShiftVector>(e).value = Zeros(fullDofs);
    registry.emplace<CRomModeAmplitudes>(e).value = Zeros(r);
    // The current and previous rigid states exist even when the frame is not solved for, because
    // the displacement code takes the current one for every linear actor. The stage-start state is
    // added below for a solved frame.
    registry.emplace_or_replace<CRigidState<TimeStep::Current>>(e);
    registry.emplace_or_replace<CRigidState<TimeStep::Previous>>(e);
    registry.emplace<CAuxiliaryPositionsForRomRigidTransform>(e).value = Zeros(fullDofs);
    int extraDofs = 0, extraSolution = 0;
    if (withRigidTransform) {
        registry.emplace_or_replace<CRigidState<TimeStep::StageStart>>(e);
        // A solved frame has six degrees of freedom but takes seven numbers in the solution, so
        // the two sizes differ. With 10 modes the actor gets 16 DOFs and a solution of 17 entries;
        // with a fixed frame both are 10.
        extraDofs = 6;
        extraSolution = 7;
    } else {
        // This tag records that the modes alone are solved for. SetUpContactForceInformed reads it
        // later, and the displacement code uses it to leave out the rigid columns of the Jacobian.
        registry.emplace<TagRomActorFixRigidTransformInSolve>(e);
    }
    int element = -1;
    NdArray<float, 3> pivot{};
    // The pivot is a point of the mesh together with the element that holds it. The element index
    // is range-checked before it is used to index the low-order discretization, which must already
    // be on the entity.
    [[maybe_unused]] const bool found = mesh.GetRigidPivot(element, pivot);
    TAVIK_ASSERT(found, "No rigid pivot");
    const FemDiscretization<Tet1>& low = registry.get<FemDiscretization<Tet1>>(e);
    TAVIK_ASSERT(element >= 0, "rigidPivotEleIdx >= 0");
    TAVIK_ASSERT(element < isize(low.femElements), "rigidPivotEleIdx < isize(femLowVolDisc.femElements)");
    if (element < 0 || element >= isize(low.femElements)) return {};
    registry.emplace_or_replace<CMeshPivot>(e).pivot = pivot;
    // Ties the rigid transform to the pivot's element, so that element and pivot must come from
    // the same GetRigidPivot call.
    [[maybe_unused]] const CRigidTransformEvalPoint& point = registry.emplace_or_replace<CRigidTransformEvalPoint>(
        e, CRigidTransformEvalPoint(low.femElements[size_t(element)], pivot));
    TAVIK_ASSERT(point.IsValid(), "The EvalPoint should be valid because the element index is valid.");
    return ModelProperties{r, r + extraDofs, r + extraSolution, fullDofs};
}

// Picks the setup by the kind of model. Polynomial and linear models both end in SetUpLinearModel;
// a neural model is refused as a starting model, though it can still serve as the source for the
// neural affine adaptivity.
ModelProperties SetUpModel(entt::registry& registry, entt::entity e, const RomData& model,
                           const TetrahedralMeshShape& shape, bool isSoftSkinnedBody, Error& error) {
    if (const auto* polynomial = std::get_if<PolynomialCromData>(&model)) {
        // Parsed polynomial names carry transform layer 0, so this concerns models stored with the
        // shape. For the body of a soft skinned actor the layer is ignored instead of being
        // refused.
        if (!isSoftSkinnedBody && polynomial->transformLayer != 0) {
            error.SetFirstError("Polynomial CROM already includes a rigid transform.", __FILE__, __LINE__);
            return {};
        }
        if (polynomial->order > 4) {
            error.SetFirstError("Polynomial CROM only supports order <=4", __FILE__, __LINE__);
            return {};
        }
        // The polynomial basis is evaluated at the rest positions and then orthonormalized, since
        // raw monomials of the coordinates differ widely in scale and can be nearly parallel. No
        // rigid frame is requested for it, whatever the order.
        const DenseMatrix B = polynomial_crom::CreateBasisMatrix(polynomial->order, RestPositions(shape));
        return SetUpLinearModel(registry, e, Orthonormalized(B), shape, false, error);
    }
    if (const auto* linear = std::get_if<LinearRomData>(&model))
        return SetUpLinearModel(registry, e, linear->basis, shape, !isSoftSkinnedBody && linear->transformLayer != 0,
                                error);
    error.SetFirstError("Neural CROMs are deprecated.", __FILE__, __LINE__);
    return {};
}

// Loads the network that UpdateNeuralAffineBasis later evaluates to refresh the basis. It checks
// up front that the chosen method has the network parts it needs, so a missing encoder is reported
// at creation and not in the middle of a simulation.
void SetUpNeuralAffine(entt::registry& registry, entt::entity e, const experimental::NeuralAffineRomParams& params,
                       const TetrahedralMeshShape& shape, Error& error) {
    const std::optional<RomData> data = ResolveRomSource(params.neuralCromSource.c_str(), shape, error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(data.has_value(), "romDataOpt", "Invalid ROM data.");
    const auto* crom = data ? std::get_if<NeuralNetCromData>(&*data) : nullptr;
    if (crom == nullptr) {
        error.SetFirstError("NeuralAffineRomParams requires the neuralCromSource to be a neural network CROM model.",
                            __FILE__, __LINE__);
        return;
    }
    // Gauss-Newton projection fits the latent state through the decoder alone, so a model without
    // an encoder is accepted for that method.
    const bool needsEncoder = params.method == experimental::NeuralAffineRomMethod::EncoderProjection ||
                              params.method == experimental::NeuralAffineRomMethod::BlendedSubspaceProjection;
    if (needsEncoder && !crom->encoder)
        error.SetFirstError("NeuralAffineRomMethod requires an encoder network, but the loaded model does not contain one.",
                            __FILE__, __LINE__);
    if (needsEncoder && !crom->encoderStandardization)
        error.SetFirstError("NeuralAffineRomMethod requires input standardization data (mean and stdev), but the loaded "
                            "model does not contain it.",
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    CNeuralNetCromModel model(crom->encoder, crom->encoderStandardization, crom->decoder, crom->decoderStandardization);
    // The latent state starts at the value stored for zero displacement, matching the zero
    // amplitudes of a new actor. It is also the first starting guess for the Gauss-Newton fit.
    DenseVector latent = crom->latentStateForZeroDisplacement;
    registry.emplace<CNeuralAffineRomStrategy>(e, params, std::move(model), std::move(latent));
}

// Prepares the pool of candidate modes from which a limited number is to be active. It must run
// after SetUpModel, since it looks at the fixed-frame tag set there.
void SetUpContactForceInformed(entt::registry& registry, entt::entity e,
                               const experimental::ContactForceInformedRomAdaptivityParams& params,
                               const TetrahedralMeshShape& shape, Error& error) {
    // Nodal contact forces are requested as an internal query, without computing them right away.
    query::AddRemoveOrRefComponentsForQuery(registry, e, QueryType::NodeContactForces, true, false);
    const std::optional<RomData> data = ResolveRomSource(params.candidateBasisSource.c_str(), shape, error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(data.has_value(), "romDataOpt", "Invalid ROM data.");
    if (!data) return;
    if (std::holds_alternative<NeuralNetCromData>(*data)) {
        error.SetFirstError("ContactForceInformedRomAdaptivityParams requires the new model to be a linear ROM.",
                            __FILE__, __LINE__);
        return;
    }
    CRomAdaptiveBasisContactForceInformed component;
    static_cast<experimental::ContactForceInformedRomAdaptivityParams&>(component) = params;
    // the twelve affine modes (three components of each monomial of total order at most one)
    constexpr int kAffineColumns = 12;
    // Without a solved frame, rigid motion has to come from the modes. A translation or rotation
    // of the rest shape is an affine displacement, so the affine modes are marked as required and
    // cannot depend on the adaptive choice.
    if (registry.all_of<TagRomActorFixRigidTransformInSolve>(e))
        component.requiredBasis = Orthonormalized(polynomial_crom::CreateBasisMatrix(1, RestPositions(shape)));
    if (const auto* polynomial = std::get_if<PolynomialCromData>(&*data)) {
        // Orders 0 and 1 hold nothing beyond the affine modes, so no candidate would remain after
        // those are dropped.
        if (polynomial->order < 2) {
            error.SetFirstError(
                "ContactForceInformedRomAdaptivityParams: Polynomial candidate basis order must be oder >= 2.", __FILE__,
                __LINE__);
            return;
        }
        const DenseMatrix B = polynomial_crom::CreateBasisMatrix(polynomial->order, RestPositions(shape));
        // The affine columns are removed before orthonormalizing, so the candidates span the
        // higher-order monomials themselves. They are orthonormal among each other but not
        // necessarily orthogonal to the required basis.
        component.candidateBasis = Orthonormalized(ColumnsFrom(B, kAffineColumns));
    } else {
        component.candidateBasis = std::get<LinearRomData>(*data).basis;
    }
    const int candidates = component.candidateBasis.Cols();
    // Both counts are read before the component is moved into the registry, as its matrix must not
    // be used afterwards. With 18 candidates, values from 1 to 18 pass.
    const int chosen = component.numAdaptiveBasis;
    registry.emplace<CRomAdaptiveBasisContactForceInformed>(e, std::move(component));
    if (chosen < 1 || chosen > candidates)
        error.SetFirstError("ContactForceInformedRomAdaptivityParams: numAdaptiveBasis must be > 0 and <= the num modes "
                            "in the candidate basis.",
                            __FILE__, __LINE__);
}

// Restricts the actor to a sample of elements and faces, then optionally adds the data for
// changing that sample during the run. The active elements and faces come first because the unique
// node set is built from both.
void SetUpHyperReduction(entt::registry& registry, entt::entity e, const experimental::HyperReductionParams& params,
                         Error& error) {
    const std::shared_ptr<const Shape>& base = registry.get<CShape>(e).shape;
    const auto* shape = dynamic_cast<const TetrahedralMeshShape*>(base.get());
    TAVIK_ASSERT(shape == static_cast<const TetrahedralMeshShape*>(base.get()),
                 "dynamic_cast<DstPtrT>(ptr) == static_cast<DstPtrT>(ptr)", "Invalid cast");
    if (shape == nullptr) return;
    // The sample description is a variant, so the visit picks the matching overload. The
    // references to the element and face components stay valid below, because components of other
    // types live in separate storage.
    const CActiveVolumeElements& volume = registry.emplace<CActiveVolumeElements>(
        e, std::visit([&](const auto& init) { return CreateActiveVolumeElements(init, *shape); }, params.sampleMeshInit));
    if (volume._activeElements.empty())
        error.SetFirstError("Active volume elements must not be empty.", __FILE__, __LINE__);
    const CFemBoundaryDiscretization& boundary = registry.get<CFemBoundaryDiscretization>(e);
    const CActiveBoundaryFaces& faces = registry.emplace<CActiveBoundaryFaces>(
        e, std::visit([&](const auto& init) { return CreateActiveBoundaryFaces(init, *shape, boundary); },
                      params.sampleMeshInit));
    if (!error.IsOK()) return;
    // The node set merges the nodes of the active elements and faces. InitSoftActorRom compares
    // its size with the DOF count, and the displacement code uses it as the subset to evaluate.
    registry.emplace<CActiveUniqueNodes>(e, shape->_mesh, volume, faces);
    // Mass and contact samples are refreshed once the active sets are attached, because these
    // calls receive just the registry and the entity and must find the sets there.
    soft::UpdateSoftMassOf(registry, e);
    RefreshContactSamples(registry, e);
    if (!params.dynamicSampleMesh.has_value() || !error.IsOK()) return;
    const experimental::DynamicSampleMeshBsh& dynamic = std::get<experimental::DynamicSampleMeshBsh>(*params.dynamicSampleMesh);
    // written so that a NaN fails too
    if (!(dynamic.maxSubsamplingDensity >= 0.0f && dynamic.maxSubsamplingDensity <= 1.0f)) {
        error.SetFirstError("Invalid maximum subsampling density (maxSubsamplingDensity).", __FILE__, __LINE__);
        return;
    }
    registry.emplace<CDynamicSampleMeshStrategy<experimental::DynamicSampleMeshBsh>>(e).settings = dynamic;
    const auto it = shape->GetContactSamples().find(std::string(dynamic.bshName.c_str()));
    if (it == shape->GetContactSamples().end()) {
        error.SetFirstError("Could not find requested BSH in the mesh.", __FILE__, __LINE__);
        return;
    }
    registry.emplace<hyper::CDynamicSampleMeshBshManager>(
        e, hyper::CDynamicSampleMeshBshManager{
               {}, hyper::DynamicSampleMeshBshManager(ContactSamplesBsh(it->second), dynamic.anchorSelection),
               dynamic.maxSdfDecreaseRate});
    // A negative distance becomes 0, and so does a NaN, since std::max keeps its first argument
    // when the comparison is false. The component may already be present for another reason, hence
    // emplace_or_replace.
    registry.emplace_or_replace<CRequiresFarSdfEvaluation>(e).distance = std::max(0.0f, dynamic.farSdfDistance);
}

// Checks the switching settings and stores them. It has to follow SetUpHyperReduction, because the
// active node set decides whether sample mesh caching is added.
void SetUpSwitching(entt::registry& registry, entt::entity e, const experimental::RomParams& params, bool zaduZuru,
                    Error& error) {
    if (zaduZuru) {
        error.SetFirstError("ROM/FOM switching is not supported with zadu zuru.", __FILE__, __LINE__);
        return;
    }
    if (registry.all_of<CActiveUniqueNodes>(e)) registry.emplace<CSampleMeshCaching>(e);
    std::visit(
        [&](const auto& switching) {
            using S = std::decay_t<decltype(switching)>;
            if constexpr (std::is_same_v<S, experimental::RomFomSwitchingContactInformedParams>) {
                if (switching.minContactsForFom < 1)
                    return error.SetFirstError("Invalid RomFomSwitchingContactInformedParams.", __FILE__, __LINE__);
            } else if (switching.switchToFomAtStep < 1 || switching.switchToFomAtStep >= switching.switchToRomAtStep) {
                return error.SetFirstError("Invalid RomFomSwitchingTestOnlyParams.", __FILE__, __LINE__);
            }
            registry.emplace<CRomFomSwitchingParams>(e).value = switching;
        },
        *params.romFomSwitchingParams);
}

}  // namespace tavik_soft_rom_init_local

void InitSoftActorRom(entt::registry& registry, entt::entity e, const experimental::RomParams& params,
                      const std::shared_ptr<const TetrahedralMeshShape>& shape,
                      const std::shared_ptr<const ZaduZuruShape>& zaduZuruShape, bool isSoftSkinnedBody,
                      Error& error) {
    using namespace tavik_soft_rom_init_local;
    if (!error.IsOK()) return;
    TAVIK_ASSERT(shape != nullptr && shape->_mesh != nullptr, "shapePtr->GetMesh()",
                 "Cannot initialize ROM actor without valid mesh.");
    if (shape == nullptr || shape->_mesh == nullptr) return;
    // The value may come from an integer cast by the caller, so the range is checked explicitly: 0
    // and 1 are accepted.
    if (int32_t(params.romProjectionStrategy) >= 2 || int32_t(params.romProjectionStrategy) < 0) {
        error.SetFirstError("Invalid ROM projection strategy (RomParams::romProjectionStrategy).", __FILE__, __LINE__);
        return;
    }
    registry.emplace<TagRomActor>(e);
    registry.emplace<CRomProjectionStrategy>(e).value = params.romProjectionStrategy;
    const bool zaduZuru = zaduZuruShape != nullptr;
    if (zaduZuru && params.adaptivityParams.has_value()) {
        error.SetFirstError("ROM adaptivity not supported with zadu zuru.", __FILE__, __LINE__);
        return;
    }
    const std::optional<RomData> model = ResolveRomSource(params.romSource, *shape, error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(model.has_value(), "romData.has_value()");
    if (!model) return;
    // Runs before adaptivity and hyper-reduction, which depend on its tag, basis and sizes.
    const ModelProperties properties = SetUpModel(registry, e, *model, *shape, isSoftSkinnedBody, error);
    if (!error.IsOK()) return;
    // Replaces any DOF counts left from the full-order setup with the reduced ones.
    registry.emplace_or_replace<CActorDofInfo>(e, CActorDofInfo{properties.numDofs, properties.solutionSize});

    if (params.adaptivityParams.has_value()) {
        const RecenteringParams* recentering = registry.try_get<RecenteringParams>(e);
        if (recentering != nullptr && recentering->useRecentering) {
            error.SetFirstError("ROM adaptivity is not supported with recentering.", __FILE__, __LINE__);
            return;
        }
        if (!registry.all_of<CRomLinearBasis>(e))
            error.SetFirstError("ROM adaptivity requires the starting model to be a linear ROM.", __FILE__, __LINE__);
        // The variant holds one of two adaptivity kinds, and the compile-time branch sends each to
        // its own setup.
        if (error.IsOK())
            std::visit(
                [&](const auto& adaptivity) {
                    using A = std::decay_t<decltype(adaptivity)>;
                    if constexpr (std::is_same_v<A, experimental::NeuralAffineRomParams>)
                        SetUpNeuralAffine(registry, e, adaptivity, *shape, error);
                    else
                        SetUpContactForceInformed(registry, e, adaptivity, *shape, error);
                },
                *params.adaptivityParams);
    }
    if (params.hyperReductionParams.has_value()) SetUpHyperReduction(registry, e, *params.hyperReductionParams, error);
    if (!error.IsOK()) return;

    // Each active node contributes three equations, and fewer equations than unknowns would leave
    // the reduced system singular. With 18 DOFs, 6 nodes are enough (18) and 5 are not (15).
    // Without a sample mesh the component is absent and nothing is tested.
    if (const CActiveUniqueNodes* nodes = registry.try_get<CActiveUniqueNodes>(e);
        nodes != nullptr && 3 * isize(nodes->_nodes) < properties.numDofs) {
        error.SetFirstError("ROM problem is underdetermined. Please increase the number of active nodes or reduce the ROM "
                            "dimensions so that the latter is smaller than or equal to the number of active node DoFs.",
                            __FILE__, __LINE__);
        return;
    }
    // Each mode can couple with every other, so the reduced system has a full n by n pattern and a
    // dense matrix. The pattern and the matrix must have the same size.
    const int n = properties.numDofs;
    static_cast<Graph<int, int, DynamicArray>&>(registry.emplace_or_replace<CReducedSparsityPattern>(e)) =
        MakeDenseSparsityGraph(n, n);
    using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    Dense reduced;
    reduced.Resize(n, n);
    reduced.Fill(0.0f);
    registry.get<CActorSnle>(e).EnableReduced(OwningMatrixVariant<float>(std::move(reduced)));
    // Existing convergence weights were set up before the DOF layout changed, so they are marked
    // invalid.
    if (auto* weights = registry.try_get<CActorConvergenceWeights>(e)) weights->isValid = false;
    registry.emplace<CRomCommonProperties>(e).properties = properties;
    // The linear displacement code fetches this matrix as a DenseMatrix and fills it in place
    // without resizing, so its type and shape are fixed here. A mesh of 1000 nodes with 12 modes
    // and a solved frame gets 3000 rows and 18 columns.
    DenseMatrix J;
    J.Resize(properties.numFullDofs, n);
    J.Fill(0.0f);
    registry.emplace<CRomJacobian>(e).variant = std::move(J);
    if (zaduZuru) {
        // The reduced velocity exists for the zadu zuru case alone, at both time levels and with
        // one entry per DOF.
        registry.emplace<CRomVelocitySlice<TimeStep::Current>>(e).value = Zeros(n);
        registry.emplace<CRomVelocitySlice<TimeStep::Previous>>(e).value = Zeros(n);
    }
    if (params.meshColor.has_value()) registry.emplace_or_replace<CMeshColor>(e).value = *params.meshColor;
    if (params.romFomSwitchingParams.has_value()) {
        SetUpSwitching(registry, e, params, zaduZuru, error);
        if (!error.IsOK()) return;
    }
    // Velocity slices are added above for zadu zuru, and adaptivity was refused with it at the
    // start, so the two should not meet. The assertion guards that rule against later changes.
    [[maybe_unused]] const bool hasRomVelocity = registry.all_of<CRomVelocitySlice<TimeStep::Current>>(e);
    if (error.IsOK() && params.adaptivityParams.has_value())
        TAVIK_ASSERT(!hasRomVelocity, "!hasRomVelocity", "Adaptivity not supported with ROM velocity.");
}

}  // namespace tavik::rom
