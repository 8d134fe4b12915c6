// deal.II's side of the element assembly comparison (compiled as C++17, the only unit that sees deal.II).
#include "dealii_elasticity_assembly.h"

#include <deal.II/base/graph_coloring.h>
#include <deal.II/base/multithread_info.h>
#include <deal.II/base/work_stream.h>
#include <deal.II/lac/dynamic_sparsity_pattern.h>
#include <deal.II/lac/full_matrix.h>
#include <deal.II/lac/sparse_matrix.h>
#include <deal.II/lac/sparsity_pattern.h>
#include <deal.II/lac/vector.h>

#include <cmath>
#include <vector>

namespace dealii_elasticity_assembly {

namespace {

using ElementIterator = std::vector<unsigned int>::const_iterator;

// Element keeps its temporaries in local arrays, so there is nothing to hold per thread;
// WorkStream still wants a scratch type.
struct Scratch {};

// One element's terms on their way to the copier.
struct Copy {
    // The arrays are sized once for 4 nodes of 3 components. Element overwrites every entry, so a
    // Copy reused for another element needs no clearing.
    std::vector<dealii::types::global_dof_index> dofs = std::vector<dealii::types::global_dof_index>(12);
    dealii::FullMatrix<float> matrix = dealii::FullMatrix<float>(12, 12);
    dealii::Vector<float> residual = dealii::Vector<float>(12);
    unsigned int element = 0;
    double energy = 0.0;
};

}  // namespace

// The problem is copied, but its pointers stay borrowed: the caller's arrays must outlive the
// assembly, since every Assemble reads them again.
struct Assembly::Impl {
    Problem problem;
    std::vector<unsigned int> elements;
    // These are iterators into elements, so that vector must not be resized or reassigned once the
    // colouring is built.
    std::vector<std::vector<ElementIterator>> colors;
    // the pattern outlives the matrix that refers to it
    dealii::SparsityPattern pattern;
    dealii::SparseMatrix<float> matrix;
    dealii::Vector<float> residual;
    // One slot per element lets copiers running at once write without a lock.
    std::vector<double> energies;

    // K_ab = V (mu (g_a . g_b) I + mu g_b g_a^T + lambda g_a g_b^T), r = K u, energy 1/2 u^T K u.
    void Element(const ElementIterator& it, Scratch&, Copy& copy) const {
        const unsigned int e = *it;
        const int* nodes = problem.tets + 4 * static_cast<size_t>(e);
        const float* g = problem.gradients + 12 * static_cast<size_t>(e);
        const float muV = problem.volumes[e] * problem.mu;
        const float lambdaV = problem.volumes[e] * problem.lambda;
        float ue[12];
        for (int i = 0; i < 12; ++i) {
            // i / 3 picks the node and i % 3 the component: for i = 7 and nodes[2] = 5 the DoF is
            // 3 * 5 + 1 = 16.
            copy.dofs[i] = 3 * static_cast<dealii::types::global_dof_index>(nodes[i / 3]) + i % 3;
            ue[i] = problem.u[copy.dofs[i]];
        }
        float Ku[12] = {};
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                const float* ga = g + 3 * a;
                const float* gb = g + 3 * b;
                const float dot = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        // With ga = gb = (1, 0, 0), the entry for i = j = 0 is 2 muV + lambdaV,
                        // and for i = j = 1 only muV from the dot term.
                        const float K = muV * gb[i] * ga[j] + lambdaV * ga[i] * gb[j] + (i == j ? muV * dot : 0.0f);
                        copy.matrix(3 * a + i, 3 * b + j) = K;
                        Ku[3 * a + i] += K * ue[3 * b + j];
                    }
            }
        double energy = 0.0;
        for (int i = 0; i < 12; ++i) {
            copy.residual[i] = Ku[i];
            energy += 0.5 * double(ue[i]) * double(Ku[i]);
        }
        copy.element = e;
        copy.energy = energy;
    }

    // Elements of one colour share no node, so their copiers may run at once.
    void Add(const Copy& copy) {
        // Adds rather than sets, because neighbouring elements contribute to the same entries.
        // Each entry must already be in the pattern, which the constructor fills from the same DoF
        // numbering.
        matrix.add(copy.dofs, copy.matrix);
        residual.add(copy.dofs, copy.residual);
        energies[copy.element] = copy.energy;
    }
};

