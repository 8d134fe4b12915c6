// The batched boundary traction operator of one-way contact: every element family and rule against
// a per-element reference in double, residual and Hessian against central differences of a smooth
// potential's objective and residual, the symmetric part under friction, and the empty cases.
#include <deformable/tavik_boundary_traction_op.h>

#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/elements/traction_work.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

namespace tavik::deformable {
namespace tavik_boundary_traction_op_test {

using Real = Simd<float, 8>;
using Double = Simd<double, 8>;
using Ids = NdArray<int, 8>;
using Response = CDeformablePointAsyncCollisionsResponse;
// The last parameter is the number of quadrature points. A face still carries four nodes, those of
// its tetrahedron, which is why the tests below use 12 DoFs for a Face with D = 3.
template <int k>
using Face = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>;
template <int k>
using Triangle = triangular::Pk2DElement<1, k>;
template <int k>
using Segment = segment::Pk1DElement<1, k>;

// The boundary faces of a 2 x 1 x 1 cube of tetrahedra (20 faces), jittered so no two faces match.
template <int k>
const std::vector<Face<k>>& Faces() {
    // Keeps everything the faces depend on together. The faces are built from pointers into
    // volume.femElements, so this object must live at least as long as they do.
    struct Mesh {
        std::vector<NdArray<float, 3>> x;
        std::vector<NdArray<int, 4>> t;
        std::unique_ptr<TetrahedralMesh> mesh;
        FemDiscretization<tetrahedral::Pk3DElement<1, 1>> volume;
    };
    static const Mesh mesh = [] {
        Mesh m;
        std::tie(m.x, m.t) = UniformCubeTetMeshData({2, 1, 1}, {2, 1, 1});
        // The shift is at most 0.05 against a grid spacing of 1 and depends only on node and
        // coordinate, so the mesh is the same on every run. It must come before the mesh and the
        // volume elements are built from x.
        for (size_t n = 0; n < m.x.size(); ++n)
            for (int i = 0; i < 3; ++i) m.x[n][size_t(i)] += 0.05f * std::sin(float(3 * n + size_t(i)));
        m.mesh = std::make_unique<TetrahedralMesh>(Span<const NdArray<float, 3>>(m.x.data(), m.x.size()),
                                                   Span<const NdArray<int, 4>>(m.t.data(), m.t.size()), nullptr,
                                                   nullptr);
        Error error;
        m.volume = tetrahedral::CreateVolumeDiscretization<1>(*m.mesh, error);
        return m;
    }();
    // Declared after mesh because its initializer points into it; function statics are destroyed
    // in reverse order, so the faces also go first.
    static const std::vector<Face<k>> faces = [] {
        std::vector<Face<k>> f;
        for (const auto& b : mesh.mesh->GetBoundaryFaces())
            f.emplace_back(&mesh.volume.femElements[size_t(b.element)], b.localFace);
        return f;
    }();
    return faces;
}

// A wavy sheet of 4 x 3 quads, two triangles each.
template <int k>
const std::vector<Triangle<k>>& Triangles() {
    // Five nodes per row and four rows, 20 nodes. The j * j shift and the sine keep the triangles
    // from being congruent or coplanar.
    static const std::vector<NdArray<float, 3>> x = [] {
        std::vector<NdArray<float, 3>> v;
        for (int j = 0; j <= 3; ++j)
            for (int i = 0; i <= 4; ++i)
                v.push_back({0.3f * float(i) + 0.02f * float(j * j), 0.25f * float(j), 0.1f * std::sin(float(i + 2 * j))});
        return v;
    }();
    static const std::vector<NdArray<int, 3>> t = [] {
        std::vector<NdArray<int, 3>> v;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i) {
                // a is the quad's first corner, a + 1 its neighbour in the row, a + 5 the node in
                // the next row and a + 6 the far end of the shared diagonal. For j = 1, i = 2, a =
                // 7 gives the triangles (7, 8, 13) and (7, 13, 12).
                const int a = 5 * j + i;
                v.push_back({a, a + 1, a + 6});
                v.push_back({a, a + 6, a + 5});
            }
        return v;
    }();
    static const std::vector<Triangle<k>> elements = [] {
        std::vector<Triangle<k>> e;
        for (int i = 0; i < int(t.size()); ++i)
            e.emplace_back(i, Span<const NdArray<float, 3>>(x.data(), x.size()),
                           Span<const NdArray<int, 3>>(t.data(), t.size()));
        return e;
    }();
    return elements;
}

// An open helix of 13 nodes: 12 segments of a little more than 0.3 each.
template <int k>
const std::vector<Segment<k>>& Segments() {
    // Neighbouring nodes are 0.5 rad apart on a unit circle and 0.1 apart in height, so a segment
    // is sqrt((2 sin 0.25)^2 + 0.1^2), about 0.505 long.
    static const DynamicArray<NdArray<float, 3>> nodes = [] {
        DynamicArray<NdArray<float, 3>> v;
        for (int i = 0; i < 13; ++i)
            v.emplace_back(NdArray<float, 3>{std::cos(0.5f * float(i)), std::sin(0.5f * float(i)), 0.1f * float(i)});
        return v;
    }();
    static const std::vector<Segment<k>> elements = [] {
        std::vector<Segment<k>> e;
        for (int i = 0; i < 12; ++i) e.emplace_back(i, Span<const NdArray<float, 3>>(nodes.data(), nodes.size()));
        return e;
    }();
    return elements;
}

// The stored quadrature point is used as a position in space, not as reference coordinates:
// DeformedPoint adds displacements to it directly. It is widened to double so that the field is
// evaluated in double.
template <typename E>
Eigen::Vector3d RestPoint(const E& e, int q) {
    return Eigen::Vector3d(e.quadraturePoints[q][0], e.quadraturePoints[q][1], e.quadraturePoints[q][2]);
}

// A point response: energy density, force density, its derivative; a smooth potential psi with
// f = -grad psi (so the residual is the objective's gradient), plus an optional friction-like swirl.
struct Field {
    // Scales the part of the force that has no potential. At 0 the force is exactly -grad of
    // Energy.
    double swirl = 0.0;
    // Swirl does not enter here, so comparing the residual with differences of the objective is
    // meaningful only when swirl is 0.
    double Energy(const Eigen::Vector3d& x) const {
        return 1.5 * (x - Eigen::Vector3d(0.2, -0.1, 0.3)).squaredNorm() + 0.25 * x.squaredNorm() * x.squaredNorm() +
               0.3 * std::sin(x[0] + 2 * x[1] - x[2]);
    }
    // Term by term the gradient is 3 (x - c), |x|^2 x and 0.3 cos(g.x) g, where g holds the
    // coefficients inside the sine. A change to Energy must be repeated here and in DForce.
    Eigen::Vector3d Force(const Eigen::Vector3d& x) const {
        const Eigen::Vector3d g(1, 2, -1);
        const Eigen::Vector3d grad =
            3.0 * (x - Eigen::Vector3d(0.2, -0.1, 0.3)) + x.squaredNorm() * x + 0.3 * std::cos(g.dot(x)) * g;
        return -grad + swirl * Swirl() * x;
    }
    // Entry (i, j) is the derivative of force component i by coordinate j. The quartic term gives
    // |x|^2 I + 2 x x^T; the swirl term is linear in x, so its derivative is the constant matrix
    // itself.
    Eigen::Matrix3d DForce(const Eigen::Vector3d& x) const {
        const Eigen::Vector3d g(1, 2, -1);
        const Eigen::Matrix3d hessian = 3.0 * Eigen::Matrix3d::Identity() + x.squaredNorm() * Eigen::Matrix3d::Identity() +
                                        2.0 * x * x.transpose() - 0.3 * std::sin(g.dot(x)) * g * g.transpose();
        return -hessian + swirl * Swirl();
    }
    // Filled row by row. It is neither symmetric nor purely antisymmetric: entries (1, 2) = 0.8
    // and (2, 1) = -0.2 leave 0.3 in the symmetric part. An operator that simply dropped the swirl
    // would therefore differ from one that symmetrizes it.
    static Eigen::Matrix3d Swirl() {
        Eigen::Matrix3d A;
        A << 0.0, 1.5, -0.5, -1.5, 0.0, 0.8, 0.5, -0.2, 0.0;
        return A;
    }
};

// Per element: its nodes' displacements (3 per node).
template <typename E>
using Displacements = std::vector<Eigen::Matrix<double, 3 * E::kNumNodes, 1>>;

// Rest point plus the sum of N_a u_a. The basis values come from the same helper that Reference
// uses, so sampling and force spreading share one interpolation. u has three entries per node even
// where the operator runs with D = 4.
template <typename E>
Eigen::Vector3d DeformedPoint(const E& e, int q, const Eigen::Matrix<double, 3 * E::kNumNodes, 1>& u) {
    Eigen::Vector3d x = RestPoint(e, q);
    for (int a = 0; a < E::kNumNodes; ++a) x += double(fem::detail::BasisValue(e, q, a)) * u.template segment<3>(3 * a);
    return x;
}

// The response of the field at every sample for which `inContact` holds, sampled at the deformed points.
template <typename E, typename InContact>
void Fill(Response& response, const std::vector<E>& elements, const Displacements<E>& u, const Field& field,
          const InContact& inContact) {
    constexpr int k = E::kNumQuadPoints;
    // Sizes the table for elements times points; sample s belongs to element s / k and point s %
    // k, the numbering used by the predicates and by Reference.
    response.Reset(int(elements.size()), k);
    for (int id = 0; id < int(elements.size()); ++id)
        for (int q = 0; q < k; ++q) {
            // A sample skipped here has no response; Reference recognizes it by the entry -1 in
            // sampleToResponse.
            if (!inContact(id * k + q)) continue;
            const Eigen::Vector3d x = DeformedPoint(elements[size_t(id)], q, u[size_t(id)]);
            const double energy = field.Energy(x);
            const Eigen::Vector3d f = field.Force(x);
            const Eigen::Matrix3d J = field.DForce(x);
            // Energy is passed on in double, while force and derivative are narrowed to float.
            // This limits how small a step the finite differences of the residual can use.
            const NdArray<float, 3> force{float(f[0]), float(f[1]), float(f[2])};
            NdArray<Simd<float, 4>, 3> dforce;
            // Row i of J fills the first three lanes. The fourth is padding with no meaning, set
            // to 1e30 so that any use of it in a result would be far outside the tolerances.
            for (int i = 0; i < 3; ++i) dforce[size_t(i)] = Simd<float, 4>::Set(J(i, 0), J(i, 1), J(i, 2), 1e30f);
            response.AddContactSampleResponse(id * k + q, &energy, &force, &dforce);
        }
}

// The seed is fixed by the caller, so repeated runs see the same values. Components stay within
// 0.1 of zero, and an element has its own vector: nodes shared between neighbours are not tied
// together.
template <typename E>
Displacements<E> RandomDisplacements(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-0.1, 0.1);
    Displacements<E> u(n);
    for (auto& v : u)
        for (int m = 0; m < v.size(); ++m) v[m] = d(rng);
    return u;
}

