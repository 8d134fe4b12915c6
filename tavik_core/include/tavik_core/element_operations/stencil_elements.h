#pragma once
// The stencil element types of the deformable bodies' own assemblies. They carry no data: the actor keeps its
// per-element values itself, and the assembler reads only the node count.
namespace tavik {

namespace soft {
// The 4 nodes of one tetrahedron, 3 DoFs each.
struct SoftStencilElement {
    static constexpr int kNumNodes = 4;
};
}  // namespace soft

namespace fem {
// A triangle's 3 nodes, then the node across the edge opposite vertex j at slot 3 + j; a missing neighbour repeats the
// element's first node. 3 DoFs each.
struct ShellStencilElement {
    static constexpr int kNumNodes = 6;
};
// Three consecutive rod nodes, 4 DoFs each (position and twist).
struct RodStencilElement {
    static constexpr int kNumNodes = 3;
};
}  // namespace fem

}  // namespace tavik
