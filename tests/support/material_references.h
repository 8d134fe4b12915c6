#pragma once
// Double-precision references of the hyperelastic energies, with their stress and stress
// derivative by central differences: compiled once, optimized (material_references.cpp), since
// each derivative takes thousands of energy evaluations.
#include <array>

namespace tavik::test {

enum class ReferenceModel { StableNeoHookean, StVenantKirchhoff, LinearElastic, Arap, ActiveFibre, ActiveNeoHookean,
                            ShapeTargetingArap };

// The parameters every model reads what it needs of.
struct ReferenceMaterial {
    ReferenceModel model = ReferenceModel::StableNeoHookean;
    double lambda = 0.0, mu = 0.0;  // Lame parameters (passive part of the active neo-Hookean)
    double k = 0.0;                 // ARAP stiffness
    double alpha = 0.0, length = 1.0;
    std::array<double, 3> fibre{1.0, 0.0, 0.0};
    std::array<double, 6> shapeTarget{};  // xx, xy, xz, yy, yz, zz
};

using Matrix3 = std::array<double, 9>;    // row-major
using Matrix9 = std::array<double, 81>;   // row-major, d2psi / dF_p dF_q at 9p + q

// psi(F), written from the energy's definition (signed singular values from a Jacobi SVD).
double ReferenceEnergy(const ReferenceMaterial& material, const Matrix3& F);
// P = dpsi/dF by central differences of ReferenceEnergy.
Matrix3 ReferenceStress(const ReferenceMaterial& material, const Matrix3& F);
// dP/dF by central differences of ReferenceStress.
Matrix9 ReferenceStressDerivative(const ReferenceMaterial& material, const Matrix3& F);

// Eigenvalues of the symmetric part of a 9x9 float matrix (row-major), ascending, in double.
std::array<double, 9> SymmetricEigenvalues9(const std::array<float, 81>& H);

}  // namespace tavik::test
