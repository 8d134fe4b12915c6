/*
 * Each builder makes a small mesh and two callbacks that fill the matrix of element e: one in
 * float, by quadrature or by summing springs, and one in double from a closed formula. Both take
 * their geometry or stencils from the same mesh, so a comparison tests the integration and
 * assembly rather than the mesh. Grids and node lists sit behind shared pointers that the
 * callbacks capture, which lets a returned family outlive its builder. Callbacks find their data
 * by element number, so the order of `elements` must stay in step with what they captured.
 */
#include "support/element_families.h"

#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/triangle_rules.h>

#include <cmath>
#include <map>

#include "support/tet_grid_elasticity.h"

namespace tavik::test {

namespace {

using V3 = NdArray<float, 3>;

// Coordinates are widened before they are subtracted, so the double reference carries no float
// rounding from the differences.
double Distance(const V3& a, const V3& b) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return std::sqrt(s);
}

double TriangleArea(const V3& a, const V3& b, const V3& c) {
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// measure (1 + delta_ab) / divisor on the listed slots, 0 elsewhere
template <int K>
void SimplexMass(double measure, double divisor, const int* slots, int count, double* M) {
    // Callers pass uninitialised buffers, so the zeros must be written first. The divisor is count
    // (count + 1), which makes the entries sum to the measure: three slots give (3 * 2 + 6 * 1) /
    // 12 = 1. With K = 4 and slots 1, 2, 3, row 0 and column 0 stay 0.
    std::fill(M, M + K * K, 0.0);
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) M[K * slots[i] + slots[j]] = measure * (i == j ? 2.0 : 1.0) / divisor;
}

}  // namespace

// The trailing () clears the mask, as the loop sets only the chosen entries. Seven elements give
// the list 0, 3, 6 and true at those same places.
EveryThird::EveryThird(int numElements) : mask(new bool[static_cast<size_t>(numElements)]()) {
    for (int e = 0; e < numElements; e += 3) {
        list.push_back(e);
        mask[static_cast<size_t>(e)] = true;
    }
    // The spans are taken after the loop because push_back may move the list's storage. They view
    // this object's own buffers, so the subset must not outlive it.
    subset = {Span<int const>(list.data(), list.size()),
              Span<bool const>(mask.get(), static_cast<size_t>(numElements))};
}

ElementFamily<4, 3> SoftMassFamily(int n) {
    auto grid = std::make_shared<TetGrid>(MakeTetGrid(n));
    constexpr float rho = 2.5f;
    ElementFamily<4, 3> f;
    f.elements.assign(grid->tets.begin(), grid->tets.end());
    f.numNodes = static_cast<int>(grid->nodes.size());
    // rho 6 V sum_q w_q N_a N_b, the 4-point rule exact for the quadratic integrand
    f.quadrature = [grid](int e, float* M) {
        const float V = grid->volumes[static_cast<size_t>(e)];
        const tetrahedral::BasisFunctionsEvaluated<1, 4> basis(tetrahedral::kTetrahedralRule4);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                float s = 0.0f;
                for (int q = 0; q < 4; ++q)
                    s += tetrahedral::kTetrahedralRule4.weights[q] * basis.basisEvaluated[q][a] *
                         basis.basisEvaluated[q][b];
                // The closed form has rho V / 10 on the diagonal, so s must come to 1/60 there and
                // to 1/120 elsewhere.
                M[4 * a + b] = rho * 6.0f * V * s;
            }
    };
    f.closedForm = [grid](int e, double* M) {
        const int slots[4] = {0, 1, 2, 3};
        SimplexMass<4>(double(rho) * double(grid->volumes[static_cast<size_t>(e)]), 20.0, slots, 4, M);
    };
    return f;
}

