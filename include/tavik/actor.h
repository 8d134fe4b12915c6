#pragma once
// An actor of a scene as the application holds it: a view of one entity of the scene. The scene
// creates and destroys it; a pointer must not be used after its actor is destroyed.
//
// An operation taking an Error& returns its failure value (zeros, identity, empty, false) and
// changes nothing when the error is already set; otherwise it reports its first failure there.
// Vectors and transforms are in the world frame unless said otherwise.
// Every call but GetHandle, GetContext and GetScene follows its scene's one-thread rule (scene.h,
// "Threads."): from another thread while the scene is held, a setter is refused and a getter
// answers empty ("Actor::<call> of scene \"<name>\" called while ..."); so do the free functions.
#include <tavik/actor_enums.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/articulated_shape_info.h>
#include <tavik/bounding_volumes.h>
#include <tavik/contact_params.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/model_data.h>
#include <tavik/nd_array.h>
#include <tavik/pose_controller_params.h>
#include <tavik/quaternion.h>
#include <tavik/query.h>
#include <tavik/recentering_params.h>
#include <tavik/shape_handle.h>
#include <tavik/soft_material_params.h>
#include <tavik/solver_enums.h>
#include <tavik/span.h>
#include <tavik/state_enums.h>
#include <tavik/transmission_params.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace tavik {

class Constraint;
class Context;
class Scene;

class TAVIK_API Actor {
public:
    // (scene id << 32) | entity; 0 for an actor of no scene.
    virtual ActorHandle GetHandle() const = 0;
    // The owning scene's context.
    virtual Context* GetContext() = 0;
    virtual const Context* GetContext() const = 0;
    // The owning scene; never null.
    virtual Scene* GetScene() = 0;
    virtual const Scene* GetScene() const = 0;
    // The actor's name, possibly empty; valid while the name is unchanged.
    virtual const char* GetName() const = 0;
    // The actor's kind; None for an entity that is no actor (yet).
    virtual ActorType GetType() const = 0;
    // How the actor's last step went; None before the first step and for static actors.
    virtual ConvergenceStatus GetConvergenceStatus() const = 0;
    virtual bool IsStatic() const = 0;
    // The actor's contact parameters; the defaults when it has none.
    virtual ContactParams GetContactParams(Error& error) const = 0;
    // Replaces all contact parameters once they pass validation.
    virtual void SetContactParams(ContactParams const& params, Error& error) = 0;
    // None for an actor that nothing collides with.
    virtual ColliderType GetColliderType() const = 0;
    virtual bool HasRootTransform() const = 0;
    // The pose of the actor's frame; the identity without one.
    virtual TransformRT GetRootTransform() const = 0;
    // Moves the actor's frame (a dynamic body's centre of mass with it) and restarts its step
    // history; refused for links of articulated actors.
    virtual void SetRootTransform(TransformRT const& transform, Error& error) = 0;

    // Centre of mass in the actor's frame.
    virtual NdArray<float, 3> GetCenterOfMass(Error& error) const = 0;
    // Pose of the centre-of-mass frame (dynamic rigid actors).
    virtual TransformRT GetCenterOfMassTransform(Error& error) const = 0;
    // Places the centre-of-mass frame; the actor's frame follows.
    virtual void SetCenterOfMassTransform(TransformRT const& transform, Error& error) = 0;
    // Inertia tensor (xx, xy, xz, yy, yz, zz) about the centre of mass, actor axes; read even when
    // `error` is already set.
    virtual NdArray<float, 6> GetMomentOfInertia(Error& error) const = 0;
    // Linear velocity of the centre of mass and angular velocity; a static actor accepts zeros only.
    virtual void SetVelocity(NdArray<float, 3> const& linear, NdArray<float, 3> const& angular, Error& error) = 0;
    // The velocities at the end of the last step, or as last set.
    virtual NdArray<float, 3> GetLinearVelocity(Error& error) const = 0;
    virtual NdArray<float, 3> GetAngularVelocity(Error& error) const = 0;
    virtual float GetMass(Error& error) const = 0;
    virtual float GetDensity(Error& error) const = 0;
    // Mass and inertia follow the density; the centre of mass stays. A rigid actor's density must
    // be at least 1e-3 kg/m^3, and its mass stay at most 1e14 kg and its moments of inertia at most
    // 1e18 kg m^2 (see RigidActorParams); otherwise nothing changes.
    virtual void SetDensity(float density, Error& error) = 0;
    // Replaces mass, centre of mass (actor frame) and inertia tensor of a dynamic rigid actor; the
    // density becomes mass / volume. A tensor with a principal moment that is not positive, or a
    // density below 1e-3 kg/m^3, is refused; one that only breaks the triangle inequality of the
    // principal moments is taken with a warning. A mass above 1e14 kg or a moment above 1e18 kg m^2
    // is refused as at creation.
    virtual void SetInertiaProperties(float mass, NdArray<float, 3> const& centerOfMass,
                                      NdArray<float, 6> const& momentOfInertia, Error& error) = 0;

