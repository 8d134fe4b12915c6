#include <contact/tavik_sync_contact_assembly.h>

#include <world/tavik_query_components.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_graph.h>
#include <world/tavik_scene_components.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <variant>

namespace tavik {

namespace sync_contact {

// The records the chunk tasks capture: outside the anonymous namespace, as the tasks' closure
// type has external linkage.
struct SyncContactPair {
    entt::entity colliding;
    ActiveCollision* record;
    int jacBegin;
    int jacEnd;
    double cost;
    int numContacts;     // of its detection result, read once
    Interval<int> dofs;  // the island DoFs its Jacobians place values at; empty without any
    bool queried;        // a query keeps the pair's forces (only looked up with the residual)
};

// Contacts [range.begin, range.end) of one pair, assembled by one chunk.
struct SyncContactPairSlice {
    const SyncContactPair* pair;
    Interval<int> range;
};

// One chunk: its slices in order and, for every chunk but the first, its private outputs.
struct SyncContactPairWork {
    explicit SyncContactPairWork(Allocator* allocator) : slices(allocator), residual(allocator), matrixValues(allocator) {}

    DynamicArray<SyncContactPairSlice> slices;
    double energy = 0;
    DynamicArray<float> residual;
    DynamicArray<float> matrixValues;
    double cost = 0;
    Interval<int> dofs;          // the DoFs its slices reach
    Interval<size_t> residualSpan;  // what it zeroes and adds of its residual and matrix values
    Interval<size_t> valueSpan;
};

// The outputs one chunk adds into: the caller's for chunk 0, else its own.
struct ChunkTargets {
    double* energy;
    ContactResidualView residual;
    WritableMatrixViewVariant<float> matrix;
};

namespace {

constexpr double kCostPerChunk = 10000.0;
constexpr int kMaxChunks = 12;
thread_local int t_chunkLimit = kMaxChunks;
// values summed per task when the chunks' private matrices are added up
constexpr int kMinSumChunk = 16384;
using DenseView = std::variant_alternative_t<3, WritableMatrixViewVariant<float>>;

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

// Every pair has room for this many Jacobians in the list: two slots on each side.
constexpr int kJacsPerPair = 4;

// The side's Jacobian record `index`, or null; the record itself is not read.
template <CollRole R>
const JacData* FindRecord(const entt::registry& reg, entt::entity e, int index) {
    const auto* jacs = reg.try_get<CCollJacs<R>>(e);
    if (jacs == nullptr || index < 0 || size_t(index) >= jacs->size()) return nullptr;
    return jacs->data() + index;
}

// Appends the record's Jacobians with contacts at out[count], counting them.
void GatherSlices(const JacData* record, const ContactJac** out, int& count) {
    if (record == nullptr) return;
    for (const ContactJac& jac : *record->jacs)
        if (jac.numContacts > 0) out[count++] = &jac;
}

// Asks for the lines of the record's Jacobians that the gathering reads.
void AskForJacobians(const JacData* record) {
    if (record == nullptr) return;
    for (const ContactJac& jac : *record->jacs) {
        __builtin_prefetch(&jac.data);
        __builtin_prefetch(&jac.numContacts);
    }
}

// The smallest interval holding both (an empty one adds nothing).
Interval<int> Join(Interval<int> a, Interval<int> b) {
    if (a.begin >= a.end) return b;
    if (b.begin >= b.end) return a;
    return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

// The DoFs the Jacobians' rows name, the negative ones (none) left out.
Interval<int> DofsOf(Span<const ContactJac* const> jacs) {
    Interval<int> dofs;
    for (const ContactJac* jac : jacs)
        for (const int d : jac->data.dofStorage)
            if (d >= 0) dofs = Join(dofs, {d, d + 1});
    return dofs;
}

// The matrix's stored values, in storage order.
Span<float> Values(WritableMatrixViewVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> Span<float> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, DenseView>)
                return Span<float>(m.data(), size_t(m.Rows()) * size_t(m.Cols()));
            else
                return Span<float>(m._v.data(), size_t(m._v.size()));
        },
        matrix);
}

// The stored values of rows and columns `dofs` lie in this span of the matrix's values: the
// block rows (or rows) of the DoFs for the sparse kinds, their columns for the dense one.
Interval<size_t> ValueSpanOf(const WritableMatrixViewVariant<float>& matrix, Interval<int> dofs) {
    if (dofs.begin >= dofs.end) return {};
    return std::visit(
        [dofs](const auto& m) -> Interval<size_t> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, DenseView>) {
                const int first = std::clamp(dofs.begin, 0, m.Cols()), last = std::clamp(dofs.end, first, m.Cols());
                return {size_t(first) * size_t(m.Rows()), size_t(last) * size_t(m.Rows())};
            } else {
                // B x B values per block for the block kinds, one for the scalar one
                constexpr int B = std::is_same_v<M, std::variant_alternative_t<0, WritableMatrixViewVariant<float>>> ? 3
                                  : std::is_same_v<M, std::variant_alternative_t<1, WritableMatrixViewVariant<float>>> ? 4
                                                                                                                       : 1;
                const int rows = int(m._ptr.size()) - 1;
                if (rows <= 0) return {};
                const int first = std::clamp(dofs.begin / B, 0, rows), last = std::clamp((dofs.end - 1) / B + 1, first, rows);
                return {size_t(m._ptr[first]) * B * B, size_t(m._ptr[last]) * B * B};
            }
        },
        matrix);
}

