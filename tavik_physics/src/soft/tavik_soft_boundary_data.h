#pragma once
// The rows a soft actor's boundary terms are assembled over: per boundary face element the four
// nodes of the tetrahedron that owns it (a tetrahedron with several boundary faces gives one row
// per face, in face order), with their degree-of-freedom map and assembly schedule.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/graph.h>
#include <tavik_core/utils/local_to_global_map.h>

namespace tavik {

struct BoundaryAssemblyData {
    // `nodeGraph` is the node adjacency of the actor's volume structure, which the boundary
    // structure takes over; `fieldsPerNode` DoFs per node (3 for soft actors).
    template <int k>
    BoundaryAssemblyData(Span<const tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>> faces,
                         Span<const NdArray<int, 4>> tetrahedra, const Graph<int, int, DynamicArray>& nodeGraph,
                         int fieldsPerNode)
        : elementNodes(Rows(faces, tetrahedra)),
          local2Global(Map(elementNodes, fieldsPerNode)),
          nodalStructure(GraphFromRangeOfRanges(Span<const NdArray<int, 4>>(elementNodes.data(), elementNodes.size())),
                         nodeGraph) {}

    DynamicArray<NdArray<int, 4>> elementNodes;
    Local2GlobalMap local2Global;
    NodalBasedStructure nodalStructure;

private:
    template <int k>
    static DynamicArray<NdArray<int, 4>> Rows(
        Span<const tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>> faces,
        Span<const NdArray<int, 4>> tetrahedra) {
        DynamicArray<NdArray<int, 4>> rows;
        rows.reserve(faces.size());
        for (const auto& face : faces) rows.emplace_back(tetrahedra[size_t(face.parent->elementIndex)]);
        return rows;
    }
    static Local2GlobalMap Map(const DynamicArray<NdArray<int, 4>>& rows, int fieldsPerNode) {
        Local2GlobalMap map;
        map.InitializeFromElementNodeConnectivity(rows, fieldsPerNode);
        return map;
    }
};

}  // namespace tavik