    // A handle on the shape the actor was made from; "Actor has no shape." without one.
    virtual ShapeHandle GetShape(Error& error) const = 0;
    // The contact layer's name; empty without one.
    virtual std::string_view GetContactLayer() const = 0;
    // Moves the actor to layer `name`, adding the name to the scene's layers; "" is no layer.
    virtual void SetContactLayer(std::string_view name) = 0;
    // Number of degrees of freedom; 0 for a static actor.
    virtual int32_t GetNumDofs() const = 0;
    // The degrees of freedom at `dofIndices` (all of them when empty) into `out`, of the same size;
    // a rigid body gives its centre-of-mass translation, then its rotation vector.
    virtual void GetDofPositions(Span<const int32_t> dofIndices, Span<float> out, Error& error) const = 0;
    // Calls `callback` (node index, position) on the calling thread, in node order, for each node
    // of the last node-position query result that lies in `region` (boundary included); with
    // `surfaceNodesOnly`, the surface nodes numbered as in the actor's mesh. `callback` must not
    // be empty and `region` must be finite (each refused with the error, and nothing is called).
    virtual void ForEachNodeInside(Aabb const& region, bool surfaceNodesOnly,
                                   std::function<void(int32_t, NdArray<float, 3>)> const& callback,
                                   Error& error) const = 0;
    virtual void ForEachNodeInside(Obb const& region, bool surfaceNodesOnly,
                                   std::function<void(int32_t, NdArray<float, 3>)> const& callback,
                                   Error& error) const = 0;
    virtual void ForEachNodeInside(Sphere const& region, bool surfaceNodesOnly,
                                   std::function<void(int32_t, NdArray<float, 3>)> const& callback,
                                   Error& error) const = 0;
    // The signed distance (negative inside) from each world point to the actor's collider, into
    // `outDistances` of the same length. A point with a coordinate that is not finite (in the
    // world or in the actor's frame) is refused with its index and value, and nothing is written.
    virtual void ComputePointDistances(Span<const NdArray<float, 3>> points, Span<float> outDistances,
                                       Error& error) const = 0;
    // Bounds of the actor's bounding volume in its own frame; both corners at the origin on failure.
    virtual Aabb GetLocalAabb(Error& error) const = 0;
    // Bounds of that volume placed by GetRootTransform.
    virtual Aabb GetWorldAabb(Error& error) const = 0;

    // The degrees of freedom fixed by boundary conditions and their values, parallel; empty when
    // none was added. Views valid until the conditions change.
    virtual Span<const int32_t> GetBoundaryConditionDofs() const = 0;
    virtual Span<const float> GetBoundaryConditionValues() const = 0;
    // Fixes degrees of freedom to world values from the next step on: soft and shell actors take
    // whole nodes (3n, 3n+1, 3n+2), rods whole nodes or zero twists (4 DOFs a node), rigid actors
    // sorted DOFs (translation, rotation vector) with the rotation all or none; every value finite
    // (a NaN or infinity is refused naming its DoF or node). Refused input adds nothing. The
    // permanent form survives ClearBoundaryConditions.
    virtual void AddBoundaryConditionDofsWorld(Span<const int32_t> dofs, Span<const float> values, Error& error) = 0;
    virtual void AddPermanentBoundaryConditionDofsWorld(Span<const int32_t> dofs, Span<const float> values,
                                                        Error& error) = 0;
    // Soft and shell actors: fixes each node at three world coordinates of `positions`.
    virtual void AddBoundaryConditionNodesWorld(Span<const int32_t> nodes, Span<const float> positions,
                                                Error& error) = 0;
    virtual void AddPermanentBoundaryConditionNodesWorld(Span<const int32_t> nodes, Span<const float> positions,
                                                         Error& error) = 0;
    // Soft and shell actors: fixes the constrained nodes of the mesh shape where they are now.
    virtual void AddBoundaryConditionsOnConstrainedNodes(Error& error) = 0;
    virtual void AddPermanentBoundaryConditionsOnConstrainedNodes(Error& error) = 0;
    // Drops every boundary condition but the permanent ones.
    virtual void ClearBoundaryConditions() = 0;

