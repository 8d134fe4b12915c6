#include <contact/tavik_sync_contact_assembly.h>

#include <actor/tavik_query_components.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_graph.h>
#include <scene/tavik_scene_components.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <variant>

namespace tavik {

namespace sync_contact {
namespace {

constexpr double kCostPerChunk = 10000.0;
constexpr int kMaxChunks = 12;
using DenseView = std::variant_alternative_t<3, WritableMatrixViewVariant<float>>;

struct SyncContactPair {
    entt::entity colliding;
    ActiveCollision* record;
    int jacBegin;
    int jacEnd;
    double cost;
};

struct SyncContactPairRange {
    const SyncContactPair* pair;
    int begin;
    int end;
};

// Work units of one contact point of the pair; at least 1 whenever an output is requested, so
// that a pair whose Jacobians add nothing still places its points.
double PointCost(Span<const ContactJac* const> jacs, bool energy, bool residual, bool matrix) {
    double cost = energy ? 1.0 : 0.0;
    if (residual)
        for (const ContactJac* j : jacs) cost += double(j->numValueCols) * (j->sharedDofs ? 1.0 : 3.5);
    if (matrix)
        for (size_t q = 0; q < jacs.size(); ++q) {
            const ContactJac& k = *jacs[q];
            const double w = k.sharedDofs ? 1.0 : 6.0;
            cost += w * double(k.numValueCols * k.numValueCols);
            for (size_t p = 0; p < q; ++p) {
                const ContactJac& j = *jacs[p];
                cost += k.sharedDofs && j.sharedDofs ? double(k.numValueCols * j.numValueCols)
                                                     : w * double(k.numDofs * j.numDofs);
            }
        }
    return (energy || residual || matrix) ? std::max(cost, 1.0) : cost;
}

ContactEvalConfig MakeConfig(const entt::registry& reg, entt::entity e, bool fitted) {
    const ExperimentalEvalParams& x = reg.ctx().find<CSimulationParams>()->experimentalEval;
    const auto* info = reg.try_get<CColliderInfo>(e);
    const ColliderType type = info != nullptr ? info->type : ColliderType::None;
    ContactEvalConfig config;
    config.usePenaltyExtraPadding = type == ColliderType::None || type == ColliderType::PointCloud;
    config.hasCollidingNormals = !reg.any_of<TagShellActor, TagRodActor>(e);
    config.explicitNormals = x.explicitNormals;
    config.fadeFriction = x.fadeFriction;
    config.implicitNormalForceForDissipation = x.implicitNormalForceForDissipation;
    config.fittedFrictionHessian = fitted;
    config.frictionModel = x.frictionModel;
    return config;
}

template <CollRole R>
void GatherSlices(const entt::registry& reg, entt::entity e, int index, DynamicArray<const ContactJac*>& out) {
    const auto* jacs = reg.try_get<CCollJacs<R>>(e);
    if (jacs == nullptr || index < 0 || size_t(index) >= jacs->size()) return;
    for (const ContactJac& jac : *(*jacs)[size_t(index)].jacs)
        if (jac.numContacts > 0) out.emplace_back(&jac);
}

WritableMatrixViewVariant<float> AsWritable(OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> WritableMatrixViewVariant<float> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>>)
                return BlockSparseMatrixView<float, 3>(m);
            else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 4>>)
                return BlockSparseMatrixView<float, 4>(m);
            else if constexpr (std::is_same_v<M, SparseMatrix<float>>)
                return SparseMatrixView<float>(m);
            else
                return DenseView(m.data(), m.Rows(), m.Cols());
        },
        matrix);
}

}  // namespace
}  // namespace sync_contact