// A view of the matrix's kind and pattern (the pattern shared) over `values`.
WritableMatrixViewVariant<float> WithValues(WritableMatrixViewVariant<float>& matrix, float* values) {
    return std::visit(
        [values](auto& m) -> WritableMatrixViewVariant<float> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, DenseView>)
                return DenseView(values, m.Rows(), m.Cols());
            else
                return M(m._numCols, m._ptr, m._idx, details::SpanCI<float>(values, int(m._v.size())));
        },
        matrix);
}

// The rounding magnitudes of every rigid Sync pair's contacts into `magnitude`, from the samples
// each pair has now with the weights they are assembled with (AddRigidPairResidualMagnitudes).
// Other pairs add none: their floor is left to the bodies' own.
void AddSyncContactMagnitudes(entt::registry& reg, Span<const entt::entity> entities, Allocator* scratch,
                              bool fitted, ContactResidualView magnitude) {
    const entt::registry& read = reg;
    const ContactResponseRead registryRead(reg);
    DynamicArray<float> stiffness(scratch), tangential(scratch);
    for (const entt::entity e : entities) {
        const auto* active = read.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
        const auto* samples = read.try_get<CContactSamples<TimeStep::Current>>(e);
        const auto* integrator = read.try_get<CTimeIntegratorState>(e);
        if (active == nullptr || samples == nullptr || integrator == nullptr || !read.all_of<TagRigidActor>(e)) continue;
        for (const ActiveCollision& record : *active) {
            const ContactDetectionResult& result = record.result;
            const int n = isize(result.sampleIndices);
            if (n == 0 || !read.all_of<TagRigidActor>(record.colliderEntity)) continue;
            const SampleWeights weights = PairSampleWeights(read, e, record.colliderEntity, samples->samples);
            const ContactJac* jacs[kJacsPerPair] = {};
            int count = 0;
            GatherSlices(FindRecord<CollRole::Colliding>(read, e, record.collidingJacIndex), jacs, count);
            GatherSlices(FindRecord<CollRole::Collider>(read, record.colliderEntity, record.colliderJacIndex), jacs, count);
            if (count < 2) continue;
            stiffness.resize_noinit(size_t(n));
            std::fill(stiffness.begin(), stiffness.end(), 0.0f);
            tangential.resize_noinit(size_t(n));
            std::fill(tangential.begin(), tangential.end(), 0.0f);
            const ContactParams pairParams = GetContactPairParams(registryRead, e, record.colliderEntity);
            const ContactEvalConfig config = MakeContactEvalConfig(read, e, fitted);
            PenaltyNormalStiffness({0, n}, result, pairParams, config, stiffness.data());
            FrictionTangentStiffness({0, n}, result, pairParams, config, integrator->stageStepSize, tangential.data());
            AddRigidPairResidualMagnitudes(registryRead, e, record.colliderEntity, {0, n}, result,
                                           Span<const float>(stiffness.data(), stiffness.size()),
                                           Span<const float>(tangential.data(), tangential.size()), weights, *jacs[0],
                                           *jacs[1], scratch, magnitude);
        }
    }
}

}  // namespace
}  // namespace sync_contact