    // Constant generalized forces on distinct degrees of freedom, acting from the next step until
    // replaced or cleared; two empty spans clear them.
    virtual void SetExternalForcesOnDofs(Span<const int32_t> dofs, Span<const float> forces, Error& error) = 0;
    virtual void ClearExternalForces() = 0;
    // The stored forces scattered over `outForces`, which holds GetNumDofs() entries.
    virtual void GetExternalForcesOnDofs(Span<float> outForces, Error& error) const = 0;
    // The results of the actor's registered queries, filled by the steps after the registration;
    // before that "If you registered the query, then the results should be available after the
    // next simulation step." and an empty or zero result. Views valid until the next step.
    virtual Span<const QueryContactPoint> GetContactPoints(Error& error) const = 0;
    virtual Span<const NodeContactForce> GetNodeContactForces(Error& error) const = 0;
    // N: the sum of the contact forces of every other actor on this one (world frame).
    virtual NdArray<float, 3> GetContactForceWorld(Error& error) const = 0;
    // N m: the sum of their torques; rigid actors only.
    virtual NdArray<float, 3> GetContactTorqueWorld(Error& error) const = 0;
    // N: the contact force of `other` (not null) on this actor; zero when they do not touch.
    virtual NdArray<float, 3> GetContactForceFromActorWorld(Actor const* other, Error& error) const = 0;
    virtual SdfDistancesResult GetSdfDistances(Error& error) const = 0;
    // Registers a query whose results the steps fill from the next one on; 0 with the reason
    // when the actor does not support it (the handle's serial is used up all the same).
    virtual QueryHandle RegisterQuery(QueryType type, Error& error) = 0;
    // The same, computing the result at once where the query can.
    virtual QueryHandle RegisterQueryComputeImmediately(QueryType type, Error& error) = 0;
    // Releases a registered query; a handle the actor does not hold is ignored.
    virtual void CancelQuery(QueryHandle handle) = 0;
    virtual bool IsQuerySupported(QueryType type) const = 0;
    // Deformable state (soft and shell actors), in the actor's local frame.
    // The elastic energy of the current displacements above that of the rest configuration;
    // needs the ElasticEnergy query and one step after its registration.
    virtual float GetElasticEnergy(Error& error) const = 0;
    // The current displacements, 3 floats per node; valid until the next step or setter.
    virtual Span<const float> GetDisplacements(Error& error) const = 0;
    // Replaces the current displacements (as many finite values as GetDisplacements gives). Here
    // and in SetNodePositionsLocal, positions that would leave a tetrahedron flat (|6 V| not above
    // 1e-6 times the cube of its longest edge), or a triangle without area, are refused naming the
    // first such element; inverted tetrahedra are taken (every soft material is defined for them).
    virtual void SetDisplacements(Span<const float> displacements, Error& error) = 0;
    // The soft material as last set; soft actors only.
    virtual SoftMaterialParams GetSoftMaterialParams(Error& error) const = 0;
    // Replaces the whole (validated) material, uniform again; the masses follow the density.
    virtual void SetSoftMaterialParams(SoftMaterialParams const& params, Error& error) = 0;
    // Back to rest: zero displacements, then zero velocities.
    virtual void Reset(Error& error) = 0;
    // Node positions (rest plus displacement) and node velocities, 3 finite floats per node.
    virtual void SetNodePositionsLocal(Span<const float> positions, Error& error) = 0;
    virtual void SetNodeVelocitiesLocal(Span<const float> velocities, Error& error) = 0;
    // The result of the ElementsDeformationGradient query: 9 floats per element, row-major.
    virtual Span<const float> GetElementsDeformationGradient(Error& error) const = 0;
    // When the actor's frame follows its body; every field false or 0 for an actor without the
    // setting (only soft actors have it).
    virtual RecenteringParams GetRecenteringParams() const = 0;
    // Overwrites all three fields as given; both epsilons must be finite and not negative.
    virtual void SetRecenteringParams(RecenteringParams const& params, Error& error) = 0;

    // Meshes as views into the actor's shared meshes, valid while the actor lives. The simulation
    // mesh: tetrahedra or triangles of soft and shell actors (with the shape's skinning), the
    // surface of rigid and static actors, empty for others. Its node order is the one every
    // node-based operation uses.
    virtual MeshDataView GetMesh() const = 0;
    // The surface mesh, without skinning; empty when the actor has none.
    virtual MeshDataView GetSurfaceMesh() const = 0;
    // The visual mesh; its skinning is the embedding when that is a linear one.
    virtual MeshDataView GetVisualMesh() const = 0;
    // Results of the node queries, 3 floats per node as the query stores them; they need the
    // query (RegisterQuery with QueryType::NodePositions and so on) and one step after its
    // registration, and stay valid until the next step or until the query is cancelled. Positions
    // and normals are in the actor's own frame, which for a soft actor with recentering on (the
    // default of Scene::CreateSoftActor) follows the body from step to step: the world position
    // is R p + t with R the rotation and t the translation of GetRootTransform() read after the
    // same step (normals turn by R alone). experimental::CreateSoftActor with
    // ExperimentalSoftActorParams::useRecentering false, or SetRecenteringParams with
    // useRecentering false, keeps the frame where it was created.
    virtual Span<const float> GetNodePositions(Error& error) const = 0;
    virtual Span<const float> GetSurfaceNodePositions(Error& error) const = 0;
    virtual Span<const float> GetSurfaceNodeNormals(Error& error) const = 0;
    virtual Span<const float> GetVisualNodePositions(Error& error) const = 0;
    virtual Span<const float> GetVisualNodeNormals(Error& error) const = 0;