template <int32_t G>
void AssembleAllSyncContactPairs(entt::registry& reg, Span<const entt::entity> entities, Allocator* scratch,
                                 double* energy, ContactResidualView residual, WritableMatrixViewVariant<float> matrix,
                                 bool fitted) {
    using namespace sync_contact;
    const bool withEnergy = energy != nullptr;
    const bool withResidual = residual.Rows() > 0;
    const bool withMatrix = HasValues(matrix);
    // the lists are sized by the island's Sync records, not by its entity count squared
    size_t numRecords = 0;
    for (const entt::entity e : entities)
        if (const auto* active = reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e))
            numRecords += active->size();
    if (numRecords == 0) return;
    DynamicArray<const ContactJac*> jacs;
    jacs.reserve(4 * numRecords);
    DynamicArray<SyncContactPair> pairs(scratch);
    pairs.reserve(numRecords);
    for (const entt::entity e : entities) {
        auto* active = reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
        if (active == nullptr) continue;
        for (ActiveCollision& record : *active) {
            const int begin = int(jacs.size());
            if (withResidual || withMatrix) {
                GatherSlices<CollRole::Colliding>(reg, e, record.collidingJacIndex, jacs);
                GatherSlices<CollRole::Collider>(reg, record.colliderEntity, record.colliderJacIndex, jacs);
            }
            pairs.emplace_back(SyncContactPair{e, &record, begin, int(jacs.size()), 0.0});
        }
    }
    double total = 0;
    for (SyncContactPair& pair : pairs) {
        pair.cost = PointCost(Span<const ContactJac* const>(jacs.data() + pair.jacBegin, size_t(pair.jacEnd - pair.jacBegin)),
                              withEnergy, withResidual, withMatrix);
        total += double(pair.record->result.sampleIndices.size()) * pair.cost;
    }
    if (total <= 0) return;

    // chunks of about kCostPerChunk, at most one per other thread plus one and at most 12
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int others = scheduler != nullptr ? scheduler->GetNumOtherThreads() : 0;
    const int numChunks = std::max(1, std::min(std::min(others, kMaxChunks - 1) + 1, int(std::ceil(total / kCostPerChunk))));
    const double target = total / numChunks;
    DynamicArray<SyncContactPairRange> ranges(scratch);
    double chunkCost = 0;
    for (const SyncContactPair& pair : pairs) {
        const int n = int(pair.record->result.sampleIndices.size());
        for (int first = 0; first < n;) {
            if (chunkCost >= target) chunkCost = 0;
            const int toAdd = std::min(n - first, std::max(1, int(std::ceil((target - chunkCost) / pair.cost))));
            ranges.emplace_back(SyncContactPairRange{&pair, first, first + toAdd});
            chunkCost += double(toAdd) * pair.cost;
            first += toAdd;
        }
    }

    // the ranges in chunk order on the calling thread, straight into the outputs
    const ContactResponseRead read(reg);
    const ContactDetectionResult* sized = nullptr;
    size_t maxPoints = 0;
    for (const SyncContactPair& pair : pairs) maxPoints = std::max(maxPoints, pair.record->result.sampleIndices.size());
    CollisionResponseResult response{DynamicArray<double>(scratch), DynamicArray<NdArray<float, 3>>(scratch),
                                     DynamicArray<NdArray<Simd<float, 4>, 3>>(scratch)};
    if (withEnergy) response.energy.reserve(maxPoints);
    if (withResidual) response.force.reserve(maxPoints);
    if (withMatrix) response.dforce.reserve(maxPoints);
    for (const SyncContactPairRange& range : ranges) {
        const SyncContactPair& pair = *range.pair;
        const entt::entity e = pair.colliding, c = pair.record->colliderEntity;
        ContactDetectionResult& result = pair.record->result;
        const int n = int(result.sampleIndices.size());
        const auto* integrator = reg.try_get<CTimeIntegratorState>(e);
        const auto* samples = reg.try_get<CContactSamples<TimeStep::Current>>(e);
        if (integrator == nullptr || samples == nullptr) continue;
        const Span<const float> weights(samples->samples.weights.data(), samples->samples.weights.size());
        if (sized != &result) {
            response.ResizeNoInit(n, withEnergy, withResidual, withMatrix);
            ComputeCollisionResponseRange<G>({0, n}, result, GetContactPairParams(read, e, c), MakeConfig(reg, e, fitted),
                                             integrator->stageStepSize, withEnergy, withResidual, withMatrix, response);
            sized = &result;
        }
        const bool bothRigid = reg.all_of<TagRigidActor>(e) && reg.all_of<TagRigidActor>(c);
        AssembleContactPairResponse<G>(read, e, c, {range.begin, range.end}, result, response, weights,
                                       Span<const ContactJac* const>(jacs.data() + pair.jacBegin,
                                                                     size_t(pair.jacEnd - pair.jacBegin)),
                                       scratch, energy, residual, matrix, bothRigid);
        if (withResidual && (reg.all_of<TagQueryActiveContacts>(e) || reg.all_of<TagQueryActiveContacts>(c))) {
            if (range.begin == 0) {
                result.forcePerUnitArea.clear();
                result.forcePerUnitArea.resize(size_t(n), NdArray<float, 3>{0, 0, 0});
            }
            for (int k = range.begin; k < range.end; ++k) result.forcePerUnitArea[size_t(k)] = response.force[size_t(k)];
        }
    }
}

