#pragma once
// A bounding-volume tree over the contact samples of one actor, in the actor's frame. It owns a
// copy of the sample points it was built or last refitted from, so it stays valid when the
// samples' arrays grow or move; a copy rebuilds its own tree.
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
    int NumSamplePoints() const { return static_cast<int>(_points.size()); }
    const BvhTree<Bv>& GetTree() const { return *_tree; }

    // Refits the tree to moved points, as many as it was built over; another count is a failed
    // check and leaves the tree as it was. Each leaf gets the sphere about its points' box centre
    // through the farthest point, each inner node the smaller of its box's sphere and the sphere
    // about that centre around its children's.
    void Refit(Span<const NdArray<float, 3>> points);

    // The leaf size and splitting of every samples' tree.
    static BvhTreeParams TreeParams();

private:
    void Build();

    DynamicArray<NdArray<float, 3>> _points;
    DynamicArray<NdArray<float, 6>> _boxes;  // per node: min then max corner, the refit's scratch
    std::unique_ptr<PointSetBvhObject<Bv>> _object;
    std::unique_ptr<BvhTree<Bv>> _tree;
};

extern template class ContactSamplesBvh<Sphere>;

}  // namespace tavik