int SyncContactChunkCount(double totalCost) {
    using namespace sync_contact;
    return std::max(1, std::min(t_chunkLimit, int(std::min(double(kMaxChunks), std::ceil(totalCost / kCostPerChunk)))));
}

ScopedSyncContactChunkLimit::ScopedSyncContactChunkLimit(int maxChunks) : _previous(sync_contact::t_chunkLimit) {
    sync_contact::t_chunkLimit = maxChunks;
}

ScopedSyncContactChunkLimit::~ScopedSyncContactChunkLimit() { sync_contact::t_chunkLimit = _previous; }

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
    DynamicArray<SyncContactPair> pairs(scratch);
    pairs.reserve(numRecords);
    for (const entt::entity e : entities) {
        auto* active = reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
        if (active == nullptr) continue;
        for (ActiveCollision& record : *active) {
            const int begin = kJacsPerPair * int(pairs.size());
            pairs.emplace_back(SyncContactPair{e, &record, begin, begin, 0.0, 0, {}, false});
        }
    }
    // each pair's Jacobians in its own slots, its cost and DoFs. The records sit behind several
    // pointers each: the loads are spread over the workers, and each worker takes its pairs a few
    // at a time, one pointer deep for all of them before the next, so that their loads overlap
    DynamicArray<const ContactJac*> jacs(scratch);
    jacs.resize(size_t(kJacsPerPair) * pairs.size());
    const entt::registry& read = reg;
    const bool withJacobians = withResidual || withMatrix;
    ParallelForRange("", 0, int(pairs.size()), 128, detail::kNoMaxChunk, [&](int first, int last) {
        constexpr int kGroup = 8;
        for (int base = first; base < last; base += kGroup) {
            const int n = std::min(kGroup, last - base);
            const JacData* records[kGroup][2] = {};
            if (withJacobians) {
                for (int k = 0; k < n; ++k) {
                    const ActiveCollision& record = *pairs[size_t(base + k)].record;
                    records[k][0] = FindRecord<CollRole::Colliding>(read, pairs[size_t(base + k)].colliding,
                                                                    record.collidingJacIndex);
                    records[k][1] = FindRecord<CollRole::Collider>(read, record.colliderEntity, record.colliderJacIndex);
                    __builtin_prefetch(records[k][0]);
                    __builtin_prefetch(records[k][1]);
                }
                for (int k = 0; k < n; ++k) {
                    AskForJacobians(records[k][0]);
                    AskForJacobians(records[k][1]);
                }
            }
            for (int k = 0; k < n; ++k) {
                SyncContactPair& pair = pairs[size_t(base + k)];
                int count = 0;
                GatherSlices(records[k][0], jacs.data() + pair.jacBegin, count);
                GatherSlices(records[k][1], jacs.data() + pair.jacBegin, count);
                pair.jacEnd = pair.jacBegin + count;
                for (int j = pair.jacBegin; j < pair.jacEnd; ++j) __builtin_prefetch(jacs[size_t(j)]->data.dofStorage.data());
            }
            for (int k = 0; k < n; ++k) {
                SyncContactPair& pair = pairs[size_t(base + k)];
                const Span<const ContactJac* const> own(jacs.data() + pair.jacBegin, size_t(pair.jacEnd - pair.jacBegin));
                pair.cost = PointCost(own, withEnergy, withResidual, withMatrix);
                pair.numContacts = int(pair.record->result.sampleIndices.size());
                pair.dofs = DofsOf(own);
                pair.queried = withResidual && (read.all_of<TagQueryActiveContacts>(pair.colliding) ||
                                                read.all_of<TagQueryActiveContacts>(pair.record->colliderEntity));
            }
        }
    });
    double total = 0;
    for (const SyncContactPair& pair : pairs) total += double(pair.numContacts) * pair.cost;
    if (total <= 0) return;

    // chunks of about kCostPerChunk, at most 12, whatever the workers
    const int numChunks = SyncContactChunkCount(total);
    const double target = total / numChunks;
    DynamicArray<SyncContactPairWork> chunks(scratch);
    chunks.reserve(size_t(numChunks) + 1);
    for (const SyncContactPair& pair : pairs) {
        const int n = pair.numContacts;
        for (int first = 0; first < n;) {
            if (chunks.empty() || chunks.back().cost >= target) chunks.emplace_back(scratch);
            SyncContactPairWork& chunk = chunks.back();
            // taken in double: a tiny cost against a large target stays within the contacts left
            const int wanted = int(std::min(double(n - first), std::ceil((target - chunk.cost) / pair.cost)));
            TAVIK_ASSERT(wanted > 0 && wanted <= n - first);
            const int toAdd = std::max(wanted, 1);
            chunk.slices.emplace_back(SyncContactPairSlice{&pair, {first, first + toAdd}});
            chunk.cost += double(toAdd) * pair.cost;
            chunk.dofs = Join(chunk.dofs, pair.dofs);
            first += toAdd;
        }
    }

    // private outputs of every chunk but the first, made here so that no task allocates them; a
    // chunk zeroes and adds only the span its DoFs reach, as its pairs write nothing elsewhere
    const Span<float> values = withMatrix ? Values(matrix) : Span<float>();
    for (size_t i = 1; i < chunks.size(); ++i) {
        SyncContactPairWork& chunk = chunks[i];
        if (withResidual) {
            chunk.residual.resize_noinit(size_t(residual.Rows()));
            const int first = std::clamp(chunk.dofs.begin, 0, residual.Rows());
            chunk.residualSpan = {size_t(first), size_t(std::clamp(chunk.dofs.end, first, residual.Rows()))};
        }
        if (withMatrix) {
            chunk.matrixValues.resize_noinit(values.size());
            chunk.valueSpan = ValueSpanOf(matrix, chunk.dofs);
        }
    }
    if (withResidual)
        for (const SyncContactPair& pair : pairs)
            if (pair.queried) {
                DynamicArray<NdArray<float, 3>>& forces = pair.record->result.forcePerUnitArea;
                forces.clear();
                forces.resize(pair.record->result.sampleIndices.size(), NdArray<float, 3>{0, 0, 0});
            }

    const ContactResponseRead registryRead(reg);
    ParallelForN("", int(chunks.size()), 1, [&](int i) {
        SyncContactPairWork& chunk = chunks[size_t(i)];
        // views are built, never assigned: assigning one copies the elements it sees
        const bool own = i > 0;
        std::fill(chunk.residual.begin() + chunk.residualSpan.begin, chunk.residual.begin() + chunk.residualSpan.end, 0.0f);
        std::fill(chunk.matrixValues.begin() + chunk.valueSpan.begin, chunk.matrixValues.begin() + chunk.valueSpan.end,
                  0.0f);
        // the energy is summed in the task's frame: the chunk records share cache lines
        double chunkEnergy = 0;
        ChunkTargets out{withEnergy ? &chunkEnergy : nullptr,
                         own && withResidual ? ContactResidualView(chunk.residual.data(), residual.Rows(), 1)
                                             : ContactResidualView(residual.data(), residual.Rows(), 1),
                         own && withMatrix ? WithValues(matrix, chunk.matrixValues.data()) : matrix};
        alignas(16) std::byte inlineBlock[32768];
        FiloAllocator taskScratch(inlineBlock, sizeof(inlineBlock));
        CollisionResponseResult response{DynamicArray<double>(&taskScratch), DynamicArray<NdArray<float, 3>>(&taskScratch),
                                         DynamicArray<NdArray<Simd<float, 4>, 3>>(&taskScratch)};
        int largest = 0;
        for (const SyncContactPairSlice& slice : chunk.slices)
            largest = std::max(largest, slice.pair->numContacts);
        response.ResizeNoInit(largest, withEnergy, withResidual, withMatrix);
        for (const SyncContactPairSlice& slice : chunk.slices) {
            const SyncContactPair& pair = *slice.pair;
            const entt::entity e = pair.colliding, c = pair.record->colliderEntity;
            ContactDetectionResult& result = pair.record->result;
            const auto* integrator = read.try_get<CTimeIntegratorState>(e);
            const auto* samples = read.try_get<CContactSamples<TimeStep::Current>>(e);
            if (integrator == nullptr || samples == nullptr) continue;
            response.ResizeNoInit(int(result.sampleIndices.size()), withEnergy, withResidual, withMatrix);
            ComputeCollisionResponseRange<G>(slice.range, result, GetContactPairParams(registryRead, e, c),
                                             MakeContactEvalConfig(read, e, fitted), integrator->stageStepSize, withEnergy,
                                             withResidual, withMatrix, response);
            const bool bothRigid = read.all_of<TagRigidActor>(e) && read.all_of<TagRigidActor>(c);
            const SampleWeights weights = PairSampleWeights(read, e, c, samples->samples);
            AssembleContactPairResponse<G>(registryRead, e, c, slice.range, result, response, weights,
                                           Span<const ContactJac* const>(jacs.data() + pair.jacBegin,
                                                                         size_t(pair.jacEnd - pair.jacBegin)),
                                           &taskScratch, out.energy, out.residual, out.matrix, bothRigid);
            if (pair.queried)
                for (int k = slice.range.begin; k < slice.range.end; ++k)
                    result.forcePerUnitArea[size_t(k)] = response.force[size_t(k)];
        }
        if (!withEnergy) return;
        if (own)
            chunk.energy = chunkEnergy;
        else
            *energy += chunkEnergy;
    });

    // the chunks' sums in chunk order, whichever thread ran them; the matrix values in ranges
    // over the workers, each value still summed in chunk order
    for (size_t i = 1; i < chunks.size(); ++i) {
        const SyncContactPairWork& chunk = chunks[i];
        if (withEnergy) *energy += chunk.energy;
        if (withResidual)
            for (size_t r = chunk.residualSpan.begin; r < chunk.residualSpan.end; ++r)
                residual(int(r)) += chunk.residual[r];
    }
    if (withMatrix && chunks.size() > 1)
        ParallelForRange("", 0, int(values.size()), kMinSumChunk, detail::kNoMaxChunk, [&](int first, int last) {
            for (size_t i = 1; i < chunks.size(); ++i) {
                const float* add = chunks[i].matrixValues.data();
                const size_t from = std::max(size_t(first), chunks[i].valueSpan.begin);
                const size_t to = std::min(size_t(last), chunks[i].valueSpan.end);
                for (size_t v = from; v < to; ++v) values[v] += add[v];
            }
        });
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
        snle.residualMagnitudes.clear();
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
    const Span<const entt::entity> entities(descendants.actors.data(), descendants.actors.size());
    ShapeContactSnle<ContactType::Sync>(params, blockMatrix, reg, entities, dofInfo.dofsSize, snle);
    snle.SetZero(params);
    snle.useInSolver = true;
    alignas(16) std::byte inlineBlock[0x8000];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    double* energy = params.assemObj ? &snle.objective : nullptr;
    InteractionSnle::Vector& segment = snle.residuals[0].second;
    const ContactResidualView residual = params.assemRes ? ContactResidualView(segment.data(), segment.Rows(), 1)
                                                         : ContactResidualView(nullptr, 0, 1);
    const WritableMatrixViewVariant<float> matrix =
        params.assemDRes ? AsWritableMatrixView(snle.dresiduals[0].matrix) : WritableMatrixViewVariant<float>(DenseView(nullptr, 0, 0));
    const bool fitted = params.fittedSaturationHessian.contactFriction;
    if (params.gradTarget == 1)
        AssembleAllSyncContactPairs<1>(reg, entities, &scratch, energy, residual, matrix, fitted);
    else
        AssembleAllSyncContactPairs<0>(reg, entities, &scratch, energy, residual, matrix, fitted);
    // an assembly without the residual keeps the last one's floors, which the problem's lists
    // still point to; only the Newton system's terms estimate them
    if (!params.assemRes) return;
    if (params.gradTarget != 0) {
        snle.residualMagnitudes.clear();
        return;
    }
    if (snle.residualMagnitudes.empty()) snle.residualMagnitudes.emplace_back(0, InteractionSnle::Vector{});
    InteractionSnle::Vector& magnitude = snle.residualMagnitudes[0].second;
    snle.magnitudesOnceStalled = true;
    if (magnitude.Rows() != segment.Rows()) magnitude.Resize(segment.Rows());
    magnitude.SetZero();
    AddSyncContactMagnitudes(reg, entities, &scratch, fitted, ContactResidualView(magnitude.data(), magnitude.Rows(), 1));
}

}  // namespace tavik
