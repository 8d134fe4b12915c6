// The element assembler beside deal.II on P1 linear elasticity of the same tetrahedral cube grid (1e5 tetrahedra; 1e6
// with --large) with the same element terms from the rest gradients: ours (eight lanes per operation call, sub-tasks
// on the scheduler) against deal.II's WorkStream over a GraphColoring of the elements, copying each element into its
// SparseMatrix<float> and Vector<float>. Both zero their targets in every call and assemble matrix, residual and
// energy; the pattern, our structure and deal.II's colouring are built once, outside the timing. One thread (ours
// without workers, deal.II with its thread limit at 1) and eight. Times are the best of three calls.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dealii_elasticity_assembly.h"
#include "ratio_line.h"
#include "tet_grid_assembly.h"

namespace element_assembly_dealii_bench {

double DealiiSeconds(dealii_elasticity_assembly::Assembly& peer, int threads) {
    dealii_elasticity_assembly::Assembly::SetThreads(threads);
    return tet_grid_assembly::BestSeconds([&] { peer.Assemble(); });
}

void Compare(int n, const char* suffix) {
    const tet_grid_assembly::Grid grid = tet_grid_assembly::MakeGrid(n);
    tet_grid_assembly::Ours ours(grid);
    dealii_elasticity_assembly::Problem problem;
    problem.numNodes = grid.numNodes;
    problem.numTets = static_cast<int>(grid.tets.size());
    static_assert(sizeof(tavik::NdArray<int, 4>) == 4 * sizeof(int), "the tetrahedra are read as one int array");
    problem.tets = grid.tets.data()->data();
    problem.gradients = grid.gradients.data();
    problem.volumes = grid.volumes.data();
    problem.u = ours.u.data();
    problem.lambda = tet_grid_assembly::kLambda;
    problem.mu = tet_grid_assembly::kMu;
    dealii_elasticity_assembly::Assembly peer(problem);
    std::printf("%d tetrahedra, %d nodes; ours %d sub-tasks in %d colours, deal.II %d colours\n", problem.numTets,
                grid.numNodes, ours.structure.subTaskToElem.NumNodes(), ours.structure.colorToSubTask.NumNodes(),
                peer.NumColors());

    // the same terms: energy, residual norm and the matrix's Frobenius norm
    const double energyOurs = ours.Assemble();
    const double energyPeer = peer.Assemble();
    double residualOurs = 0.0, matrixOurs = 0.0;
    for (const float r : ours.residual) residualOurs += double(r) * double(r);
    for (const float v : ours.hessian._v) matrixOurs += double(v) * double(v);
    std::printf("energy ours %.9g, deal.II %.9g; residual norm %.9g, %.9g; matrix norm %.9g, %.9g\n", energyOurs,
                energyPeer, std::sqrt(residualOurs), peer.ResidualNorm(), std::sqrt(matrixOurs),
                peer.MatrixFrobeniusNorm());

    const double peer1 = DealiiSeconds(peer, 1);
    const double peer8 = DealiiSeconds(peer, 8);
    const double ours1 = tet_grid_assembly::OursSeconds(ours, 1);
    const double ours8 = tet_grid_assembly::OursSeconds(ours, 8);
    std::printf("1 thread: ours %.4f s, deal.II %.4f s; 8 threads: ours %.4f s, deal.II %.4f s\n", ours1, peer1, ours8,
                peer8);
    PrintRatio(std::string("element_assembly_vs_dealii_1_thread") + suffix, ours1 / peer1, 0.5);
    PrintRatio(std::string("element_assembly_vs_dealii_8_threads") + suffix, ours8 / peer8, 0.5);
}

}  // namespace element_assembly_dealii_bench

int main(int argc, char** argv) {
    // 6 n^3 tetrahedra: 26 -> 105456, 55 -> 998250
    element_assembly_dealii_bench::Compare(26, "");
    if (argc > 1 && std::strcmp(argv[1], "--large") == 0) element_assembly_dealii_bench::Compare(55, "_1e6");
    return 0;
}