    // The application's pointer for the actor, never dereferenced; null until set.
    virtual void SetUserData(void* data) = 0;
    virtual void* GetUserData() const = 0;

    // Articulated actors: structure and joint parameters. Poses cross this interface in the DoF
    // layout, one value per degree of freedom, with rotation vectors for free and spherical joints.
    // The link actors, in link order ("Not an articulated actor." for other kinds).
    virtual Span<const ActorHandle> GetNestedLinkActors(Error& error) const = 0;
    // The soft actors a skin nests in the actor; empty without a skin.
    virtual Span<const ActorHandle> GetNestedSoftActors(Error& error) const = 0;
    // The tables of the actor's articulated shape; all empty on failure.
    virtual ArticulatedShapeInfo GetArticulatedShapeInfo(Error& error) const = 0;
    // The joint-limit constraints the scene made for the actor; owned by the actor.
    virtual Span<Constraint* const> GetArticulatedJointLimitConstraints(Error& error) const = 0;
    // One entry per joint.
    virtual Span<const ArticulatedJointFrictionParams> GetArticulatedJointFrictionParams(Error& error) const = 0;
    // Replaces all entries (one per joint) once every one is valid.
    virtual void SetArticulatedJointFrictionParams(Span<const ArticulatedJointFrictionParams> params,
                                                   Error& error) = 0;
    virtual Span<const float> GetArticulatedJointInertiaParams(Error& error) const = 0;
    virtual void SetArticulatedJointInertiaParams(Span<const float> inertias, Error& error) = 0;
    // (lower, upper) per DoF from the limit constraints; infinite where a DoF has none.
    virtual void GetArticulatedJointLimits(Span<NdArray<float, 2>> outLimits, Error& error) const = 0;

    // Articulated poses and velocities.
    // Every DoF value of the current state into `outPose` (GetNumDofs() values).
    virtual void GetArticulatedPose(Span<float> outPose, Error& error) const = 0;
    // Each link's own frame (not its centre-of-mass frame), one per link.
    virtual void GetLinkTransforms(Span<TransformRT> out, Error& error) const = 0;
    // One value per DoF; entries of Hard joints are left as given.
    virtual void GetArticulatedJointVelocities(Span<float> out, Error& error) const = 0;
    // Places the links at the given frames (one per link, all finite) and takes the pose they give;
    // a pose controller's targets follow.
    virtual void SetArticulatedPoseFromLinks(Span<const TransformRT> linkTransforms, Error& error) = 0;
    // The pose in the DoF layout; a pose controller's targets follow. A revolute angle is not taken
    // modulo 2 pi: angles (and rotation-vector components) beyond 4e6 rad, where single precision no
    // longer resolves a quarter radian, and displacements beyond 1e5 m are refused naming the DoF; so
    // are the target poses below.
    virtual void SetArticulatedPoseFromJoints(Span<const float> pose, Error& error) = 0;
    // One finite value per DoF; a pose controller's target velocity follows. Speeds beyond 3e8 m/s or
    // 1e6 rad/s are refused naming the DoF, as for the target velocity below.
    virtual void SetArticulatedJointVelocities(Span<const float> velocities, Error& error) = 0;
    // outPose = pose moved by the DoF-space delta (rotations turned on the left); changes nothing.
    virtual void AddArticulatedPoseLieDelta(Span<const float> pose, Span<const float> deltaDofs, Span<float> outPose,
                                            Error& error) const = 0;
    // The DoF-space delta that carries poseA to poseB.
    virtual void ComputeArticulatedPoseLieDelta(Span<const float> poseA, Span<const float> poseB,
                                                Span<float> outDelta, Error& error) const = 0;
    // Per joint, the linear and angular distance between two poses.
    virtual void ComputeArticulatedPoseDistance(Span<const float> poseA, Span<const float> poseB,
                                                Span<float> outLinear, Span<float> outAngular,
                                                Error& error) const = 0;

