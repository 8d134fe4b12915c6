#pragma once
// GetFEM's side of the hung soft cube: P1 displacements on a given tetrahedral mesh, the
// compressible neo-Hookean law (Bonet: mu/2 (I1 - 3) - mu ln J + lambda/2 (ln J)^2) integrated
// with one point per tetrahedron, the consistent mass and gravity with four, the nodes of the top
// face held by simplification, and backward Euler steps solved by GetFEM's Newton with its
// default linear solver (MUMPS). Plain types only: GetFEM's headers stay in getfem_soft_cube.cpp.
#include <memory>

namespace getfem_soft_cube {

// Borrowed arrays.
struct Problem {
    int numNodes = 0;
    int numTets = 0;
    const double* nodes = nullptr;  // 3 per node
    const int* tets = nullptr;      // 4 nodes per tetrahedron
    double lambda = 0;
    double mu = 0;
    double density = 0;
    double gravityY = 0;
    double timeStep = 0;
    double newtonTolerance = 0;  // GetFEM's residual criterion: |r|_1 / |external load|_1
    double heldY = 0;            // boundary faces whose nodes all lie at this y are held
};

class Cube {
public:
    explicit Cube(const Problem& problem);
    ~Cube();
    Cube(const Cube&) = delete;
    Cube& operator=(const Cube&) = delete;

    // One backward Euler step; returns the Newton iterations it took.
    int Step();
    // The tangent matrix and residual at the current state, as one Newton iteration builds them.
    void AssembleTangentAndResidual();
    // Displacement component `c` of node `v` (the problem's numbering).
    double Displacement(int v, int c) const;
    int NumHeldNodes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace getfem_soft_cube
