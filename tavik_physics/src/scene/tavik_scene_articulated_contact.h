#pragma once
// What the scene's articulated creators share: the links welded to the world, the skin shape
// lookup and the walk that switches contact off between links that touch by construction.
#include <scene/tavik_scene.h>

#include <tavik/articulated_shape_info.h>
#include <tavik/error.h>
#include <tavik/shape_handle.h>
#include <tavik/span.h>

#include <memory>
#include <vector>

namespace tavik {

class ArticulatedBodyShape;
class ContextImpl;
class Shape;

namespace scene_articulated {

// One node per link and one edge per joint with a parent link, for the contact switch-off walk.
struct ContactNode {
    ActorHandle handle;
    bool hasShape = false;
    std::vector<int> edges;
};
struct ContactEdge {
    int child = 0;
    int parent = 0;
    bool hard = false;
};

// Adds the edge child-parent, Hard or not, to both nodes.
void AddContactEdge(std::vector<ContactNode>& nodes, std::vector<ContactEdge>& edges, int child, int parent, bool hard);

// The links' nodes (shaped where their shape handle is set) and an edge per joint with a parent link.
void LinkContactGraph(const ArticulatedBodyShape& shape, const ArticulatedShapeInfo& info,
                      Span<const ActorHandle> links, Span<const ShapeHandle> linkShapes,
                      std::vector<ContactNode>& nodes, std::vector<ContactEdge>& edges);

// Links welded to the world: a Hard joint on the root frame or on a welded parent. Parents come
// before their children.
std::vector<bool> WeldedLinks(const ArticulatedShapeInfo& info);

// The skin shape of `handle` (null for 0): "Invalid skin shape handle.", "Skin shape must be a
// TetrahedralMeshShape or TriangularMeshShape.", "Skin shape must contain skinning data (per-node
// weights and link indices)."
std::shared_ptr<const Shape> LookUpSkinShape(const ContextImpl& context, const ShapeHandle& handle, Error& error);

// Switches contact off between a shaped link and every shaped link reached from it through
// shapeless links and Hard joints (the walk stops at a shaped link behind a moving joint). A pair
// is switched from either end, so links welded by a Hard joint share their shaped neighbours
// whatever their order; a pair met twice is switched twice, to the same effect. A failing switch
// ends the walk with the error set.
struct ContactWalk {
    SceneImpl& scene;
    const std::vector<ContactNode>& nodes;
    const std::vector<ContactEdge>& edges;
    std::vector<bool> flagged;
    std::vector<int> flaggedNow;  // flagged while walking from the current source
    int source;

    void Run(Error& error) {
        if (!error.IsOK()) return;
        for (size_t s = 0; s < nodes.size() && error.IsOK(); ++s) {
            if (!nodes[s].hasShape) continue;
            source = int(s);
            flagged[s] = true;
            flaggedNow.assign(1, source);
            From(source, error);
            for (int f : flaggedNow) flagged[size_t(f)] = false;
        }
    }

    // false when a switch failed
    bool From(int a, Error& error) {
        for (int e : nodes[size_t(a)].edges) {
            const ContactEdge& edge = edges[size_t(e)];
            const int o = edge.child == a ? edge.parent : edge.child;
            if (flagged[size_t(o)]) continue;
            flagged[size_t(o)] = true;
            flaggedNow.push_back(o);
            const ContactNode& other = nodes[size_t(o)];
            if (other.hasShape) {
                const ActorHandle s = nodes[size_t(source)].handle;
                scene.EnableActorContactAsymmetric(s, other.handle, false, IncludeNestedActors::No, error);
                if (error.IsOK() && s != other.handle)
                    scene.EnableActorContactAsymmetric(other.handle, s, false, IncludeNestedActors::No, error);
                if (!error.IsOK()) return false;
            }
            if ((edge.hard || !other.hasShape) && !From(o, error)) return false;
        }
        return true;
    }
};

}  // namespace scene_articulated

}  // namespace tavik