    // The pose controller: scene constraints pulling links and joints towards a target.
    virtual bool HasPoseController(Error& error) const = 0;
    // Adds a controller whose target is the current state ("Controller already exists." for a second).
    virtual void AddPoseController(PoseControllerParams const& params, Error& error) = 0;
    // Destroys the controller's constraints and drops its targets.
    virtual void RemovePoseController(Error& error) = 0;
    // New targets (link frames one per link, or a pose in the DoF layout), all finite. The Set forms
    // keep the target velocity, the Reset forms zero it. The damping acts on the rate of the error,
    // and the target's move from the last step's counts as its rate over the next step: a target set
    // a distance d away kicks the joint with an impulse of damping times d (an arm of stiffness 200
    // and damping 10 set 0.8 rad away turned at 34 rad/s where 9.5 without the kick). A Reset form,
    // or a Set followed by SetArticulatedTargetVelocity, takes the new target at rest.
    virtual void SetArticulatedTargetLinkTransforms(Span<const TransformRT> linkTransforms, Error& error) = 0;
    virtual void SetArticulatedTargetPose(Span<const float> pose, Error& error) = 0;
    virtual void ResetArticulatedTargetLinkTransforms(Span<const TransformRT> linkTransforms, Error& error) = 0;
    virtual void ResetArticulatedTargetPose(Span<const float> pose, Error& error) = 0;
    // The target moves at these joint velocities (one per DoF) over the next step.
    virtual void SetArticulatedTargetVelocity(Span<const float> velocities, Error& error) = 0;
    virtual Span<const PoseConstraintInfo> GetPoseControllerConstraints(Error& error) const = 0;
    // The gains into lists the caller sized to one entry per link.
    virtual void GetPoseControllerParams(PoseControllerParams& out, Error& error) const = 0;
    // New gains; nothing changes when any applied entry is refused.
    virtual void SetPoseControllerParams(PoseControllerParams const& params, Error& error) = 0;
    // The target in the DoF layout (GetNumDofs() values).
    virtual void GetArticulatedTargetPose(Span<float> outPose, Error& error) const = 0;
    // The target link frames, one per link.
    virtual void GetArticulatedTargetLinkTransforms(Span<TransformRT> out, Error& error) const = 0;
    // The controller's force of the last step on each DoF; needs QueryType::ArticulatedControllerForce.
    // Valid until the next call or step.
    virtual Span<const float> GetPoseControllerForce(Error& error) = 0;

    // Links and nested soft actors of articulated actors.
    virtual bool IsNestedLinkActor() const = 0;
    virtual bool IsNestedSoftActor() const = 0;
    // The articulated actor a link or nested soft actor belongs to.
    virtual ActorHandle GetArticulatedActor(Error& error) const = 0;
    // A link's rows of its actor's articulated Jacobian: 6 rows (linear, then angular) of GetNumDofs()
    // of the actor, row-major.
    virtual Span<const float> GetArticulatedLinkJacobian(Error& error) const = 0;

    // Frees the object only: the entity and its components belong to the scene.
    virtual ~Actor() = default;
};

