// The world displacement and Jacobian of a linear reduced-order model beside Eigen on the same
// values, on one thread: a cube of 20^3 cells (48,000 tetrahedra, 9,261 nodes) with 20 modes,
// u = B q + s moved by a rigid frame about a pivot, and the Jacobian's six rigid columns and the
// rotated basis. Eigen forms B q + s as a row-major matrix-vector product and each node's rows
// with fixed-size products.
#include "ratio_line.h"
#include "seconds_per_call.h"
#include "tet_grid_assembly.h"
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/rom/linear_rom.h>
#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/utils/rotation_vector.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace tavik;
using EigenRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Node (i, j, k) lands at index i + (n + 1) * (j + (n + 1) * k), so x runs fastest. The tetrahedra
// from MakeGrid index into this list, so the loop order has to match their numbering. With n = 20,
// node (1, 2, 0) is entry 43, at (0.05, 0.1, 0).
std::vector<NdArray<float, 3>> GridNodes(int n) {
    std::vector<NdArray<float, 3>> x;
    const float h = 1.0f / float(n);
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) x.push_back({h * float(i), h * float(j), h * float(k)});
    return x;
}

// Largest absolute entrywise gap, not relative to the size of the values; 0 when n is 0.
double MaxDifference(const float* a, const float* b, size_t n) {
    double d = 0;
    for (size_t i = 0; i < n; ++i) d = std::max(d, double(std::abs(a[i] - b[i])));
    return d;
}

}  // namespace

int main() {
    const int cells = 20, modes = 20;
    const tet_grid_assembly::Grid grid = tet_grid_assembly::MakeGrid(cells);
    const std::vector<NdArray<float, 3>> nodes = GridNodes(cells);
    const TetrahedralMesh mesh(nodes, grid.tets, nullptr, nullptr);
    // With 9261 nodes and 20 modes the Jacobian is 27783 x 26: six rigid columns first, then one
    // per mode.
    const int n = mesh.GetNumNodes(), rows = 3 * n, cols = modes + 6;

    // The fixed seed repeats the same inputs on every run; B, q and s draw from one stream, so
    // reordering the loops changes them all.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    EigenRows B(rows, modes);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < modes; ++j) B(i, j) = d(rng);
    Eigen::VectorXf q(modes), s(rows);
    for (int j = 0; j < modes; ++j) q(j) = 0.1f * d(rng);
    for (int i = 0; i < rows; ++i) s(i) = 0.01f * d(rng);
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({0.3f, -0.5f, 0.2f});
    T.translation = {0.1f, 0.2f, -0.3f};
    const NdArray<float, 3> pivot = {0.5f, 0.5f, 0.5f};

    // ours
    std::vector<float> u(static_cast<size_t>(rows)), positions(static_cast<size_t>(rows));
    rom::DenseMatrix J;
    // Sized before the timing starts, as Je is below, so neither side is charged for this
    // allocation.
    J.Resize(rows, cols);
    // The views point into Eigen's own storage, so both sides read identical values; B, q and s
    // must not be resized while the views are in use.
    const rom::ConstJacobianView Bv(B.data(), rows, modes, modes);
    const rom::ConstVectorView qv(q.data(), modes), sv(s.data(), rows);
    const rom::VectorView uv(u.data(), rows), xv(positions.data(), rows);
    const double ours = SecondsPerCall(1, [&](int) {
        rom::linear::impl::DisplacementFromBasis({}, Bv, qv, uv);
        rom::AddAffineShiftVector({}, sv, uv);
        rom::rigid_transform::details::TransformDisplacementsAndJacobianImpl(mesh, {}, pivot, T, xv, uv, &Bv, &J, true);
    });

    // Eigen
    const Eigen::Matrix3f R = Eigen::Quaternionf(T.rotation.w, T.rotation.x, T.rotation.y, T.rotation.z).toRotationMatrix();
    const Eigen::Vector3f p(pivot[0], pivot[1], pivot[2]), t(T.translation[0], T.translation[1], T.translation[2]);
    const Eigen::Map<const Eigen::VectorXf> X(mesh.GetCoordinates()[0].data(), rows);
    Eigen::VectorXf e(rows);
    EigenRows Je(rows, cols);
    const double eigen = SecondsPerCall(1, [&](int) {
        // Overwrites e, because the previous call left world displacements in it.
        e.noalias() = B * q;
        e += s;
        for (int k = 0; k < n; ++k) {
            // The rotated arm from the pivot, evaluated into its own vector before e is
            // overwritten; the rotation columns reuse it. An undeformed node at the pivot gives v
            // = 0, so its displacement is just t.
            const Eigen::Vector3f v = R * (X.segment<3>(3 * k) + e.segment<3>(3 * k) - p);
            e.segment<3>(3 * k) = v + p + t - X.segment<3>(3 * k);
            Je.block<3, 3>(3 * k, 0).setIdentity();
            // column j: e_j x v
            Je.block<3, 3>(3 * k, 3) << 0, v.z(), -v.y(), -v.z(), 0, v.x(), v.y(), -v.x(), 0;
            // Mode columns start at 6, after three translations and three rotations.
            Je.block(3 * k, 6, 3, modes).noalias() = R * B.middleRows<3>(3 * k);
        }
    });

    std::printf("linear ROM, %d tetrahedra, %d nodes, %d modes: ours %.3f ms  eigen %.3f ms  max|du| %.1e  max|dJ| %.1e\n",
                mesh.GetNumElements(), n, modes, 1e3 * ours, 1e3 * eigen, MaxDifference(u.data(), e.data(), size_t(rows)),
                MaxDifference(J.data(), Je.data(), size_t(rows) * size_t(cols)));
    // Below 1 means ours took less time than Eigen.
    PrintRatio("rom_linear_displacement_vs_eigen", ours / eigen, 1.0);
    return 0;
}