// The order matters: the pattern is complete before the matrix is sized from it, and elements is
// filled before the colouring takes iterators into it.
Assembly::Assembly(const Problem& problem) : _impl(new Impl) {
    Impl& impl = *_impl;
    impl.problem = problem;
    const unsigned int numDofs = 3 * static_cast<unsigned int>(problem.numNodes);
    dealii::DynamicSparsityPattern dynamic(numDofs, numDofs);
    std::vector<dealii::types::global_dof_index> dofs(12);
    for (int e = 0; e < problem.numTets; ++e) {
        for (int i = 0; i < 12; ++i) dofs[i] = 3 * static_cast<unsigned int>(problem.tets[4 * e + i / 3]) + i % 3;
        // Couples each DoF with all 12 of its element; pairs repeated by neighbouring elements are
        // stored once.
        for (int i = 0; i < 12; ++i) dynamic.add_entries(dofs[i], dofs.begin(), dofs.end());
    }
    impl.pattern.copy_from(dynamic);
    impl.matrix.reinit(impl.pattern);
    impl.residual.reinit(numDofs);
    impl.energies.resize(static_cast<size_t>(problem.numTets));
    impl.elements.resize(static_cast<size_t>(problem.numTets));
    for (int e = 0; e < problem.numTets; ++e) impl.elements[static_cast<size_t>(e)] = static_cast<unsigned int>(e);
    // two elements conflict when they share a node
    impl.colors = dealii::GraphColoring::make_graph_coloring(
        impl.elements.cbegin(), impl.elements.cend(),
        std::function<std::vector<dealii::types::global_dof_index>(const ElementIterator&)>(
            [&problem](const ElementIterator& it) {
                const int* nodes = problem.tets + 4 * static_cast<size_t>(*it);
                // Node numbers suffice as conflict indices: a node's three DoFs are always shared
                // together, so 4 indices find the same conflicts as 12.
                return std::vector<dealii::types::global_dof_index>(nodes, nodes + 4);
            }));
}

// Defined here, where Impl is complete, as the unique_ptr's deleter requires.
Assembly::~Assembly() = default;

double Assembly::Assemble() {
    Impl& impl = *_impl;
    impl.matrix = 0.0f;
    impl.residual = 0.0f;
    // Colours run one after another, with the elements inside a colour in parallel. Each element
    // is in exactly one colour, so every energy slot is overwritten and needs no zeroing.
    dealii::WorkStream::run(
        impl.colors,
        [&impl](const ElementIterator& it, Scratch& scratch, Copy& copy) { impl.Element(it, scratch, copy); },
        [&impl](const Copy& copy) { impl.Add(copy); }, Scratch(), Copy());
    // Summed in element order after the run, so thread scheduling cannot change the rounding.
    double energy = 0.0;
    for (const double e : impl.energies) energy += e;
    return energy;
}

// The limit is global to the process, so it applies to every Assembly, not one instance.
void Assembly::SetThreads(int threads) {
    dealii::MultithreadInfo::set_thread_limit(static_cast<unsigned int>(threads));
}

int Assembly::NumColors() const { return static_cast<int>(_impl->colors.size()); }

// In double: deal.II's own norms of a float matrix sum in float.
double Assembly::MatrixFrobeniusNorm() const {
    // Visits only the stored entries; those outside the pattern are zero and add nothing to the
    // norm.
    double sum = 0.0;
    for (auto entry = _impl->matrix.begin(); entry != _impl->matrix.end(); ++entry)
        sum += double(entry->value()) * double(entry->value());
    return std::sqrt(sum);
}

double Assembly::ResidualNorm() const {
    double sum = 0.0;
    for (const float r : _impl->residual) sum += double(r) * double(r);
    return std::sqrt(sum);
}

}  // namespace dealii_elasticity_assembly
