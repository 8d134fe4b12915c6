/*
 * Computes what integration over linear tetrahedra and their faces needs at each quadrature point:
 * position, Jacobian and its inverse, basis gradients, weight and, on faces, the unit normal. The
 * constructors copy basis values and nodes, then evaluate the map, and last the gradients, which
 * read the inverse Jacobians stored by the map step. A face trace copies its parent's four nodes
 * and runs the same helpers at the points of its face.
 */
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>

#include <cmath>

namespace tavik::tetrahedral {

namespace {

// det J by cofactor expansion along the first row, and J⁻¹ = adj(J) / det J
float DeterminantAndInverse(const NdArray<float, 3, 3>& J, NdArray<float, 3, 3>& inverse) {
    // The first-row cofactors serve twice, for det and as the first column of the adjugate. J must
    // be invertible, as each entry is divided by det. With J = diag(2, 3, 4), c00 = 12, det = 24
    // and inverse[0][0] = 12 / 24 = 0.5.
    const float c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
    const float c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
    const float c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
    const float det = (J[0][0] * c00 + J[0][1] * c01) + J[0][2] * c02;
    const float adj[3][3] = {{c00, J[0][2] * J[2][1] - J[0][1] * J[2][2], J[0][1] * J[1][2] - J[0][2] * J[1][1]},
                             {c01, J[0][0] * J[2][2] - J[0][2] * J[2][0], J[0][2] * J[1][0] - J[0][0] * J[1][2]},
                             {c02, J[0][1] * J[2][0] - J[0][0] * J[2][1], J[0][0] * J[1][1] - J[0][1] * J[1][0]}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) inverse[a][b] = adj[a][b] / det;
    return det;
}

// x = Σ N_i X_i and J[a][b] = Σ X_i[a] ∂N_i/∂ξ_b, summed from zero in node order
template <int n>
void MapPoint(const BasisFunctionsEvaluated<1, n>& basis, int q, const NdArray<float, 3> (&X)[4], NdArray<float, 3>& x,
              NdArray<float, 3, 3>& J) {
    x = {};
    J = {};
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) {
            x[a] += basis.basisEvaluated[q][i] * X[i][a];
            for (int b = 0; b < 3; ++b) J[a][b] += X[i][a] * basis.dBasisEvaluated[q][i][b];
        }
}

// ∇N_i = J⁻ᵀ ∇ξN_i
template <int n>
void RestGradients(const BasisFunctionsEvaluated<1, n>& basis, const NdArray<float, 3, 3>* inverses,
                   NdArray<float, 3> (*gradients)[4]) {
    for (int q = 0; q < n; ++q)
        for (int i = 0; i < 4; ++i)
            for (int a = 0; a < 3; ++a) {
                // The index order [b][a] applies the transpose without forming it. With an inverse
                // of diag(0.5, 0.25, 1), a reference gradient (1, 1, 0) becomes (0.5, 0.25, 0).
                float g = 0;
                for (int b = 0; b < 3; ++b) g += inverses[q][b][a] * basis.dBasisEvaluated[q][i][b];
                gradients[q][i][a] = g;
            }
}

}  // namespace

// Only the address of the rule is kept, so the rule must outlive the element.
template <int numPoints>
Pk3DElement<1, numPoints>::Pk3DElement(int index, Span<const NdArray<float, 3>> coordinates_,
                                       Span<const NdArray<int, 4>> connectivity_,
                                       const TetrahedralQuadrature<numPoints>& rule, bool evaluate)
    : quadrature(&rule), basis(rule), elementIndex(index), coordinates(coordinates_), connectivity(connectivity_) {
    for (int q = 0; q < numPoints; ++q)
        for (int i = 0; i < 4; ++i) basisValues[q][i] = basis.basisEvaluated[q][i];
    // Without evaluation only the basis tables are filled. A face trace copies its parent's nodes,
    // so it needs a parent that was evaluated.
    if (!evaluate) return;
    for (int j = 0; j < 4; ++j) nodes[j] = coordinates[size_t(connectivity[size_t(index)][j])];
    QuadratureEvaluateMap();
    QuadratureEvaluateBasis();
}