namespace experimental {

// Switches the Newton-Euler form of the inertia terms of a rigid or articulated actor; refused
// for other kinds. Under it a free rigid body keeps its angular momentum and its energy never
// rises: a tumbling box at dt 0.01 s keeps its momentum within 0.02% and loses 2% of its energy
// in a second, where the default form loses both as backward Euler does (docs/limits.md). Its
// angular velocity is the stage's turn read as sin(theta) / h, so a torque's spin-up follows
// sin(omega h) = tau t h / I, not omega = tau t / I: a wheel spun up by a constant joint torque at
// dt 0.01 s runs 4.7% fast where the torque alone would have it turn 0.5 rad a step, 16% at 0.8,
// 44% at 0.99 (at 1/60 s its steps stop converging from about 0.6; at 1 ms it is within 0.1% at
// 100 rad/s), every step Converged.
// Keep a driven spin under about 0.3 rad a step (1.5% fast). The default form caps such a spin-up
// where its loss of about (omega h)^2 a step meets the torque: (tau / (I h))^(1/3).
TAVIK_API void EnableNewtonEulerInertia(Actor* actor, bool enable, Error& error);
// Whether the actor's inertia terms take the Newton-Euler form; false with the error for an
// actor that is neither rigid nor articulated.
TAVIK_API bool IsNewtonEulerInertiaEnabled(Actor const* actor, Error& error);

// The material of tetrahedron `element` of a soft actor ("Element index should be greater than or
// equal to zero and smaller than the number of elements." outside the mesh).
TAVIK_API SoftMaterialParams GetSoftMaterialParamsField(Actor const* actor, int32_t element, Error& error);
// Sets the material of one tetrahedron (same type and strategies as the actor's); the actor's
// material becomes per-element.
TAVIK_API void SetSoftMaterialParamsField(Actor* actor, SoftMaterialParams const& params, int32_t element,
                                          Error& error);

// Transmissions of an articulated actor, addressed by their index in the order they were added
// (none is removed). Each refuses a null actor ("Invalid actor"), an actor of another kind and bad
// parameters with a message, and then changes nothing and returns its failure value (-1, 0).

// A weighted sum of single-DoF joint coordinates; its index.
TAVIK_API int AddLinearTransmission(Actor* actor, LinearTransmissionParams const& params, Error& error);
// A path through points on the links (each next to another point) and pulley terms on single-DoF
// joints, measured from its length with every DoF at zero; its index.
TAVIK_API int AddSpatialTendon(Actor* actor, SpatialTendonParams const& params, Error& error);
// Attaching replaces the transmission's actuator; its state starts at the record's first field.
TAVIK_API void AttachDisplacementControlActuator(Actor* actor, int transmission,
                                                 DisplacementControlActuatorParams const& params, Error& error);
TAVIK_API void AttachForceControlActuator(Actor* actor, int transmission, ForceControlActuatorParams const& params,
                                          Error& error);
TAVIK_API void AttachMcKibbenActuator(Actor* actor, int transmission, McKibbenActuatorParams const& params,
                                      Error& error);
// The actuator's state variables (one for every kind: target, force or pressure).
TAVIK_API void SetTransmissionActuatorStateVariables(Actor* actor, int transmission, Span<const float> values,
                                                     Error& error);
TAVIK_API void GetTransmissionActuatorStateVariables(Actor const* actor, int transmission, Span<float> out,
                                                     Error& error);
TAVIK_API int GetNumTransmissionActuatorStateVariables(Actor const* actor, int transmission, Error& error);
// The displacement at the actor's current pose, and its gradient by the GetNumDofs() DoFs as of
// the last step.
TAVIK_API float GetTransmissionDisplacement(Actor const* actor, int transmission, Error& error);
TAVIK_API void GetTransmissionDisplacementJacobian(Actor const* actor, int transmission, Span<float> out,
                                                   Error& error);

// What one control of SetArticulatedForceAndTargetPose drives, and how many target values it takes.
enum class ControlType : int32_t {
    DofPosition = 0,   // a DoF's target (1 value, DoF layout)
    LinkPosition = 1,  // a link's target translation (3 values, world)
    LinkRotation = 2,  // a link's target rotation as a rotation vector (3 values, world)
    DofForce = 3,      // an external generalized force on a DoF (1 value)
    Count = 4,         // refused, as is any value outside 0..3
};

// Drives an articulated actor by one list of controls, each on the DoF or link of its index: the
// targets become one new pose-controller target (uncontrolled DoFs keep their current value), the
// forces replace the actor's external forces. The whole list is checked before anything changes.
TAVIK_API void SetArticulatedForceAndTargetPose(Actor* actor, Span<const float> targets,
                                                Span<const ControlType> controlTypes,
                                                Span<const int> dofOrLinkIndices, Error& error);

// Fixes, from the next step on, every node of a soft or shell actor's shape mesh for which
// `predicate` (node index, rest position placed by the actor's root transform) is true, at that
// position. An empty predicate is refused; so is a shape without a mesh ("Cannot constrain nodes:
// actor reference shape has no mesh.") and any actor kind that takes no node conditions.
TAVIK_API void ConstrainNodesByPosition(Actor* actor,
                                        std::function<bool(int32_t, NdArray<float, 3>)> const& predicate,
                                        Error& error);
// N: the sum over every pair (actor, other) of the magnitude of GetContactForceFromActorWorld; 0
// with the error for a null actor or a failed query.
TAVIK_API float GetContactForceWorldBatch(Span<const Actor* const> actors, Span<const Actor* const> others,
                                          Error& error);

// Terms of an articulated body's equations of motion in its joint coordinates, M(q) q'' + c(q, q') =
// f(q) + forces, computed on a private copy of the body in a scene of its own: the application's
// scene is never touched and later changes to its actor are not seen. The copy keeps the body's
// links, joints and joint inertia but no joint damping, friction, limits, controller or contact.
class TAVIK_API NewtonEulerTerms {
public:
    // With n = GetNumDofs() of the body and L links: jointPositions and jointVelocities n values (the
    // DoF layout, rotation vectors for 3-axis joints; velocities of those are angular velocities in
    // the joint's fixed frame), massMatrix n x n (row-major), coriolis n (the velocity-product term
    // c), jacobian 6 L n (per link the linear velocity of its centre of mass, then its angular
    // velocity, row-major) or empty to skip it, externalForce n (the generalized gravity force).
    // `dt` (s, positive and within kMinTimeStepSeconds..kMaxTimeStepSeconds of scene.h, as a step
    // of the scene) is the step the terms are assembled with. Any refused input
    // writes none of the outputs.
    virtual void Compute(float dt, Span<const float> jointPositions, Span<const float> jointVelocities,
                         Span<float> massMatrix, Span<float> coriolis, Span<float> jacobian,
                         Span<float> externalForce, Error& error) = 0;
    virtual ~NewtonEulerTerms() = default;
};

// A terms object for an articulated actor of `context`, kept in the context's list until destroyed
// (or the context is); null with "Invalid context", "Actor is null or not an articulated body" or
// the copy's error.
TAVIK_API NewtonEulerTerms* CreateNewtonEulerTerms(Actor* actor, Context* context, Error& error);
// Destroys an object of the context's list with its private scene; others are ignored.
TAVIK_API void DestroyNewtonEulerTerms(NewtonEulerTerms* terms, Context* context, Error& error);
// Whether the context's list holds `terms`.
TAVIK_API bool IsValidNewtonEulerTerms(const NewtonEulerTerms* terms, Context* context, Error& error);

// Settings of an inverse-kinematics solver: the first four and the last two feed the scene's Newton
// solve, the tolerances the test of SolveIK.
struct IKSolverParams {
    int32_t maxIter = 20;                                // at least 1
    VerbosityLevel verbosity = VerbosityLevel::Warning;  // one of the enum's items
    float absTol = 0.01f;                                // finite and not negative, as the next three
    float relTol = 1e-8f;
    float positionTolerance = 0.01f;   // m: largest position error of a reached target
    float rotationTolerance = 0.01f;   // rad: largest rotation error of a reached target
    int32_t lineSearchMaxIter = 10;    // at least 1
    double maxElapsedTimeSeconds = 0;  // s, finite and not negative; 0: no time limit
};

// Poses the rigid and articulated actors of a scene dedicated to it so that chosen points and
// orientations reach their targets. Each target is a soft pivot constraint of the scene; one
// quasi-static step (no gravity, friction, joint friction or joint inertia, one island, an
// infinite time step) finds the equilibrium. The solver owns its scene: destroying the solver
// destroys the scene, which the context refuses to destroy directly meanwhile. Its calls, and
// CreateIKSolver, follow the scene's one-thread rule (scene.h): beside another thread's call of
// the scene they are refused through their Error (SetSolverParams: one warning), SolveIK false.
class TAVIK_API IKSolver {
public:
    // Applies the settings to the scene's Newton solve (with the Armijo line search). Settings with
    // a field outside its range are refused with one warning naming the field, its value and the
    // range, and the settings are left as they were.
    virtual void SetSolverParams(IKSolverParams const& params) = 0;
    virtual IKSolverParams GetSolverParams() const = 0;
    // Pulls the point `localPosition` (actor frame) of `actor` to `targetPosition` (world) with
    // stiffness `weight`, replacing the actor's previous position target; null with "Actor handle
    // is invalid" or "Weight must not be negative". The constraint lives until the target is
    // cleared or the solver destroyed.
    virtual Constraint* CreatePositionTarget(ActorHandle actor, NdArray<float, 3> localPosition,
                                             NdArray<float, 3> targetPosition, float weight, Error& error) = 0;
    // Removes the actor's position target, if any.
    virtual void ClearPositionTarget(ActorHandle actor, Error& error) = 0;
    // The same with rotation vectors (rad).
    virtual Constraint* CreateRotationTarget(ActorHandle actor, NdArray<float, 3> localRotation,
                                             NdArray<float, 3> targetRotation, float weight, Error& error) = 0;
    virtual void ClearRotationTarget(ActorHandle actor, Error& error) = 0;
    // Solves with one infinite step (the scene clock does not move); true when every target is
    // within its tolerance afterwards. Without any target: "We cannot solve an IK problem with no
    // targets".
    virtual bool SolveIK(Error& error) = 0;
    virtual ~IKSolver() = default;
};

// A solver that takes over `scene` of `context`, kept in the context's list until destroyed (or
// the context is); null with "Invalid context.", "Cannot create an IKSolver without a Scene",
// "Scene does not belong to this context.", "Scene already has an IKSolver" or "Cannot create an
// IKSolver with non-articulated or non-rigid actors", and then the scene is left as it was.
TAVIK_API IKSolver* CreateIKSolver(Scene* scene, Context* context, Error& error);
// Destroys a solver of the context's list together with its scene; others are ignored. Refused
// through the error while a call of the scene is under way ("Cannot destroy the IKSolver of scene
// \"<name>\" while it steps (from one of its step callbacks). ...", or "... on another thread. ...").
TAVIK_API void DestroyIKSolver(IKSolver* solver, Context* context, Error& error);
// Whether the context's list holds `solver`.
TAVIK_API bool IsValidIKSolver(const IKSolver* solver, Context* context, Error& error);

}  // namespace experimental

