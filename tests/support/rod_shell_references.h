#pragma once
// Scalar references of the rod and shell stress kernels, one stencil at a time in float or double,
// written straight from the formulas: energies as plain functions, their derivatives by
// forward-mode dual numbers (nested for the exact membrane Hessian), the stress projection by
// Eigen's symmetric eigensolver. Compiled once, optimized (rod_shell_references.cpp).
#include <array>
#include <vector>

namespace tavik::test {

template <typename T>
using Point3 = std::array<T, 3>;

// energy, gradient and row-major Hessian of one stencil
template <typename T>
struct StencilResult {
    T energy = 0;
    std::vector<T> residual, hessian;
};

// A rod stencil: rest positions of nodes i, j, k, the axes of elements i and j (current,
// reference, previous) and the 12 local values (x, y, z, angle per slot).
template <typename T>
struct RodStencil {
    std::array<Point3<T>, 3> X{};
    std::array<Point3<T>, 2> axes{}, referenceAxes{}, previousAxes{};
    std::array<T, 12> u{}, previous{};
    bool hasPrevious = false;
};

// The axial term of the first edge: exact Hessian (stress term floored at 2^-23 on `project`).
template <typename T>
StencilResult<T> RodAxialReference(const RodStencil<T>& s, T k, bool project, T c);

// The bend-twist term: residual J^T W g, Gauss-Newton Hessian J^T W J over values 0 to 10.
template <typename T>
StencilResult<T> RodBendTwistReference(const RodStencil<T>& s, T F1, T F2, T torsion, T c);

// The measures (k1, k2, tau) of three points with the axes of their two elements at scale s.
template <typename T>
std::array<T, 3> RodMeasuresReference(const std::array<Point3<T>, 3>& p, const std::array<Point3<T>, 2>& axes, T s);

// A shell stencil: reference positions of the six slots (missing far slots are replaced by the
// flat continuation), the 18 local values and the previous ones.
template <typename T>
struct ShellStencil {
    std::array<Point3<T>, 6> X{};
    std::array<bool, 3> missing{};
    std::array<T, 18> u{}, previous{};
    bool hasPrevious = false;
};

struct ShellModuli {
    double lambda = 0, mu = 0, alpha = 0, beta = 0;
};

// Membrane and bending: exact gradient, exact membrane Hessian (with the projected stress in its
// geometric term on `project`) plus the Gauss-Newton bending Hessian.
template <typename T>
StencilResult<T> ShellReference(const ShellStencil<T>& s, const ShellModuli& moduli, bool project, T k);

// The mid-edge form (00, 01, 11) of six edge vectors and its derivatives dII[entry][edge][component].
template <typename T>
void MidEdgeFormReference(const std::array<Point3<T>, 6>& e, std::array<T, 3>& II,
                          std::array<std::array<Point3<T>, 6>, 3>& dII);

}  // namespace tavik::test
