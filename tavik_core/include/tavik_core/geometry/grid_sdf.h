#pragma once
// The signed-distance-field collider: distances (negative inside) at the nodes of a dense grid in
// the grid's own frame, and the affine map from that frame to the owner's (scale, rotation or
// mirroring, translation). Built from a closed triangle mesh or from stored data; immutable once
// built and shared read-only.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/scalar_field_inl.h>
#include <tavik_core/utils/simd.h>

#include <memory>

namespace tavik {

class SharpEdgeCells;
class TriangularMesh;
struct ContactDetectionParams;
struct SdfInfo;

// Signed-distance colliders.
class Sdf {
public:
    // Appends every point within params.contactDistance of the surface (inside included), in
    // point order: index, position in the owner's frame, distance and normal. `pose` places the
    // owner in the points' frame; `unitGradients` tells whether the normals have unit length.
    virtual void FindPointContacts(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                                   const ContactDetectionParams& params, DynamicArray<int>& indices,
                                   DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo,
                                   bool& unitGradients) const = 0;
    // The owner-frame box of the negative region, as its Aabb alternative.
    virtual BoundingVolume GetColliderBounds() const = 0;
    virtual ~Sdf() = default;
};

// The two samplers of the contact query: points inside the grid, or anywhere (upper bound).
template <typename T>
struct TrilinearSdfGridInteriorSampler {
    static constexpr GridExtrapolation kRule = GridExtrapolation::Interior;
};
template <typename T>
struct TrilinearSdfGridUpperBoundSampler {
    static constexpr GridExtrapolation kRule = GridExtrapolation::UpperBound;
};

// c0 p.x + c1 p.y + c2 p.z + c3: the affine map stored as four columns
inline NdArray<float, 3> ApplyAffineColumns(const NdArray<Simd<float, 4>, 4>& m, const NdArray<float, 3>& p) {
    using Vec4 = Simd<float, 4>;
    const Vec4 r = ((m[0] * Vec4(p[0]) + m[1] * Vec4(p[1])) + m[2] * Vec4(p[2])) + m[3];
    return {r[0], r[1], r[2]};
}

class GridSdf final : public Sdf {
public:
    // From a triangle mesh: sizes a grid around it and fills it with the mesh's signed distance.
    // On failure `error` holds the message and the object has no grid; with `error` already set
    // nothing happens.
    GridSdf(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Error& error);
    // A finished grid and its grid-to-owner matrix given as four rows: a uniform scale (by
    // absolute value), a rotation or mirror, a translation, and the last row (0, 0, 0, 1).
    GridSdf(const std::shared_ptr<const DenseGrid3D<float>>& grid, const NdArray<Simd<float, 4>, 4>& actorFromGrid);
    // From stored data (validated by the caller), taking over its values.
    static GridSdf Create(GridSdfData&& data);

    void Initialize(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Error& error);
    // The padded box and sample counts a grid of `mesh` under `params` would have, or false with
    // the message of the settings or mesh that cannot make one; the test before any sample is filled.
    // Whether the settings' fields are within their ranges (padding, cell edges, mode), whatever the mesh.
    static bool CheckParams(const GridSdfParams& params, Error& error);
    static bool Layout(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Aabb& box,
                       NdArray<int, 3>& dims, Error& error);
    // Writes the mesh's signed distance into every sample; returns whether the mesh is closed
    // (the signs of an open mesh may be wrong near its rim).
    static bool InitializeBruteForce(const std::shared_ptr<const TriangularMesh>& mesh, DenseGrid3D<float>& grid);
    // Overwrites `out` with the stored form of this field.
    void GetGridSdfData(GridSdfData& out) const;

    BoundingVolume GetColliderBounds() const override;
    void FindPointContacts(Span<const NdArray<float, 3>> points, const TransformRT& pose, const ContactDetectionParams& params,
                           DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo,
                           bool& unitGradients) const override;
    // The query with one sampler; the instances are the two sampler types above.
    template <typename Sampler>
    void FindPointContactsImpl(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                               const ContactDetectionParams& params, DynamicArray<int>& indices,
                               DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo) const;

    const std::shared_ptr<const DenseGrid3D<float>>& GetDistanceGrid() const { return _distanceGrid; }
    // The cells that the sharp-edge reading applies to (grid_sdf_sharp_edges.h), found on the
    // first call from any thread and kept with the grid.
    const SharpEdgeCells& GetSharpEdgeCells() const;

    float distanceScale = 1;                   // grid distances to owner distances
    NdArray<Simd<float, 4>, 3> normalFromGrid;  // columns: grid gradient to owner normal
    NdArray<Simd<float, 4>, 4> gridFromActor;   // columns: three axes, then the translation
    NdArray<Simd<float, 4>, 4> actorFromGrid;
    Aabb colliderBounds{{0, 0, 0}, 1, {0, 0, 0}, 1};  // owner frame; holds every negative point
    bool meshIsClosed = true;  // false only for a field built from an open mesh

private:
    struct SharpEdgeSlot;
    static std::shared_ptr<SharpEdgeSlot> NewSharpEdgeSlot();
    void SetIdentity();

    std::shared_ptr<const DenseGrid3D<float>> _distanceGrid;
    std::shared_ptr<SharpEdgeSlot> _sharpEdges;  // shared by copies, as the grid is
};

}  // namespace tavik