// What one batched call yields, eight lanes side by side. The members start at zero because the
// operator is handed them as they are; hessian is read as row * N + column.
template <typename E, int D>
struct Outputs {
    static constexpr int N = E::kNumNodes * D;
    Double objective{};
    details::DofBatch<N> residual{};
    details::HessianBatch<N> hessian{};
    bool any = false;
};

// An empty weights vector stands for a factor of 1 on every element, as the reference comparison
// checks. The operator is built and used within this call, while the elements, response and
// weights behind its arguments are still alive.
template <typename E, int D>
Outputs<E, D> RunOp(const std::vector<E>& elements, const Response& response, const Ids& ids,
                  const std::vector<float>& weights) {
    const auto op = MakeBatchedBoundaryOp<E, D, 8>(Span<const E>(elements.data(), elements.size()), response,
                                                   Span<const float>(weights.data(), weights.size()));
    Outputs<E, D> out;
    out.any = op(ids, {}, &out.objective, &out.residual, &out.hessian, false);
    return out;
}

// One element's terms in double, straight from the response's table: objective += c E, residual
// -= c N_a f, Hessian -= c N_a N_b (J + J^T) / 2 with c = weight of the point times the element's factor.
template <typename E, int D>
struct Reference {
    static constexpr int N = E::kNumNodes * D;
    double objective = 0;
    Eigen::Matrix<double, N, 1> residual = Eigen::Matrix<double, N, 1>::Zero();
    Eigen::Matrix<double, N, N> hessian = Eigen::Matrix<double, N, N>::Zero();

