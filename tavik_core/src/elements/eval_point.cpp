/*
 * Evaluates a linear tetrahedron at a given point. The map step finds the reference coordinates
 * xi, the Jacobian, its determinant and its inverse; the basis step then reads xi and the inverse,
 * so it has to run second.
 */
#include <tavik_core/elements/eval_point.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

namespace tavik {

namespace eval_point_detail {
using Basis = tetrahedral::BarycentricBasisTetrahedra<1>;
}  // namespace eval_point_detail

using EvalPointTet = EvalPoint<tetrahedral::Pk3DElement<1, 1>>;

EvalPointTet::EvalPoint(const Element& element, const NdArray<float, 3>& point)
    : elementIndex(element.elementIndex), position(point) {
    determinant = 0;
    EvaluateMapIsoparametric(element);
    EvaluateBasisIsoparametric(element);
}

void EvalPointTet::EvaluateMapIsoparametric(const Element& element) {
    using eval_point_detail::Basis;
    // rows: the x, y and z coordinates of the four rest nodes, then ones
    Matrix<float, 4, 4, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0> M, inverse;
    for (int k = 0; k < 4; ++k) {
        const NdArray<float, 3>& x = element.coordinates[size_t(element.connectivity[size_t(element.elementIndex)][k])];
        for (int i = 0; i < 3; ++i) M(i, k) = x[i];
        M(3, k) = 1.0f;
    }
    // M takes the four barycentric weights to (x, y, z, 1), so its inverse times (position, 1)
    // returns the weights. The weight of node 0 is one minus the others and is not stored. With
    // nodes at the origin and the unit axis points, (0.2, 0.3, 0.1) gives the same xi and leaves
    // 0.4 for node 0.
    details::Inverse4x4(M, inverse);
    for (int j = 1; j < 4; ++j)
        xi[j - 1] = inverse(j, 0) * position[0] + inverse(j, 1) * position[1] + inverse(j, 2) * position[2] +
                    inverse(j, 3);
    jacobian = {};
    // Entry [i][j] is the derivative of coordinate i by xi[j], summed over the positions in
    // element.nodes, whereas xi was found from element.coordinates.
    for (int k = 0; k < 4; ++k) {
        const NdArray<float, 3> dN = Basis::GetDValue(k, xi);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) jacobian[i][j] += element.nodes[k][i] * dN[j];
    }
    const auto& J = jacobian;
    // Cofactors of the first row, used for the determinant and again as the first column of the
    // adjugate.
    const float c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
    const float c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
    const float c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
    determinant = J[0][0] * c00 + J[0][1] * c01 + J[0][2] * c02;
    // Needs an element with nonzero volume. For a diagonal Jacobian (2, 4, 5), c00 is 20 and the
    // determinant 40, so the first inverse entry is 0.5.
    const float s = 1.0f / determinant;
    const float adj[3][3] = {{c00, J[0][2] * J[2][1] - J[0][1] * J[2][2], J[0][1] * J[1][2] - J[0][2] * J[1][1]},
                             {c01, J[0][0] * J[2][2] - J[0][2] * J[2][0], J[0][2] * J[1][0] - J[0][0] * J[1][2]},
                             {c02, J[0][1] * J[2][0] - J[0][0] * J[2][1], J[0][0] * J[1][1] - J[0][1] * J[1][0]}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inverseJacobian[i][j] = adj[i][j] * s;
}

void EvalPointTet::EvaluateBasisIsoparametric(const Element&) {
    using eval_point_detail::Basis;
    for (int k = 0; k < 4; ++k) {
        basisValues[k] = Basis::GetValue(k, xi);
        const NdArray<float, 3> dN = Basis::GetDValue(k, xi);
        // Chain rule with the transposed inverse, hence the component i in the second index.
        for (int i = 0; i < 3; ++i)
            basisGradients[k][i] =
                inverseJacobian[0][i] * dN[0] + inverseJacobian[1][i] * dN[1] + inverseJacobian[2][i] * dN[2];
    }
}

}  // namespace tavik
