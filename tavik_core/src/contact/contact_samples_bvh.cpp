#include <tavik_core/contact/contact_samples_bvh.h>

#include <tavik_core/utils/debug_inl.h>

#include <algorithm>

namespace tavik {

template <typename Bv>
ContactSamplesBvh<Bv>::ContactSamplesBvh(Span<const NdArray<float, 3>> points) {
    _points.resize(points.size());
    std::copy(points.begin(), points.end(), _points.begin());
    Build();
}

template <typename Bv>
ContactSamplesBvh<Bv>::ContactSamplesBvh(const ContactSamplesBvh& other) : _points(other._points) {
    Build();
}

template <typename Bv>
ContactSamplesBvh<Bv>& ContactSamplesBvh<Bv>::operator=(const ContactSamplesBvh& other) {
    if (this != &other) {
        _points = other._points;
        Build();
    }
    return *this;
}

template <typename Bv>
ContactSamplesBvh<Bv>::~ContactSamplesBvh() = default;

template <typename Bv>
BvhTreeParams ContactSamplesBvh<Bv>::TreeParams() {
    BvhTreeParams params;
    params.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_Mean;
    params.maxLeafSize = 4;
    return params;
}

template <typename Bv>
void ContactSamplesBvh<Bv>::Build() {
    _tree.reset();
    _object = std::make_unique<PointSetBvhObject<Bv>>(Span<const NdArray<float, 3>>(_points.data(), _points.size()));
    TAVIK_ASSERT(!_points.empty(), "A contact samples' tree needs at least one sample.");
    if (!_points.empty()) _tree = std::make_unique<BvhTree<Bv>>(_object.get(), TreeParams());
}

template <typename Bv>
void ContactSamplesBvh<Bv>::Refit(Span<const NdArray<float, 3>> points) {
    TAVIK_CHECK(points.size() == _points.size(), "Refitting a contact samples' tree to another number of samples.");
    if (points.size() != _points.size() || _tree == nullptr) return;
    std::copy(points.begin(), points.end(), _points.begin());
    _tree->Refit();
}

template class ContactSamplesBvh<Sphere>;

}  // namespace tavik