    // id must be the index of e in the list given to Fill, since it locates the element's samples.
    // The point loop is plain scalar code, independent of lanes and batching.
    Reference(const E& e, int id, const Response& response, double factor) {
        constexpr int k = E::kNumQuadPoints;
        for (int q = 0; q < k; ++q) {
            const int entry = response.sampleToResponse[size_t(id * k + q)];
            if (entry == -1) continue;
            // The signs below follow from f = -grad psi: the derivative of c psi by node a is -c
            // N_a f, and a second derivative brings in -c N_a N_b J.
            const double c = factor * double(fem::detail::PointWeight(e, q));
            objective += c * response.energy[size_t(entry)];
            Eigen::Matrix3d J;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) J(i, j) = response.dforce[size_t(entry)][size_t(i)][size_t(j)];
            // Symmetrizing J per point is enough to make the whole matrix symmetric, because the
            // factor N_a N_b does not change when a and b are swapped.
            const Eigen::Matrix3d sym = 0.5 * (J + J.transpose());
            for (int a = 0; a < E::kNumNodes; ++a) {
                const double Na = fem::detail::BasisValue(e, q, a);
                // D is the stride between nodes while i runs over three components, so with D = 4
                // entries 3, 7, ... keep their initial zero.
                for (int i = 0; i < 3; ++i) residual[D * a + i] -= c * Na * response.force[size_t(entry)][size_t(i)];
                for (int b = 0; b < E::kNumNodes; ++b)
                    hessian.template block<3, 3>(D * a, D * b) -= c * Na * fem::detail::BasisValue(e, q, b) * sym;
            }
        }
    }
};

