#pragma once
// The immutable geometry actors are made from. The context registers every shape it makes and
// hands it out as a shared pointer to const, so one shape is read by many scenes and threads.
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/utils/no_copy.h>

#include <memory>
#include <optional>

namespace tavik {

class ArticulatedBodyShape;
class TriangularMesh;
struct BlendingDataMap;

// Base of every shape kind; it holds no data.
class Shape {
public:
    virtual ~Shape() {}

    // The local bounding volume; kinds without one set an error and return a zero sphere.
    virtual BoundingVolume GetBoundingVolume(Error& error) const = 0;
    // Enclosed volume in m^3, when the kind has one.
    virtual std::optional<float> GetVolume() const = 0;
    // Centre of the enclosed volume, when the kind has one.
    virtual std::optional<NdArray<float, 3>> GetCentroid() const = 0;
    // The surface triangle mesh; empty for kinds without one.
    virtual const std::shared_ptr<const TriangularMesh>& GetSurfaceMesh() const;
    // Skinning data of the simulation mesh; empty for kinds without one.
    virtual const std::shared_ptr<const SkinningData>& GetMeshSkinning() const;
    // Blending sources of the simulation mesh; empty for kinds without them.
    virtual const std::shared_ptr<const BlendingDataMap>& GetMeshBlending() const;
    // The model record that rebuilds this shape; an empty record when `error` is set on entry.
    virtual ModelData GetModelData(Error& error) const = 0;
};

// An analytic sphere, axis-aligned box, oriented box or plane, for rigid bodies and colliders.
class ImplicitRigidShape : public Shape {
public:
    explicit ImplicitRigidShape(const BoundingVolume& shape) : _shape(shape) {}

    // A copy of the analytic volume; `error` is not consulted.
    BoundingVolume GetBoundingVolume(Error& error) const override;
    // 4/3 pi r^3, the box volume, or +infinity for a plane.
    std::optional<float> GetVolume() const override;
    // The centre, or normal * distance for a plane.
    std::optional<NdArray<float, 3>> GetCentroid() const override;
    // Exactly one of `sphere`, `box` (axis-aligned and oriented boxes) or `plane`.
    ModelData GetModelData(Error& error) const override;

private:
    BoundingVolume _shape;
};

// On an actor entity: the shape it was made from.
struct CShape : NoCopy {
    std::shared_ptr<const Shape> shape;
};

// On an articulated actor entity: the tree of links and joints the scene made for it.
struct CArticulatedBodyShape {
    std::shared_ptr<const ArticulatedBodyShape> shape;
};

namespace shape {

// Registers CShape, then CArticulatedBodyShape, with the scene registry's component registry.
void InitializeOnce(entt::registry& registry);

}  // namespace shape

}  // namespace tavik
