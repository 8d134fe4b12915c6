#pragma once
// deal.II's assembly of P1 linear elasticity on a tetrahedral mesh: WorkStream over a GraphColoring of the elements,
// each element's stiffness from its rest gradients in scalar float, copied into deal.II's SparseMatrix<float> and
// Vector<float> with the targets zeroed in every call. Plain types only: deal.II's headers need C++17 and stay in
// dealii_elasticity_assembly.cpp.
#include <memory>

namespace dealii_elasticity_assembly {

// Borrowed arrays; DoF 3 v + c is component c of node v.
struct Problem {
    int numNodes = 0;
    int numTets = 0;
    const int* tets = nullptr;        // 4 nodes per tetrahedron
    const float* gradients = nullptr; // 12 per tetrahedron: the rest gradient of each node's shape function
    const float* volumes = nullptr;
    const float* u = nullptr;         // 3 per node
    float lambda = 0.0f;
    float mu = 0.0f;
};

class Assembly {
public:
    // Builds the sparsity pattern and the colouring (not part of an assembly).
    explicit Assembly(const Problem& problem);
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    // Zeroes the matrix and the residual, assembles K, K u and 1/2 u^T K u; returns the energy.
    double Assemble();
    // deal.II's thread limit for everything after the call.
    static void SetThreads(int threads);

    int NumColors() const;
    // Norms of the last assembly's matrix and residual, summed in double.
    double MatrixFrobeniusNorm() const;
    double ResidualNorm() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace dealii_elasticity_assembly