// Every family and rule: lanes with repeats, missing samples, a swirl (non-symmetric J) and per-element
// factors, against the reference; with D = 4 the fourth DoF of every node gets exactly 0.
template <typename E, int D>
void ExpectOperatorMatchesReference(const std::vector<E>& elements) {
    constexpr int k = E::kNumQuadPoints, N = E::kNumNodes * D;
    const int n = int(elements.size());
    // Element 5 sits in three lanes, the last element in lane 2 and the element without samples in
    // lane 6. The list needs at least eight elements.
    const Ids ids{3, 0, n - 1, 5, 5, 7, 1, 5};
    const Displacements<E> u = RandomDisplacements<E>(elements.size(), 11);
    // The predicate below thins samples by their global number. With k = 3 it removes the middle
    // point of each element; with k = 1 it also removes sample 7, which empties the lane of
    // element 7.
    Response response;
    // about one sample in three missing; element 1 has none
    Fill(response, elements, u, Field{1.0}, [](int s) { return s % 3 != 1 && s / k != 1; });
    std::vector<float> factors;
    // Factors cycle through 0.5, 0.625, 0.75, 0.875 and 1.0, all exact in float, so the reference
    // multiplies by the same values without a rounding difference.
    for (int id = 0; id < n; ++id) factors.push_back(0.5f + 0.125f * float(id % 5));
    for (const bool withFactors : {false, true}) {
        const Outputs<E, D> out = RunOp<E, D>(elements, response, ids, withFactors ? factors : std::vector<float>{});
        EXPECT_TRUE(out.any);
        for (int l = 0; l < 8; ++l) {
            SCOPED_TRACE(testing::Message() << "lane " << l << " factors " << withFactors);
            const Reference<E, D> ref(elements[size_t(ids[l])], ids[l], response,
                                      withFactors ? factors[size_t(ids[l])] : 1.0);
            // The tolerances are relative to the largest entry, since small entries may come from
            // cancellation. The 1e-30 floor keeps them positive for an element without samples,
            // where in effect only exact zeros pass.
            const double scaleR = ref.residual.cwiseAbs().maxCoeff() + 1e-30;
            const double scaleH = ref.hessian.cwiseAbs().maxCoeff() + 1e-30;
            EXPECT_NEAR(out.objective[l], ref.objective, 1e-6 * std::abs(ref.objective) + 1e-12);
            for (int m = 0; m < N; ++m) {
                // With D = 3 the remainder never reaches 3, so this branch is taken only with D =
                // 4.
                if (m % D == 3) {
                    EXPECT_EQ(out.residual[m][l], 0.0f);
                } else {
                    EXPECT_NEAR(out.residual[m][l], ref.residual[m], 2e-6 * scaleR) << m;
                }
                for (int c = 0; c < N; ++c) {
                    const float h = out.hessian[m * N + c][l];
                    if (m % D == 3 || c % D == 3) {
                        EXPECT_EQ(h, 0.0f);
                    } else {
                        EXPECT_NEAR(h, ref.hessian(m, c), 2e-6 * scaleH) << m << ", " << c;
                    }
                }
            }
            // Stricter than the tolerances above: a lane without samples must have an objective of
            // exactly 0 beside lanes that do have some. The second check confirms that the
            // reference found no sample either, as only the floor is left.
            if (ids[l] == 1) {
                EXPECT_EQ(out.objective[l], 0.0);
                EXPECT_EQ(scaleH, 1e-30);
            }
        }
    }
}