template void AssembleAllSyncContactPairs<0>(entt::registry&, Span<const entt::entity>, Allocator*, double*,
                                             ContactResidualView, WritableMatrixViewVariant<float>, bool);
template void AssembleAllSyncContactPairs<1>(entt::registry&, Span<const entt::entity>, Allocator*, double*,
                                             ContactResidualView, WritableMatrixViewVariant<float>, bool);

void AssembleIslandSyncContact(const AssemblyParams& params, bool blockMatrix, entt::registry& reg,
                               const CIslandDofInfo& dofInfo, const CIslandDescendants& descendants,
                               CIslandContactSnle& snle) {
    using namespace sync_contact;
    if (params.gradTarget == 3 || params.gradTarget == 4) {
        snle.residuals.resize(1);
        snle.residuals[0].second = InteractionSnle::Vector();
        return;
    }
    bool any = false;
    for (const entt::entity e : descendants.actors) {
        const auto* active = reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
        if (active == nullptr) continue;
        for (const ActiveCollision& record : *active) any = any || !record.result.sampleIndices.empty();
    }
    if (!any) {
        snle.useInSolver = false;
        return;
    }
    snle.residuals.resize(1);
    snle.residuals[0].first = 0;
    if (snle.dresiduals.empty())
        snle.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(BlockSparseMatrix<float, 3>()), std::nullopt);
    while (snle.dresiduals.size() > 1) snle.dresiduals.pop_back();
    const Span<const entt::entity> entities(descendants.actors.data(), descendants.actors.size());
    if (params.assemRes && snle.residuals[0].second.Rows() != dofInfo.dofsSize)
        snle.residuals[0].second.Resize(dofInfo.dofsSize);
    if (params.assemDRes) {
        if (blockMatrix) {
            Graph<int, int, DynamicArray> graph = MakeContactGraph<3, ContactType::Sync>(reg, entities);
            const int n = graph.NumNodes();
            snle.dresiduals[0].matrix = OwningMatrixVariant<float>(BlockSparseMatrix<float, 3>(n, std::move(graph)));
        } else {
            Graph<int, int, DynamicArray> graph = MakeContactGraph<1, ContactType::Sync>(reg, entities);
            const int n = graph.NumNodes();
            snle.dresiduals[0].matrix = OwningMatrixVariant<float>(SparseMatrix<float>(n, std::move(graph)));
        }
    }
    snle.SetZero(params);
    snle.useInSolver = true;
    alignas(16) std::byte inlineBlock[0x20000];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    double* energy = params.assemObj ? &snle.objective : nullptr;
    InteractionSnle::Vector& segment = snle.residuals[0].second;
    const ContactResidualView residual = params.assemRes ? ContactResidualView(segment.data(), segment.Rows(), 1)
                                                         : ContactResidualView(nullptr, 0, 1);
    const WritableMatrixViewVariant<float> matrix =
        params.assemDRes ? AsWritable(snle.dresiduals[0].matrix) : WritableMatrixViewVariant<float>(DenseView(nullptr, 0, 0));
    const bool fitted = params.fittedSaturationHessian.contactFriction;
    if (params.gradTarget == 1)
        AssembleAllSyncContactPairs<1>(reg, entities, &scratch, energy, residual, matrix, fitted);
    else
        AssembleAllSyncContactPairs<0>(reg, entities, &scratch, energy, residual, matrix, fitted);
}

}  // namespace tavik