template <int numPoints>
void Pk3DElement<1, numPoints>::QuadratureEvaluateMap() {
    for (int q = 0; q < numPoints; ++q) {
        MapPoint(basis, q, nodes, quadraturePoints[q], jacobians[q]);
        determinants[q] = DeterminantAndInverse(jacobians[q], inverseJacobians[q]);
        // The determinant keeps its sign, so a node order that makes it negative flips the sign of
        // the weight too.
        integrationWeights[q] = determinants[q] * quadrature->weights[q];
    }
}

template <int numPoints>
void Pk3DElement<1, numPoints>::QuadratureEvaluateBasis() {
    RestGradients(basis, inverseJacobians, basisGradients);
}

template struct Pk3DElement<1, 1>;
template struct Pk3DElement<1, 4>;

template <int k>
Pk3DElementTrace<Pk3DElement<1, 1>, k>::Pk3DElementTrace(const Parent* parent_, int face_)
    : parent(parent_), face(face_), quadrature(&kFaceQuadratures[size_t(face_)]), basis(kFaceQuadratures[size_t(face_)]) {
    for (int j = 0; j < 4; ++j) nodes[j] = parent->nodes[j];
    for (int q = 0; q < k; ++q)
        for (int i = 0; i < 4; ++i) basisValues[q][i] = basis.basisEvaluated[q][i];
    QuadratureEvaluateMap();
    QuadratureEvaluateBasis();
}

// Maps point q with node positions given by the caller and leaves the stored results alone; the
// rows are repacked because MapPoint takes an array of four vectors.
template <int k>
void Pk3DElementTrace<Pk3DElement<1, 1>, k>::QuadraturePointEvaluateMap(int q, const NdArray<float, 4, 3>& X,
                                                                         NdArray<float, 3>& x,
                                                                         NdArray<float, 3, 3>& J) const {
    const NdArray<float, 3> rows[4] = {{X[0][0], X[0][1], X[0][2]},
                                       {X[1][0], X[1][1], X[1][2]},
                                       {X[2][0], X[2][1], X[2][2]},
                                       {X[3][0], X[3][1], X[3][2]}};
    MapPoint(basis, q, rows, x, J);
}

template <int k>
void Pk3DElementTrace<Pk3DElement<1, 1>, k>::QuadratureEvaluateMap() {
    const NdArray<float, 3>& reference = kReferenceNormals[size_t(face)];
    for (int q = 0; q < k; ++q) {
        MapPoint(basis, q, nodes, quadraturePoints[q], jacobians[q]);
        const float det = DeterminantAndInverse(jacobians[q], inverseJacobians[q]);
        determinants[q] = det;
        // Nanson: n = det J · J⁻ᵀ n_ref, the area element's scale and direction
        NdArray<float, 3> n{};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) n[a] += det * inverseJacobians[q][b][a] * reference[b];
        // For J = diag(2, 3, 4) and reference normal (0, 0, -1), det is 24 and n = (0, 0, 24 ·
        // 0.25 · -1) = (0, 0, -6), which gives area 6 and unit normal (0, 0, -1).
        const float area = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
        for (int a = 0; a < 3; ++a) normals[q][a] = n[a] / area;
        integrationWeights[q] = area * quadrature->weights[q];
    }
}

template <int k>
void Pk3DElementTrace<Pk3DElement<1, 1>, k>::QuadratureEvaluateBasis() {
    RestGradients(basis, inverseJacobians, basisGradients);
}

template struct Pk3DElementTrace<Pk3DElement<1, 1>, 1>;
template struct Pk3DElementTrace<Pk3DElement<1, 1>, 3>;
template struct Pk3DElementTrace<Pk3DElement<1, 1>, 6>;
template struct Pk3DElementTrace<Pk3DElement<1, 1>, 7>;
template struct Pk3DElementTrace<Pk3DElement<1, 1>, 12>;
template struct Pk3DElementTrace<Pk3DElement<1, 1>, 16>;

}  // namespace tavik::tetrahedral