// Segments run with four DoFs per node, triangles and faces with three. The last element, used in
// lane 2, is 11, 23 and 19 respectively.
TEST(BatchedBoundaryOp, EveryFamilyAndRuleMatchesAPerElementReference) {
    ExpectOperatorMatchesReference<Segment<1>, 4>(Segments<1>());
    ExpectOperatorMatchesReference<Segment<2>, 4>(Segments<2>());
    ExpectOperatorMatchesReference<Segment<3>, 4>(Segments<3>());
    ExpectOperatorMatchesReference<Triangle<1>, 3>(Triangles<1>());
    ExpectOperatorMatchesReference<Triangle<3>, 3>(Triangles<3>());
    ExpectOperatorMatchesReference<Triangle<6>, 3>(Triangles<6>());
    ExpectOperatorMatchesReference<Triangle<7>, 3>(Triangles<7>());
    ExpectOperatorMatchesReference<Triangle<12>, 3>(Triangles<12>());
    ExpectOperatorMatchesReference<Triangle<16>, 3>(Triangles<16>());
    ExpectOperatorMatchesReference<Face<1>, 3>(Faces<1>());
    ExpectOperatorMatchesReference<Face<3>, 3>(Faces<3>());
    ExpectOperatorMatchesReference<Face<6>, 3>(Faces<6>());
    ExpectOperatorMatchesReference<Face<7>, 3>(Faces<7>());
    ExpectOperatorMatchesReference<Face<12>, 3>(Faces<12>());
    ExpectOperatorMatchesReference<Face<16>, 3>(Faces<16>());
}