ElementFamily<3, 4> RodSpringFamily(int n, bool closed) {
    ElementFamily<3, 4> f;
    f.numNodes = n;
    for (int i = 0; i < n; ++i) {
        // The modulo closes the ring: with n = 5, stencil 4 is (4, 0, 1). In an open rod a slot
        // past the end repeats the stencil's first node instead, giving (3, 4, 3) and (4, 4, 4).
        NdArray<int, 3> s{i, (i + 1) % n, (i + 2) % n};
        if (!closed) {
            for (int k = 1; k < 3; ++k)
                if (i + k >= n) s[k] = i;
            if (i == n - 2) s[1] = n - 1;
        }
        f.elements.push_back(s);
    }
    // k (e_0 - e_b)(e_0 - e_b)^T for b = 1, 2
    const auto springs = [](int e, bool pair1, bool pair2, double* M) {
        const double k = 1.0 + 0.01 * e;
        std::fill(M, M + 9, 0.0);
        for (int b = 1; b < 3; ++b) {
            if (!(b == 1 ? pair1 : pair2)) continue;
            M[0] += k;
            M[3 * b + b] += k;
            M[b] -= k;
            M[3 * b] -= k;
        }
    };
    f.quadrature = [springs](int e, float* M) {
        double m[9];
        // Both springs are summed even for padded stencils. A padded slot is the same node as slot
        // 0, so its +k, +k, -k, -k all land on one node pair and cancel once assembled, which is
        // why the reference can leave that spring out.
        springs(e, true, true, m);
        for (int i = 0; i < 9; ++i) M[i] = static_cast<float>(m[i]);
    };
    // The callback keeps its own copy of the stencils, since a reference to the local family would
    // dangle after the return.
    const std::vector<NdArray<int, 3>> stencils = f.elements;
    f.closedForm = [springs, stencils](int e, double* M) {
        const NdArray<int, 3>& s = stencils[static_cast<size_t>(e)];
        springs(e, s[1] != s[0], s[2] != s[0] && s[2] != s[1], M);
    };
    return f;
}

ElementFamily<2, 4> SegmentMassFamily(int n) {
    auto nodes = std::make_shared<std::vector<V3>>();
    for (int i = 0; i < n; ++i) {
        const float t = 0.05f * static_cast<float>(i);
        // The i % 7 term makes the segment lengths uneven: the height rises by 0.021 on most steps
        // but by 0.014 from node 6 to node 7.
        nodes->push_back({std::cos(t), std::sin(t), 0.02f * static_cast<float>(i) + 0.001f * float(i % 7)});
    }
    ElementFamily<2, 4> f;
    f.numNodes = n;
    f.components = 3;
    // Element e joins nodes e and e + 1, and both callbacks rely on that instead of looking the
    // nodes up. Fewer than two nodes give no elements.
    for (int i = 0; i + 1 < n; ++i) f.elements.push_back({i, i + 1});
    using Segment = segment::Pk1DElement<1, 2>;
    f.quadrature = [nodes](int e, float* M) {
        const float L = static_cast<float>(Distance((*nodes)[size_t(e)], (*nodes)[size_t(e + 1)]));
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                float s = 0.0f;
                for (int q = 0; q < 2; ++q)
                    s += Segment::kWeights[size_t(q)] * Segment::kBasisEvaluated[size_t(q)][size_t(a)] *
                         Segment::kBasisEvaluated[size_t(q)][size_t(b)];
                M[2 * a + b] = L * s;
            }
    };
    f.closedForm = [nodes](int e, double* M) {
        const int slots[2] = {0, 1};
        SimplexMass<2>(Distance((*nodes)[size_t(e)], (*nodes)[size_t(e + 1)]), 6.0, slots, 2, M);
    };
    return f;
}

ElementFamily<3, 3> TriangleMassFamily(int n) {
    auto nodes = std::make_shared<std::vector<V3>>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = static_cast<float>(i) / float(n), y = 0.8f * static_cast<float>(j) / float(n);
            nodes->push_back({x, y, 0.3f * x * x - 0.2f * x * y});
        }
    ElementFamily<3, 3> f;
    f.numNodes = (n + 1) * (n + 1);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Nodes are numbered row by row, n + 1 to a row. For n = 2, j = 1, i = 0 this is node
            // 3, and the cell splits along its diagonal into (3, 4, 7) and (3, 7, 6), both with
            // the same orientation.
            const int v = j * (n + 1) + i;
            f.elements.push_back({v, v + 1, v + n + 2});
            f.elements.push_back({v, v + n + 2, v + n + 1});
        }
    const std::vector<NdArray<int, 3>> triangles = f.elements;
    const auto area = [nodes, triangles](int e) {
        const NdArray<int, 3>& t = triangles[size_t(e)];
        return TriangleArea((*nodes)[size_t(t[0])], (*nodes)[size_t(t[1])], (*nodes)[size_t(t[2])]);
    };
    using Rule = TriangleQuadrature<6>;
    // 2 A sum_q w_q N_a N_b, the rule's weights summing to the reference area 1/2
    f.quadrature = [area](int e, float* M) {
        const float A = static_cast<float>(area(e));
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                float s = 0.0f;
                for (size_t q = 0; q < 6; ++q) {
                    const float N[3] = {1.0f - Rule::u[q] - Rule::v[q], Rule::u[q], Rule::v[q]};
                    s += Rule::weights[q] * N[a] * N[b];
                }
                M[3 * a + b] = 2.0f * A * s;
            }
    };
    f.closedForm = [area](int e, double* M) {
        const int slots[3] = {0, 1, 2};
        SimplexMass<3>(area(e), 12.0, slots, 3, M);
    };
    return f;
}

