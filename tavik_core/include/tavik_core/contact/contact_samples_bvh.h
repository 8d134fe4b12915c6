#pragma once
// A bounding-volume tree over the contact samples of one actor, in the actor's frame. It holds a
// copy of the sample points it was built or last refitted from, so it stays valid when the
// samples' arrays grow or move. A copy of a tree as built shares it (every rigid body of one shape
// takes the shape's samples, whose tree never moves), and builds its own at its first refit; a
// copy of a refitted tree builds its own at once.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/bvh_tree.h>

#include <memory>

namespace tavik {

template <typename Bv>
class ContactSamplesBvh {
public:
    // A tree over `points`, which must hold at least one point.
    explicit ContactSamplesBvh(Span<const NdArray<float, 3>> points);
    ContactSamplesBvh(const ContactSamplesBvh& other);
    ContactSamplesBvh(ContactSamplesBvh&&) noexcept = default;
    ContactSamplesBvh& operator=(const ContactSamplesBvh& other);
    ContactSamplesBvh& operator=(ContactSamplesBvh&&) noexcept = default;
    ~ContactSamplesBvh();

    // The number of points the tree is over; detection queries exactly that many.
    int NumSamplePoints() const;
    const BvhTree<Bv>& GetTree() const;

    // Refits the tree to moved points, as many as it was built over; another count is a failed
    // check and leaves the tree as it was. Each leaf gets the sphere about its points' box centre
    // through the farthest point, each inner node the smaller of its box's sphere and the sphere
    // about that centre around its children's.
    void Refit(Span<const NdArray<float, 3>> points);

    // The leaf size and splitting of every samples' tree.
    static BvhTreeParams TreeParams();

private:
    struct Built;  // the points, the object over them and the tree

    // A tree of its own over `points`.
    void Build(Span<const NdArray<float, 3>> points);

    std::shared_ptr<Built> _built;
    DynamicArray<NdArray<float, 6>> _boxes;  // per node: min then max corner, the refit's scratch
};

extern template class ContactSamplesBvh<Sphere>;

}  // namespace tavik