// Samples of a smooth potential at the deformed points: the residual is the central difference of
// the objective, the Hessian that of the residual (8 distinct elements, each lane perturbed at once).
// With the swirl the derivative of the residual is not symmetric and the Hessian is its symmetric part.
template <typename E, int D>
void ExpectDerivativesOfThePotential(const std::vector<E>& elements, double swirl) {
    // n3 counts the displacement components that can be varied, N the operator's rows. They differ
    // only with D = 4.
    constexpr int N = E::kNumNodes * D, n3 = 3 * E::kNumNodes;
    // The largest index is 11, the last of the 12 segments, so a shorter element list would be
    // read past its end.
    const Ids ids{0, 2, 4, 6, 8, 9, 10, 11};
    const Displacements<E> u = RandomDisplacements<E>(elements.size(), 5);
    const std::vector<float> factors(elements.size(), 1.25f);
    // Displacements reach the operator only through the response, so it is refilled for every
    // evaluation. All samples stay in contact; if one dropped out between two evaluations, the
    // differences would see a jump.
    const auto evaluate = [&](const Displacements<E>& v) {
        Response response;
        Fill(response, elements, v, Field{swirl}, [](int) { return true; });
        return RunOp<E, D>(elements, response, ids, factors);
    };
    const Outputs<E, D> at = evaluate(u);
    Eigen::Matrix<double, N, 8> gradient = Eigen::Matrix<double, N, 8>::Zero();
    std::vector<Eigen::Matrix<double, N, N>> jacobian(8, Eigen::Matrix<double, N, N>::Zero());
    for (int m = 0; m < n3; ++m) {
        // Maps a displacement component to the operator's row. With D = 4, m = 5 is component 2 of
        // node 1 and gives dof 6; with D = 3 the two numbers agree.
        const int dof = D * (m / 3) + m % 3;
        Displacements<E> p = u, q = u;
        // The objective is in double and allows the smaller step. The residual is in float, whose
        // rounding error is divided by 2 h, so its step is ten times larger.
        const double hObj = 1e-4, hRes = 1e-3;
        // Elements do not share displacements, so moving component m in all of them at once gives
        // an independent difference in each lane from a single pair of evaluations.
        for (auto& v : p) v[m] += hObj;
        for (auto& v : q) v[m] -= hObj;
        const Outputs<E, D> po = evaluate(p), qo = evaluate(q);
        for (int l = 0; l < 8; ++l) gradient(dof, l) = (po.objective[l] - qo.objective[l]) / (2 * hObj);
        // Back to the unperturbed state before the second step size is applied; otherwise both
        // steps would add up.
        p = u;
        q = u;
        for (auto& v : p) v[m] += hRes;
        for (auto& v : q) v[m] -= hRes;
        const Outputs<E, D> pr = evaluate(p), qr = evaluate(q);
        // One perturbed component fills one column, with all residual rows. Columns of a fourth
        // DoF are never visited and stay zero.
        for (int l = 0; l < 8; ++l)
            for (int r = 0; r < N; ++r) jacobian[size_t(l)](r, dof) = (pr.residual[r][l] - qr.residual[r][l]) / (2 * hRes);
    }
    for (int l = 0; l < 8; ++l) {
        SCOPED_TRACE(l);
        Eigen::Matrix<double, N, 1> residual;
        Eigen::Matrix<double, N, N> hessian;
        for (int r = 0; r < N; ++r) {
            residual[r] = at.residual[r][l];
            for (int c = 0; c < N; ++c) hessian(r, c) = at.hessian[r * N + c][l];
        }
        const Eigen::Matrix<double, N, N>& fd = jacobian[size_t(l)];
        const double scaleH = fd.cwiseAbs().maxCoeff();
        // Only without swirl is the force a gradient, so only then is the residual compared with
        // the objective's differences and the Hessian with the unsymmetrized Jacobian.
        if (swirl == 0.0) {
            EXPECT_LE((residual - gradient.col(l)).cwiseAbs().maxCoeff(), 1e-5 * residual.cwiseAbs().maxCoeff());
            EXPECT_LE((hessian - fd).cwiseAbs().maxCoeff(), 2e-3 * scaleH);
        } else {
            const Eigen::Matrix<double, N, N> sym = 0.5 * (fd + fd.transpose());
            EXPECT_LE((hessian - sym).cwiseAbs().maxCoeff(), 2e-3 * scaleH);
            // Makes sure that the case is a real test: if the Jacobian were nearly symmetric, an
            // operator that kept the full J would pass the check above as well.
            EXPECT_GT((fd - fd.transpose()).cwiseAbs().maxCoeff(), 0.05 * scaleH);
        }
        if (D == 4)
            for (int a = 0; a < E::kNumNodes; ++a) {
                EXPECT_EQ(residual[D * a + 3], 0.0);
                EXPECT_EQ(hessian.row(D * a + 3).cwiseAbs().maxCoeff(), 0.0);
                EXPECT_EQ(hessian.col(D * a + 3).cwiseAbs().maxCoeff(), 0.0);
            }
    }
}