// Gradients of a differentiable loss through the actor operations. Formats: a transform gradient
// has 7 values (translation x, y, z, then quaternion x, y, z, w); a rigid Lie gradient 6
// (translation, then a rotation increment acting on the left, world frame); a rigid
// rotation-vector gradient 6 (translation, then the rotation vector log q); an articulated
// gradient one value per DoF, its Free and Spherical rotations as Lie increments in the joint's
// fixed frame (Lie form) or as the rotation-vector entries of the DoF-layout pose. Every function
// does nothing when the error is set on entry, and writes nothing when it refuses.
namespace diffsim {

// Transform gradient `in` (7) at `transform` to a rigid Lie gradient `out` (6): the rotation part
// is (w g_v + v x g_v - g_w v) / 2 for the quaternion (v, w).
TAVIK_API void ConvertRigidGradientQuaternionToLie(TransformRT const& transform, Span<const float> in,
                                                   Span<float> out, Error& error);
// The pseudo-inverse: rigid Lie gradient `in` (6) to a transform gradient `out` (7).
TAVIK_API void ConvertRigidGradientLieToQuaternion(TransformRT const& transform, Span<const float> in,
                                                   Span<float> out, Error& error);
// In place on 6 values: the rotation part (a row) times Jl(log q).
TAVIK_API void ConvertRigidGradientLieToRotationVector(TransformRT const& transform, Span<float> gradient,
                                                       Error& error);
// In place on an articulated gradient at the DoF-layout `pose`: each rotational triple g (a row)
// becomes g Jl(theta), theta that joint's rotation vector in `pose`.
TAVIK_API void ConvertArticulatedGradientLieToRotationVector(Actor const* actor, Span<const float> pose,
                                                             Span<float> gradient, Error& error);
// Its inverse: each rotational triple g (a row) becomes g Jl(theta)^-1.
TAVIK_API void ConvertArticulatedGradientRotationVectorToLie(Actor const* actor, Span<const float> pose,
                                                             Span<float> gradient, Error& error);

// Backward forms of the getters: each adds the gradient of the loss with respect to what the
// getter returned (gradOutput) to the scene's differentiable accumulators; they never clear. Only
// in a differentiable scene ("The scene is not differentiable" otherwise).
// Rigid actors and links: gradOutput is a transform gradient (7 finite values) of
// GetCenterOfMassTransform or GetRootTransform; a link passes it on to its articulated owner.
TAVIK_API void GetCenterOfMassTransformBackward(Actor* actor, Span<const float> gradOutput, Error& error);
TAVIK_API void GetRootTransformBackward(Actor* actor, Span<const float> gradOutput, Error& error);
// Rigid actors and links with the TotalContactForce query ("No contact query." otherwise):
// gradOutput (3 finite values) is the gradient by GetContactForceWorld, or by
// GetContactForceFromActorWorld with `other`; it is added to the force adjoints of the contacts
// of the last step that make up that force.
TAVIK_API void GetContactForceWorldBackward(Actor* actor, Span<const float> gradOutput, Error& error);
TAVIK_API void GetContactForceFromActorWorldBackward(Actor* actor, Actor const* other, Span<const float> gradOutput,
                                                     Error& error);
// Articulated actors: gradOutput is a rotation-vector gradient (one finite value per DoF) of the
// DoF-layout pose.
TAVIK_API void GetArticulatedPoseBackward(Actor* actor, Span<const float> gradOutput, Error& error);

// Backward forms of the setters: each writes the gradient of the loss with respect to the value
// the setter wrote, read from the accumulators, and changes nothing.
// Standalone rigid actors: a transform gradient (7) of SetCenterOfMassTransform.
TAVIK_API void SetCenterOfMassTransformBackward(Actor const* actor, Span<float> outGradTransform, Error& error);
// Standalone rigid actors: 3 + 3 values for SetVelocity.
TAVIK_API void SetVelocityBackward(Actor const* actor, Span<float> outGradLinearVel, Span<float> outGradAngularVel,
                                   Error& error);
// Articulated and standalone rigid actors: one value per index of distinct, in-range `dofs`
// ("DOF index out of range." writes nothing) for SetExternalForcesOnDofs.
TAVIK_API void SetExternalForcesOnDofsBackward(Actor const* actor, Span<const int32_t> dofs, Span<float> outGrad,
                                               Error& error);
// Articulated actors: rotation-vector gradients (one value per DoF) at the current pose for the
// DoF-layout pose and for the joint velocities.
TAVIK_API void SetArticulatedPoseFromJointsBackward(Actor const* actor, Span<float> outGradPose, Error& error);
TAVIK_API void SetArticulatedJointVelocitiesBackward(Actor const* actor, Span<float> outGradVelocities,
                                                     Error& error);
// Articulated actors with a pose controller ("No pose controller." otherwise): rotation-vector
// gradients at the target pose for SetArticulatedTargetPose and SetArticulatedTargetVelocity; all
// zeros when another call set the target the step used.
TAVIK_API void SetArticulatedTargetPoseBackward(Actor const* actor, Span<float> outGradTargetPose, Error& error);
TAVIK_API void SetArticulatedTargetVelocityBackward(Actor const* actor, Span<float> outGradTargetVelocity,
                                                    Error& error);

}  // namespace diffsim

}  // namespace tavik
