/*
 * Derives the sparsity pattern of a contact matrix from the active collisions and shapes the
 * equation system to hold it. ShapeContactSnle calls MakeContactGraph, which walks the actors'
 * collision records, collects their Jacobian slices and has RowEmitter write rows of unknowns for
 * single slices or pairs of them. Unknowns that share a row are then coupled. The slices are read
 * through pointers into the registry's components, which must stay in place meanwhile.
 */
#include <contact/tavik_contact_graph.h>

#include <contact/tavik_coll_jacs.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tavik {

namespace contact_graph {
namespace {

using IntGraph = Graph<int, int, DynamicArray>;

// One index row of a slice: its shared row, or contact k's.
Span<const int> RowOf(const ContactJac& jac, int k) {
    // With 12 dofs per contact, contact 2 owns entries 24 to 35; shared dofs are stored once, so
    // every k reads row 0.
    const int r = jac.sharedDofs ? 0 : k;
    return Span<const int>(jac.data.dofStorage.data() + size_t(r) * size_t(jac.numDofs), size_t(jac.numDofs));
}

bool SameRow(Span<const int> a, const std::vector<int>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// For B = 3 the index row 3, 4, 5, 9, 10, 11 becomes blocks 1, 3. Only neighbours are compared, so
// a block that comes back later in the row is listed again.
template <int B>
void AppendBlocks(Span<const int> row, DynamicArray<int>& targets) {
    int last = -1;
    for (const int index : row) {
        const int block = B == 3 ? index / 3 : index;
        if (B == 3 && block == last) continue;
        targets.emplace_back(block);
        last = block;
    }
}

template <int B>
struct RowEmitter {
    DynamicArray<int>& offsets;
    DynamicArray<int>& targets;

    void Emit(Span<const int> first, Span<const int> second) {
        AppendBlocks<B>(first, targets);
        AppendBlocks<B>(second, targets);
        // Closes the row: row r spans targets from offsets[r] up to offsets[r + 1], which relies
        // on the 0 that MakeContactGraph puts in first.
        offsets.emplace_back(int(targets.size()));
    }
    // one slice alone
    void Alone(const ContactJac& j) {
        if (j.sharedDofs) {
            Emit(RowOf(j, 0), {});
            return;
        }
        std::vector<int> last;
        for (int k = 0; k < j.numContacts; ++k) {
            const Span<const int> row = RowOf(j, k);
            // Comparing with the last emitted row alone drops runs of equal rows: A, A, B, A gives
            // A, B, A. The repeated A adds no new coupling, just work.
            if (SameRow(row, last)) continue;
            Emit(row, {});
            last.assign(row.begin(), row.end());
        }
    }
    // slices i and j together; a count mismatch is reported and read no further than the smaller
    void Pair(const ContactJac& a, const ContactJac& b) {
        TAVIK_ASSERT(a.numContacts == b.numContacts);
        if (a.sharedDofs && b.sharedDofs) {
            Emit(RowOf(a, 0), RowOf(b, 0));
            return;
        }
        const int n = std::min(a.numContacts, b.numContacts);
        std::vector<int> lastA, lastB;
        for (int k = 0; k < n; ++k) {
            const Span<const int> ra = RowOf(a, k), rb = RowOf(b, k);
            const bool sameA = a.sharedDofs || SameRow(ra, lastA);
            const bool sameB = b.sharedDofs || SameRow(rb, lastB);
            // a shared side never differs: the per-contact side decides
            if ((a.sharedDofs && sameB) || (b.sharedDofs && sameA) || (sameA && sameB)) continue;
            // With a shared and b's rows P, P, Q, contacts 0 and 2 emit. When one side changes
            // both are written, because the row has to couple the two.
            Emit(ra, rb);
            if (!a.sharedDofs) lastA.assign(ra.begin(), ra.end());
            if (!b.sharedDofs) lastB.assign(rb.begin(), rb.end());
        }
    }
};

template <CollRole R>
void CollectSlices(const entt::registry& reg, entt::entity e, int index, std::vector<const ContactJac*>& slices) {
    const auto* jacs = reg.try_get<CCollJacs<R>>(e);
    if (jacs == nullptr || index < 0 || size_t(index) >= jacs->size()) return;
    // Slices without contacts are dropped here, so the emitter can read row 0 of a shared slice
    // without checking the count.
    for (const ContactJac& jac : *(*jacs)[size_t(index)].jacs)
        if (jac.numContacts > 0) slices.push_back(&jac);
}

}  // namespace
}  // namespace contact_graph

template <int B, ContactType CT>
Graph<int, int, DynamicArray> MakeContactGraph(const entt::registry& reg, Span<const entt::entity> entities) {
    using namespace contact_graph;
    DynamicArray<int> offsets;
    offsets.reserve(8);
    offsets.emplace_back(0);
    DynamicArray<int> targets;
    RowEmitter<B> emit{offsets, targets};
    std::vector<const ContactJac*> slices;
    slices.reserve(4);
    for (const entt::entity e : entities) {
        const auto* active = reg.try_get<CActiveCollisions<CT, TimeStep::Current>>(e);
        if (active == nullptr) continue;
        for (const ActiveCollision& record : *active) {
            slices.clear();
            CollectSlices<CollRole::Colliding>(reg, e, record.collidingJacIndex, slices);
            if constexpr (CT == ContactType::Sync)
                CollectSlices<CollRole::Collider>(reg, record.colliderEntity, record.colliderJacIndex, slices);
            // A pair's joint row also couples each slice with itself, so slices 0, 1 and 2 are
            // covered by the pairs 0-1, 0-2 and 1-2. A lone slice forms no pair; Async gives it
            // rows through Alone.
            for (size_t i = 0; i < slices.size(); ++i) {
                if constexpr (CT == ContactType::Async) emit.Alone(*slices[i]);
                for (size_t j = i + 1; j < slices.size(); ++j) emit.Pair(*slices[i], *slices[j]);
            }
        }
    }
    // Moves out the arrays that emit refers to, so rows can no longer be added from here on.
    const IntGraph coupling(std::move(offsets), std::move(targets));
    if (coupling.GetTargets().empty()) {
        DynamicArray<int> none;
        none.emplace_back(0);
        return IntGraph(std::move(none), DynamicArray<int>());
    }
    // Going from unknown to row and on to unknown links those that share a row: rows {0, 1} and
    // {1, 2} couple 1 with 0, 1 and 2, but not 0 with 2.
    IntGraph reverse = Reverse(coupling, -1);
    return Traverse(reverse, coupling).SortTargets(std::less<int>());
}

// The template's body is in this source file, so other sources link only against the instances
// listed here; another B needs its own line.
template Graph<int, int, DynamicArray> MakeContactGraph<1, ContactType::Async>(const entt::registry&,
                                                                              Span<const entt::entity>);
template Graph<int, int, DynamicArray> MakeContactGraph<3, ContactType::Async>(const entt::registry&,
                                                                              Span<const entt::entity>);
template Graph<int, int, DynamicArray> MakeContactGraph<1, ContactType::Sync>(const entt::registry&,
                                                                             Span<const entt::entity>);
template Graph<int, int, DynamicArray> MakeContactGraph<3, ContactType::Sync>(const entt::registry&,
                                                                             Span<const entt::entity>);

template <ContactType CT>
void ShapeContactSnle(const AssemblyParams& params, bool blockMatrix, const entt::registry& registry,
                      Span<const entt::entity> entities, int numDofs, InteractionSnle& snle) {
    snle.residuals.resize(1);
    snle.residuals[0].first = 0;
    if (snle.dresiduals.empty())
        snle.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(BlockSparseMatrix<float, 3>()), std::nullopt);
    while (snle.dresiduals.size() > 1) snle.dresiduals.pop_back();
    // A vector of matching size is left as it is, values included, so this step does not clear it.
    if (params.assemRes && snle.residuals[0].second.Rows() != numDofs) snle.residuals[0].second.Resize(numDofs);
    if (!params.assemDRes) return;
    if (blockMatrix) {
        // Graph nodes are blocks of three dofs here and single dofs in the other branch; the
        // matrix takes its size from the graph, not from numDofs.
        Graph<int, int, DynamicArray> graph = MakeContactGraph<3, CT>(registry, entities);
        const int n = graph.NumNodes();
        snle.dresiduals[0].matrix = OwningMatrixVariant<float>(BlockSparseMatrix<float, 3>(n, std::move(graph)));
    } else {
        Graph<int, int, DynamicArray> graph = MakeContactGraph<1, CT>(registry, entities);
        const int n = graph.NumNodes();
        snle.dresiduals[0].matrix = OwningMatrixVariant<float>(SparseMatrix<float>(n, std::move(graph)));
    }
}

template void ShapeContactSnle<ContactType::Async>(const AssemblyParams&, bool, const entt::registry&,
                                                   Span<const entt::entity>, int, InteractionSnle&);
template void ShapeContactSnle<ContactType::Sync>(const AssemblyParams&, bool, const entt::registry&,
                                                  Span<const entt::entity>, int, InteractionSnle&);

}  // namespace tavik