// One rule per family is enough here, as the other rules are compared with Reference. The segments
// add the layout with a fourth DoF.
TEST(BatchedBoundaryOp, ResidualAndHessianAreDerivativesOfAPotential) {
    ExpectDerivativesOfThePotential<Face<3>, 3>(Faces<3>(), 0.0);
    ExpectDerivativesOfThePotential<Triangle<7>, 3>(Triangles<7>(), 0.0);
    ExpectDerivativesOfThePotential<Segment<2>, 4>(Segments<2>(), 0.0);
}

// The mend: with friction the exact derivative (the traction work's every block J, which finite
// differences confirm) is not symmetric; the operator keeps its symmetric part.
TEST(BatchedBoundaryOp, UnderFrictionTheHessianIsTheSymmetricPartOfTheDerivative) {
    ExpectDerivativesOfThePotential<Face<3>, 3>(Faces<3>(), 1.0);
    ExpectDerivativesOfThePotential<Triangle<6>, 3>(Triangles<6>(), 1.0);
    ExpectDerivativesOfThePotential<Segment<3>, 4>(Segments<3>(), 1.0);
}

// No sample in the batch: false and nothing written, whichever outputs are requested; a sample
// with factor 0 adds nothing but still makes the result true.
TEST(BatchedBoundaryOp, WithoutSamplesNothingIsWrittenAndTheResultIsFalse) {
    const auto& elements = Faces<3>();
    const Displacements<Face<3>> u = RandomDisplacements<Face<3>>(elements.size(), 2);
    // With three points per face, s / 3 is the element index, so only samples 57 to 59 are filled.
    // The batch of elements 0 to 7 below contains none of them.
    Response response;
    // only element 19 has samples
    Fill(response, elements, u, Field{}, [](int s) { return s / 3 == 19; });
    const auto op = MakeBatchedBoundaryOp<Face<3>, 3, 8>(Span<const Face<3>>(elements.data(), elements.size()),
                                                         response, {});
    const Ids ids{0, 1, 2, 3, 4, 5, 6, 7};
    // Bits 0, 1 and 2 request objective, residual and Hessian; mask 5, for example, passes the
    // objective and the Hessian and a null residual.
    for (int mask = 0; mask < 8; ++mask) {
        // Entries get different starting values, such as 5 in residual[5] and -5 in hessian[5], so
        // that clearing, adding to or reordering the outputs would be noticed.
        Double objective(7.0);
        details::DofBatch<12> residual;
        details::HessianBatch<12> hessian;
        for (int m = 0; m < 12; ++m) residual[m] = Real(float(m));
        for (int m = 0; m < 144; ++m) hessian[m] = Real(float(-m));
        EXPECT_FALSE(op(ids, {}, mask & 1 ? &objective : nullptr, mask & 2 ? &residual : nullptr,
                        mask & 4 ? &hessian : nullptr, true));
        for (int l = 0; l < 8; ++l) {
            EXPECT_EQ(objective[l], 7.0);
            for (int m = 0; m < 12; ++m) EXPECT_EQ(residual[m][l], float(m));
            for (int m = 0; m < 144; ++m) EXPECT_EQ(hessian[m][l], float(-m));
        }
    }
    std::vector<float> factors(elements.size(), 1.0f);
    // Element 19 keeps its samples but has weight zero, which separates having samples from
    // contributing something.
    factors[19] = 0.0f;
    const auto zero = MakeBatchedBoundaryOp<Face<3>, 3, 8>(Span<const Face<3>>(elements.data(), elements.size()),
                                                           response, Span<const float>(factors.data(), factors.size()));
    // Element 19 is in lane 2; the other lanes have no samples.
    const Ids with19{0, 1, 19, 3, 4, 5, 6, 7};
    Double objective(0.0);
    details::DofBatch<12> residual{};
    details::HessianBatch<12> hessian{};
    EXPECT_TRUE(zero(with19, {}, &objective, &residual, &hessian, false));
    // The result depends on the samples found, not on the outputs requested, so it is true even
    // when all three pointers are null.
    EXPECT_TRUE(zero(with19, {}, nullptr, nullptr, nullptr, false));
    // The outputs started at zero, so any contribution would show. A product with factor 0 may
    // come out as -0.0, which EXPECT_EQ treats as equal to 0.
    for (int l = 0; l < 8; ++l) {
        EXPECT_EQ(objective[l], 0.0);
        for (int m = 0; m < 12; ++m) EXPECT_EQ(residual[m][l], 0.0f);
        for (int m = 0; m < 144; ++m) EXPECT_EQ(hessian[m][l], 0.0f);
    }
}

