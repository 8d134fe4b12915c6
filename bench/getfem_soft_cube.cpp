/*
 * Builds a finite-element model of an elastic body once, then advances it in implicit time steps.
 * The constructor turns the borrowed arrays into a mesh, finds the held faces, maps problem nodes
 * to dofs and registers the elastic, inertia, gravity and support terms. Step feeds the last
 * displacement and velocity into the model, solves it and keeps the results, which Displacement
 * reads through the node map.
 */
#include "getfem_soft_cube.h"

#include <getfem/getfem_generic_assembly.h>
#include <getfem/getfem_mesh.h>
#include <getfem/getfem_mesh_fem.h>
#include <getfem/getfem_mesh_im.h>
#include <getfem/getfem_model_solvers.h>
#include <getfem/getfem_models.h>
#include <getfem/getfem_nonlinear_elasticity.h>

#include <algorithm>
#include <set>
#include <vector>

namespace getfem_soft_cube {

namespace {
constexpr getfem::size_type kHeldRegion = 1;
}

struct Cube::Impl {
    explicit Impl(const Problem& p) : problem(p), mf(mesh), stressRule(mesh), massRule(mesh) {}

    // Copies the array pointers too, but only the constructor reads through them; Step needs just
    // the tolerance and time step.
    Problem problem;
    // Declared before mf and the two rules, which are constructed on it and refer to it.
    getfem::mesh mesh;
    getfem::mesh_fem mf;
    getfem::mesh_im stressRule;
    getfem::mesh_im massRule;
    getfem::model model;
    std::vector<getfem::size_type> pointOf;  // problem node -> mesh point
    std::vector<getfem::size_type> dofOf;    // problem node -> first of its three dofs
    std::vector<double> u, v;
    int heldNodes = 0;
};

Cube::Cube(const Problem& p) : _impl(std::make_unique<Impl>(p)) {
    Impl& s = *_impl;
    gmm::set_traces_level(0);
    s.pointOf.resize(size_t(p.numNodes));
    for (int i = 0; i < p.numNodes; ++i) {
        bgeot::base_node x(p.nodes[3 * i], p.nodes[3 * i + 1], p.nodes[3 * i + 2]);
        s.pointOf[size_t(i)] = s.mesh.add_point(x);
    }
    const bgeot::pgeometric_trans linear = bgeot::simplex_geotrans(3, 1);
    for (int t = 0; t < p.numTets; ++t) {
        const getfem::size_type ids[4] = {s.pointOf[size_t(p.tets[4 * t])], s.pointOf[size_t(p.tets[4 * t + 1])],
                                          s.pointOf[size_t(p.tets[4 * t + 2])], s.pointOf[size_t(p.tets[4 * t + 3])]};
        s.mesh.add_convex(linear, ids);
    }
    s.mf.set_finite_element(getfem::fem_descriptor("FEM_PK(3,1)"));
    s.mf.set_qdim(3);
    s.stressRule.set_integration_method(getfem::int_method_descriptor("IM_TETRAHEDRON(1)"));
    // P1 gradients are constant in a tetrahedron, so one point suffices for the stress; the mass
    // term multiplies two linear functions and needs degree 2.
    s.massRule.set_integration_method(getfem::int_method_descriptor("IM_TETRAHEDRON(2)"));

    // the boundary faces whose nodes all lie at heldY
    getfem::mesh_region border;
    getfem::outer_faces_of_mesh(s.mesh, border);
    std::set<getfem::size_type> held;
    for (getfem::mr_visitor face(border); !face.finished(); ++face) {
        const auto points = s.mesh.ind_points_of_face_of_convex(face.cv(), face.f());
        bool top = true;
        // An exact comparison: heldY must equal the nodes' y bit for bit.
        for (const getfem::size_type q : points) top = top && s.mesh.points()[q][1] == p.heldY;
        if (!top) continue;
        s.mesh.region(kHeldRegion).add(face.cv(), face.f());
        // The set counts a node shared by several faces once: two triangles with a common edge
        // insert six points but give four nodes.
        held.insert(points.begin(), points.end());
    }
    s.heldNodes = int(held.size());

    // the first of the three dofs at each node, found by its point
    std::vector<int> nodeOfPoint(s.mesh.nb_max_points(), -1);
    for (int i = 0; i < p.numNodes; ++i) nodeOfPoint[s.pointOf[size_t(i)]] = i;
    s.dofOf.assign(size_t(p.numNodes), 0);
    // GetFEM numbers dofs in its own order, three in a row per point, hence the stride.
    for (getfem::size_type d = 0; d < s.mf.nb_dof(); d += 3)
        s.dofOf[size_t(nodeOfPoint[s.mesh.search_point(s.mf.point_of_basic_dof(d))])] = d;

    getfem::model& md = s.model;
    md.add_fem_variable("u", s.mf);
    md.add_fem_data("u0", s.mf);
    md.add_fem_data("v0", s.mf);
    md.add_initialized_fixed_size_data("params", std::vector<double>{p.lambda, p.mu});
    md.add_initialized_scalar_data("rhoOverH2", p.density / (p.timeStep * p.timeStep));
    md.add_initialized_scalar_data("h", p.timeStep);
    md.add_initialized_fixed_size_data("rhoG", std::vector<double>{0, p.density * p.gravityY, 0});
    getfem::add_finite_strain_elasticity_brick(md, s.stressRule, "Compressible_Neo_Hookean_Bonet", "u", "params");
    // Backward Euler inertia, density * (v - v0) / h with v = (u - u0) / h. For h = 0.1, u0 = 0,
    // v0 = 2, u = 0.3 both forms give 10 times the density.
    getfem::add_nonlinear_term(md, s.massRule, "rhoOverH2*(u - u0 - h*v0).Test_u", getfem::size_type(-1), true, true);
    getfem::add_source_term(md, s.massRule, "rhoG.Test_u");
    getfem::add_Dirichlet_condition_with_simplification(md, "u", kHeldRegion);
    s.u.assign(s.mf.nb_dof(), 0.0);
    s.v.assign(s.mf.nb_dof(), 0.0);
}

Cube::~Cube() = default;

int Cube::Step() {
    Impl& s = *_impl;
    // The model's "u" is left alone, so Newton starts from the previous solution.
    gmm::copy(s.u, s.model.set_real_variable("u0"));
    gmm::copy(s.v, s.model.set_real_variable("v0"));
    gmm::iteration iter(s.problem.newtonTolerance, 0, 40);
    getfem::standard_solve(s.model, iter);
    const std::vector<double>& u = s.model.real_variable("u");
    for (size_t i = 0; i < u.size(); ++i) {
        // Must precede the next line, which overwrites the old displacement: 0.02 to 0.05 in h =
        // 0.01 gives 3.
        s.v[i] = (u[i] - s.u[i]) / s.problem.timeStep;
        s.u[i] = u[i];
    }
    return int(iter.get_iteration());
}

void Cube::AssembleTangentAndResidual() { _impl->model.assembly(getfem::model::BUILD_ALL); }

// If dofOf[v] is 12, component 1 is entry 13.
double Cube::Displacement(int v, int c) const { return _impl->u[_impl->dofOf[size_t(v)] + size_t(c)]; }

int Cube::NumHeldNodes() const { return _impl->heldNodes; }

}  // namespace getfem_soft_cube