ElementFamily<4, 3> FaceMassFamily(int n, Graph<int, int, DynamicArray>* bodyPattern) {
    auto grid = std::make_shared<TetGrid>(MakeTetGrid(n));
    const NodalBasedStructure body(Span<const NdArray<int, 4>>(grid->tets.data(), grid->tets.size()));
    *bodyPattern = Graph<int, int, DynamicArray>(body.nodeToNode);
    // a face lies on the boundary when one tetrahedron alone has it
    std::map<std::array<int, 3>, std::vector<std::pair<int, int>>> owners;
    for (int t = 0; t < static_cast<int>(grid->tets.size()); ++t)
        for (int face = 0; face < 4; ++face) {
            std::array<int, 3> key;
            for (int i = 0; i < 3; ++i)
                key[size_t(i)] = grid->tets[size_t(t)][tetrahedral::TetFaces::kIndices[face][i]];
            // Two tetrahedra may list a shared face's nodes in different orders. Sorting gives (7,
            // 2, 5) and (2, 7, 5) one key; without it an interior face would count as two boundary
            // faces.
            std::sort(key.begin(), key.end());
            owners[key].push_back({t, face});
        }
    auto faces = std::make_shared<std::vector<std::pair<int, int>>>();
    ElementFamily<4, 3> f;
    f.numNodes = static_cast<int>(grid->nodes.size());
    // Both lists grow together, so element e is face e. A tetrahedron with several boundary faces
    // appears once for each of them, and the map's key order keeps the numbering repeatable.
    for (const auto& [key, list] : owners)
        if (list.size() == 1) {
            faces->push_back(list[0]);
            f.elements.push_back(grid->tets[size_t(list[0].first)]);
        }
    const auto area = [grid, faces](int e) {
        const auto [t, face] = (*faces)[size_t(e)];
        const int* slots = tetrahedral::TetFaces::kIndices[face];
        const NdArray<int, 4>& tet = grid->tets[size_t(t)];
        return TriangleArea(grid->nodes[size_t(tet[slots[0]])], grid->nodes[size_t(tet[slots[1]])],
                            grid->nodes[size_t(tet[slots[2]])]);
    };
    using Trace = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>;
    // (A / A_ref) sum_q w_q N_a N_b over the lifted rule, whose weights sum to the reference face's area A_ref
    f.quadrature = [area, faces](int e, float* M) {
        const int face = (*faces)[size_t(e)].second;
        const auto& rule = Trace::kFaceQuadratures[size_t(face)];
        // Summing the weights yields this face's own reference area, so no table is needed.
        // Weights summing to 0.5 on a face of area 0.02 give a scale of 0.04.
        float referenceArea = 0.0f;
        for (int q = 0; q < 12; ++q) referenceArea += rule.weights[q];
        const float scale = static_cast<float>(area(e)) / referenceArea;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                float s = 0.0f;
                for (int q = 0; q < 12; ++q)
                    s += rule.weights[q] * tetrahedral::BarycentricBasisTetrahedra<1>::GetValue(a, rule.points[q]) *
                         tetrahedral::BarycentricBasisTetrahedra<1>::GetValue(b, rule.points[q]);
                M[4 * a + b] = scale * s;
            }
    };
    f.closedForm = [area, faces](int e, double* M) {
        const int face = (*faces)[size_t(e)].second;
        // The divisor is 12 although the matrix is 4 x 4, because the integral runs over a
        // triangle and only its three slots are filled.
        SimplexMass<4>(area(e), 12.0, tetrahedral::TetFaces::kIndices[face], 3, M);
    };
    return f;
}

}  // namespace tavik::test