// The one-point triangle spreads the force with the centroid values in single precision: 1 - u - v
// = 0.3333333 (0.333333284) for node 0, u = v = 0.33333334 for nodes 1 and 2.
TEST(BatchedBoundaryOp, TheOnePointTriangleUsesTheSinglePrecisionCentroidValues) {
    // In units of 2^-25, 1/3 rounds to 11184811. Then 1 - u = 22369621 is a tie between
    // neighbouring floats and rounds to 22369620, and subtracting v leaves 11184809, two units
    // below the others. Hexadecimal literals state these bits exactly.
    constexpr float kNode0 = 0x1.555552p-2f, kOthers = 0x1.555556p-2f;
    EXPECT_EQ(kOthers, 0.33333334f);
    EXPECT_EQ(Triangle<1>::kBasisEvaluated[0][0], kNode0);
    EXPECT_EQ(Triangle<1>::kBasisEvaluated[0][1], kOthers);
    EXPECT_EQ(Triangle<1>::kBasisEvaluated[0][2], kOthers);
    const auto& elements = Triangles<1>();
    Response response;
    response.Reset(int(elements.size()), 1);
    const double energy = 1.0;
    // Only the x component is nonzero, so the residual to look at is in entries 0, 3 and 6, the x
    // rows of the three nodes.
    const NdArray<float, 3> force{3.0f, 0.0f, 0.0f};
    const NdArray<Simd<float, 4>, 3> dforce{};
    for (int s = 0; s < int(elements.size()); ++s) response.AddContactSampleResponse(s, &energy, &force, &dforce);
    const Outputs<Triangle<1>, 3> out = RunOp<Triangle<1>, 3>(elements, response, {0, 1, 2, 3, 4, 5, 6, 7}, {});
    for (int l = 0; l < 8; ++l) {
        // The comparison is exact, so the order of the products matters: weight times basis value
        // first, then force. Another grouping could round differently in the last bit. The empty
        // weights list adds no factor that changes the value.
        const float w = elements[size_t(l)].integrationWeights[0];
        EXPECT_EQ(out.residual[0][l], -(w * kNode0) * 3.0f);
        EXPECT_EQ(out.residual[3][l], -(w * kOthers) * 3.0f);
        EXPECT_EQ(out.residual[6][l], -(w * kOthers) * 3.0f);
    }
}

}  // namespace tavik_boundary_traction_op_test
}  // namespace tavik::deformable
