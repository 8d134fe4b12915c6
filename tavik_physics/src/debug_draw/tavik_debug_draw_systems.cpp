// The catalogue of built-in draw systems: names, help texts, priorities, the components each
// matches and the membership hooks that keep the query results they draw registered.
#include <debug_draw/tavik_debug_draw_systems.h>

#include <debug_draw/tavik_debug_draw.h>
#include <debug_draw/tavik_debug_draw_callbacks.h>

#include <actor/tavik_query_registry.h>
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_transmission.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <ecs/tavik_ecs_register_component.h>
#include <ecs/tavik_ecs_utils.h>
#include <rigid/tavik_rigid_components.h>
#include <shape/tavik_shape.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_query_components.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/utils/string_utils.h>

namespace tavik {

namespace {

namespace cb = debug_draw_callbacks;

// Used as a template argument, so it selects the component type itself: CBoundingVolume<kCurrent>
// and the same template at another time step are unrelated types to the registry. Changing this
// value changes which entities the systems below match.
constexpr TimeStep kCurrent = TimeStep::Current;

// Fills in only the texts and the priority. The caller still has to set drawLocal or drawWorld and
// any activation hooks before it hands the system to RegisterSystem.
DebugDrawSystem MakeDrawSystem(const char* name, const char* description, float priority = 0) {
    DebugDrawSystem system;
    system.name = name;
    system.description = description;
    // Added to the default that DebugDrawSystem gives itself, not assigned over it, so the numbers
    // passed in this file are offsets: -2 means two below the default, and leaving the argument
    // out keeps the default.
    system.priority += priority;
    return system;
}

// one reference on the components of query `type` per entity drawn
void HoldQuery(entt::registry& registry, entt::entity e, QueryType type, bool active, bool computeImmediately) {
    // Call it with the same type on activation and on deactivation, because active decides between
    // taking a reference and giving it back. Since references are counted, systems can share a
    // query: with Actor Visual Mesh and Actor Visual Normals both on, an entity holds two
    // references on VisualNodePositions, and turning one system off leaves the other's in place.
    query::AddRemoveOrRefComponentsForQuery(registry, e, type, active, computeImmediately);
}

void RegisterDebugDrawSystem_ActorRootTransform(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Root Transform",
                                   "Draw an RGB tri-axis for the XYZ basis vectors of the actor's local coordinate space.");
    // A drawLocal callback emits shapes in the actor's local frame and the collector carries them
    // to the world. A callback that already produces world coordinates belongs in drawWorld,
    // otherwise the root transform would be applied to it a second time.
    s.drawLocal = &cb::DrawRootTransform;
    // The system is moved into the registry of draw systems, so s must be complete by this point
    // and must not be read afterwards. The template arguments are the components an entity needs
    // in order to be drawn.
    draw.RegisterSystem<CRootTransform>(std::move(s));
}

void RegisterDebugDrawSystem_ActorRigidPivotEvalPoint(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Rigid Pivot Eval Point",
                                   "Draw an RGB tri-axis for the point used to evaluate a soft actor's rigid pivot. "
                                   "Usually near the center-of-mass.");
    s.drawLocal = &cb::DrawRigidPivotEvalPoint;
    // Both components are required, so an entity with a mesh but no CRigidTransformEval is left
    // out here and the callback is not asked to cope with it.
    draw.RegisterSystem<CRigidTransformEval, CSimplicialMesh>(std::move(s));
}

void RegisterDebugDrawSystem_ActorRigidBodyInertia(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Rigid Body Inertia",
                                   "Draw a scaled tri-axis representing the actor's principal axes and moments of "
                                   "inertia at the COM.");
    s.drawWorld = &cb::DrawRigidBodyInertia;
    // The callback works in world space, so CRootTransform is part of the match: an entity with
    // inertia but no root transform is not drawn.
    draw.RegisterSystem<CRootTransform, CRigidBodyInertia>(std::move(s));
}

void RegisterDebugDrawSystem_ActorAabbLocal(DebugDrawInternal& draw) {
    // The six bounding-box systems, from this one to the conservative island box, take the offsets
    // -2 to -7. Each therefore has a priority of its own, and their relative order does not depend
    // on the order of registration. Keep the values distinct when adding another box.
    DebugDrawSystem s = MakeDrawSystem("Actor AABB Local", "Draw a wireframe box for the actor's local-space AABB.", -2);
    s.drawLocal = &cb::DrawAabbLocal;
    draw.RegisterSystem<CBoundingVolume<kCurrent>>(std::move(s));
}

void RegisterDebugDrawSystem_ActorAabbWorld(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Actor AABB World (tight fit)", "Draw a wireframe box for the actor's world-space Aabb.", -3);
    s.drawWorld = &cb::DrawAabbWorld;
    draw.RegisterSystem<CRootTransform, CBoundingVolume<kCurrent>>(std::move(s));
}

void RegisterDebugDrawSystem_ActorAabbWorldConservative(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Actor AABB World (conservative)",
        "Draw a wireframe box for the actor's conservative step bounds (used for island culling).", -4);
    // This hook runs for the system as a whole, unlike onEntityActiveChanged, which is given an
    // entity. It fits here because the request is a single flag in the registry's context and not
    // a component on each actor.
    s.drawWorld = &cb::DrawAabbWorldConservative;
    // the step makes the boxes also where no contact would read them
    s.onSystemActiveChanged = [](entt::registry& registry, bool active) {
        // The context object may not exist yet, in which case it is created on the first toggle.
        // If it is already there, only its drawn flag is written, so whatever else it holds
        // survives. The flag follows active in both directions, so switching the system off
        // withdraws the request.
        CStepBoundsUse* use = registry.ctx().find<CStepBoundsUse>();
        (use != nullptr ? *use : registry.ctx().emplace<CStepBoundsUse>()).drawn = active;
    };
    draw.RegisterSystem<CConservativeStepBounds>(std::move(s));
}

void RegisterDebugDrawSystem_CompoundAabbWorld(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Compound AABB World", "Draw a wireframe box for the compound's world-space AABB.", -5);
    s.drawWorld = &cb::DrawCompoundAabbWorld;
    // CGroupMembers is the whole condition, so any entity that has it matches. That includes the
    // articulated actors of the Articulated Target Pose system, which requires the same component
    // among others.
    draw.RegisterSystem<CGroupMembers>(std::move(s));
}

void RegisterDebugDrawSystem_IslandAabbWorld(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Island AABB World (tight fit)", "Draw a wireframe box around the actors within an island.", -6);
    s.drawWorld = &cb::DrawIslandAabbWorld;
    // Matches island entities, not actors: the box is drawn once for each entity that carries the
    // member list. The conservative variant below matches the same entities and differs in its
    // callback and priority.
    draw.RegisterSystem<CIslandMembers>(std::move(s));
}

void RegisterDebugDrawSystem_IslandAabbWorldConservative(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Island AABB World (conservative)",
        "Draw a wireframe box around the conservative step bounds of all actors within an island.", -7);
    s.drawWorld = &cb::DrawIslandAabbWorldConservative;
    draw.RegisterSystem<CIslandMembers>(std::move(s));
}

void RegisterDebugDrawSystem_ActorNodeBCs(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Actor Node BCs", "Draw little boxes for each soft node with a boundary condition.");
    s.drawWorld = &cb::DrawNodeBCs;
    // TagSoftActor narrows the match, so an entity that has CDofPositionsBC without being a soft
    // actor is not drawn.
    draw.RegisterSystem<CDofPositionsBC, TagSoftActor>(std::move(s));
}

void RegisterDebugDrawSystem_MeshEnergy(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Mesh Elastic Energy",
                                   "Draw wireframe triangles for the boundary of the actor's volume mesh.\n"
                                   "Color mesh based on the elastic energy.");
    s.drawLocal = &cb::DrawMeshEnergy;
    // The same lambda serves activation and deactivation, which keeps the two sides paired: each
    // query referenced when the entity starts being drawn is released when it stops. A query added
    // for one direction only would leave the count unbalanced.
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // The two queries differ in the last argument: positions are requested with
        // computeImmediately set, the energy without it.
        HoldQuery(registry, e, QueryType::NodePositions, active, true);
        HoldQuery(registry, e, QueryType::ElasticEnergy, active, false);
    };
    draw.RegisterSystem<CSimplicialMesh>(std::move(s));
}

void RegisterDebugDrawSystem_QuadraturePoints(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Actor Quadrature Points",
        "Draw a little red sphere at each quadrature point and deform according to def gradient");
    s.drawLocal = &cb::DrawQuadraturePoints;
    // Two kinds of request are combined: the deformation gradient goes through the query registry,
    // while the point positions are requested by a component of their own, referenced directly.
    // Both follow active, so both are undone together.
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        HoldQuery(registry, e, QueryType::ElementsDeformationGradient, active, false);
        AddRemoveOrRefComponent<CQueryQuadraturePointsPosition>(registry, e, active);
    };
    // The match is on the current contact samples, not on a mesh component, so an entity without
    // them gets no quadrature points drawn and its hook takes no references.
    draw.RegisterSystem<CContactSamples<kCurrent>>(std::move(s));
}

void RegisterDebugDrawSystem_MeshSurface(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Actor Mesh", "Draw wireframe triangles for the boundary of the actor's volume mesh.");
    s.drawLocal = &cb::DrawMeshSurface;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        HoldQuery(registry, e, QueryType::SurfaceNodePositions, active, true);
    };
    // The exclusion has to be named by each system that honours it. An entity tagged
    // TagExcludedFromDebugDraw disappears from this system, but Actor Visual Mesh and Actor
    // Collider, for example, do not list the tag and still match it.
    draw.RegisterSystem<CSurfaceMesh>(std::move(s), entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_MeshSurfaceLocal(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Actor Mesh (freeze root)",
        "Draw a wireframe mesh for the surface of the actor, but freeze the actor's root\n"
        "transform wherever it is. This lets you see how the actor is moving in\nlocal-space (if at all).");
    // Drawn in world space although it shows a surface mesh: through drawLocal the collector would
    // apply the actor's current root, and the mesh would follow the motion that is meant to be
    // frozen out.
    s.drawWorld = &cb::DrawMeshSurfaceLocal;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // Requested on activation only, so the reference root stays put while the entity remains
        // active. Capturing again during drawing would make the frozen frame move with the actor.
        if (active) cb::CaptureInitialRootTransform(registry, e);
        HoldQuery(registry, e, QueryType::SurfaceNodePositions, active, true);
    };
    draw.RegisterSystem<CSurfaceMesh, CRootTransform, TagSoftActor>(std::move(s));
}

void RegisterDebugDrawSystem_VisualMesh(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Actor Visual Mesh",
        "Draw wireframe triangles for the actor's visual mesh (high res mesh mapped to the simulation mesh).");
    s.drawLocal = &cb::DrawVisualMesh;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // The visual mesh has its own node positions, separate from those of the simulation mesh,
        // hence a query type that the other mesh systems do not use.
        HoldQuery(registry, e, QueryType::VisualNodePositions, active, true);
    };
    draw.RegisterSystem<CVisualMesh>(std::move(s));
}

void RegisterDebugDrawSystem_VisualNormals(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Actor Visual Normals", "Draw a line for the normal of each vertex in the actor's visual mesh.");
    s.drawLocal = &cb::DrawVisualNormals;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // A normal is drawn as a line from its vertex, so the positions are needed as well as the
        // normals. Holding them here makes the system work when Actor Visual Mesh is off.
        HoldQuery(registry, e, QueryType::VisualNodePositions, active, true);
        HoldQuery(registry, e, QueryType::VisualNodeNormals, active, true);
    };
    draw.RegisterSystem<CVisualMesh>(std::move(s));
}

void RegisterDebugDrawSystem_MeshDeformationLocal(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Actor Mesh (freeze pivot)",
        "Draw a wireframe mesh for the surface of the actor, but freeze the actor's\n\"rigid pivot\" wherever it "
        "is. This lets you see how the actor is deforming\nindependent of any global rotation or translation.");
    // As with the frozen root, the output must be in world space, since the frame being held still
    // is not the one the collector would apply.
    s.drawWorld = &cb::DrawMeshDeformationLocal;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // The pivot counterpart of the root capture above, likewise requested on activation only.
        // It is the reason CRigidTransformEval is part of the match below.
        if (active) cb::CaptureInitialPivotTransform(registry, e);
        // Holds the positions of all the mesh's nodes, where the frozen-root system holds those of
        // the surface nodes. This agrees with the match on CSimplicialMesh instead of
        // CSurfaceMesh.
        HoldQuery(registry, e, QueryType::NodePositions, active, true);
    };
    draw.RegisterSystem<CSimplicialMesh, CRootTransform, CRigidTransformEval, TagSoftActor>(std::move(s));
}

void RegisterDebugDrawSystem_MeshInterior(DebugDrawInternal& draw) {
    // The only positive offset in the catalogue, which sets the interior mesh apart from the
    // systems that stay at the default priority.
    DebugDrawSystem s = MakeDrawSystem(
        "Actor Mesh Interior",
        "Draw wireframe triangles for all the elements in the actor's volume mesh, including the interior.", 1);
    s.drawLocal = &cb::DrawMeshInterior;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        HoldQuery(registry, e, QueryType::NodePositions, active, true);
    };
    draw.RegisterSystem<CSimplicialMesh>(std::move(s));
}

void RegisterDebugDrawSystem_NodeNormals(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Node Normals",
                                   "Draw a line for the normal of each boundary node on the actor's volume mesh.");
    s.drawLocal = &cb::DrawNodeNormals;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // Positions and normals are taken for the same set of nodes, those of the surface. Mixing
        // in the whole-mesh NodePositions here would pair normals with a different set of nodes.
        HoldQuery(registry, e, QueryType::SurfaceNodePositions, active, true);
        HoldQuery(registry, e, QueryType::SurfaceNodeNormals, active, true);
    };
    draw.RegisterSystem<CSurfaceMesh>(std::move(s));
}

void RegisterDebugDrawSystem_SdfNormals(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Actor SDF Normals", "Draw lines for the surface normals of an actor's collision SDF (arbitrary sampling).");
    s.drawLocal = &cb::DrawSdfNormals;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // The surface samples are requested by a counted component, not by a QueryType, so this
        // hook bypasses HoldQuery. The pairing rule is the same: the request made with active true
        // is undone with active false.
        AddRemoveOrRefComponent<CQuerySdfSurface>(registry, e, active);
    };
    draw.RegisterSystem<CSdfCollider>(std::move(s));
}

void RegisterDebugDrawSystem_ActiveBoundaryFaces(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Mesh (Active Surface Elements)",
                                   "Draw wireframe triangles for the actor's active boundary faces.");
    s.drawLocal = &cb::DrawActiveBoundaryFaces;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // Holds NodePositions, not SurfaceNodePositions: the match is on the volume mesh, and an
        // entity can have CSimplicialMesh without the CSurfaceMesh that Actor Mesh requires.
        HoldQuery(registry, e, QueryType::NodePositions, active, true);
    };
    draw.RegisterSystem<CSimplicialMesh>(std::move(s), entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_RodPolyline(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Rod Actor Polyline", "Draw deformed polyline centerline for rod actors");
    s.drawLocal = &cb::DrawRodPolyline;
    // No activation hook is set, so no query is held. The current rod pose is itself a required
    // component, and a rod without one is skipped.
    draw.RegisterSystem<CPolylineMesh, TagRodActor, CRodPose<kCurrent>>(std::move(s),
                                                                        entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_RodElementFrameAxes(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Rod Element Frame Axes", "Draw local frame axes for rod elements to visualize twisting state");
    s.drawLocal = &cb::DrawRodElementFrameAxes;
    // Matches exactly the same entities as the polyline system, so the centreline and the frames
    // can be shown together for any rod that has either.
    draw.RegisterSystem<CPolylineMesh, TagRodActor, CRodPose<kCurrent>>(std::move(s),
                                                                        entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_Collider(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Actor Collider", "Draw a wireframe representing the current collider of the actor");
    s.drawLocal = &cb::DrawCollider;
    draw.RegisterSystem<CColliderInfo>(std::move(s));
}

void RegisterDebugDrawSystem_PointCloudCollider(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Point Cloud Collider",
        "Draw spheres at collider sample points of point-cloud colliders, sized by the collider radius");
    s.drawLocal = &cb::DrawPointCloudCollider;
    // All four components must be present. The tag alone does not make an entity drawable: its
    // radius parameters, its discretization and its current displacement are required with it.
    draw.RegisterSystem<TagUsePointCloudContact, CPointCloudColliderParams, CColliderPointCloudDiscretization,
                        CFinalDisplacementRef<kCurrent>>(std::move(s));
}

void RegisterDebugDrawSystem_PotentialColliders(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Potential Colliders", "Draw a purple line between pairs of actors in potential contact");
    s.drawWorld = &cb::DrawPotentialColliders;
    // Requiring TagUseContact keeps actors that take no part in contact from being visited, even
    // though they may well have a root transform and bounds.
    draw.RegisterSystem<CRootTransform, CBoundingVolume<kCurrent>, TagUseContact>(std::move(s));
}

void RegisterDebugDrawSystem_ContactSamples(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Contact Samples", "Draw a little grey box at each potential contact sample");
    s.drawLocal = &cb::DrawContactSamples;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // The samples are already part of the match; what the hook adds is a counted
        // CQueryContactSamples request for as long as the entity is drawn.
        AddRemoveOrRefComponent<CQueryContactSamples>(registry, e, active);
    };
    draw.RegisterSystem<CContactSamples<kCurrent>>(std::move(s));
}

void RegisterDebugDrawSystem_ContactSamplesBsh(DebugDrawInternal& draw) {
    // one system per level; a level of 10 or more would break the two-digit names
    for (int level = 0; level < 10; ++level) {
        // Starts from the default system and leaves its priority alone, which equals calling
        // MakeDrawSystem with offset 0. The name and description are formatted per level and so
        // are not the fixed texts the other systems pass.
        DebugDrawSystem s;
        // The precision pads with a zero: level 3 is named "(level 03)", while the description
        // below says "depth 3". The loop registers levels 0 to 9, so nodes at depth 10 or deeper
        // have no system that shows them.
        s.name = Format("Actor Contact Samples BSH (level %.2d)", level);
        s.description = Format("Draw the contact sample bounding sphere hierarchy at tree depth %d.", level);
        // The callback needs a fourth argument, so it cannot be assigned directly as the others
        // are. The level is captured by value because the lambda outlives the loop iteration; a
        // reference to the loop variable would dangle once the system is drawn.
        s.drawLocal = [level](entt::registry& registry, entt::entity e, DebugDrawCollector& out) {
            cb::DrawContactSamplesBsh(registry, e, out, level);
        };
        draw.RegisterSystem<CContactSamples<kCurrent>>(std::move(s));
    }
}

// the four systems over the active contact points, all fed by the contact-points query
template <void (*Draw)(entt::registry&, entt::entity, DebugDrawCollector&)>
void RegisterActiveContactSystem(DebugDrawInternal& draw, const char* name, const char* description,
                                 bool withSurfacePositions) {
    // The callback arrives as a template argument and the texts as ordinary ones, so a new system
    // over the contact points needs just one call. The match, the exclusion and the query handling
    // below are shared, and a change to them affects all four.
    DebugDrawSystem s = MakeDrawSystem(name, description);
    s.drawWorld = Draw;
    // Decided once, at registration: one of two lambdas without captures is stored, so the flag is
    // not looked at again when entities are activated. Each lambda releases exactly what it took.
    if (withSurfacePositions)
        s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
            HoldQuery(registry, e, QueryType::ContactPoints, active, false);
            HoldQuery(registry, e, QueryType::SurfaceNodePositions, active, false);
        };
    else
        s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
            HoldQuery(registry, e, QueryType::ContactPoints, active, false);
        };
    // An entity that carries CRequiresFarSdfEvaluation is left out even when it has active
    // collisions. Actor SDF Distances matches the same collision component without this exclusion,
    // so it can show entities that these four do not.
    draw.RegisterSystem<CActiveCollisions<ContactType::Async, kCurrent>>(std::move(s),
                                                                          entt::exclude<CRequiresFarSdfEvaluation>);
}

void RegisterDebugDrawSystem_ActiveContactForces(DebugDrawInternal& draw) {
    RegisterActiveContactSystem<&cb::DrawActiveContactForces>(
        draw, "Actor Active Contact Forces",
        "Draw a green line line representing the velocity of each active contact point.", false);
}

void RegisterDebugDrawSystem_ActiveContactNormals(DebugDrawInternal& draw) {
    RegisterActiveContactSystem<&cb::DrawActiveContactNormals>(
        draw, "Actor Active Contact Normals", "Draw a red line for the normal direction of each active contact point.",
        false);
}

// The one caller of the four that passes true, so SurfaceNodePositions is held along with
// ContactPoints while an entity is drawn.
void RegisterDebugDrawSystem_ActiveContactPositions(DebugDrawInternal& draw) {
    RegisterActiveContactSystem<&cb::DrawActiveContactPositions>(
        draw, "Actor Active Contact Positions", "Draw a little sphere at each active contact point", true);
}

void RegisterDebugDrawSystem_ActiveContactVelocities(DebugDrawInternal& draw) {
    RegisterActiveContactSystem<&cb::DrawActiveContactVelocities>(
        draw, "Actor Active Contact Velocities",
        "Draw a green line line representing the velocity of each active contact point.", false);
}

void RegisterDebugDrawSystem_NodeContactForces(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Node Contact Forces",
                                   "Draw a magenta line representing the contact force on each surface node.");
    s.drawWorld = &cb::DrawNodeContactForces;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // Rod actors take no references here, and the test comes before both directions so that
        // none are released for them either. This balances as long as TagRodActor is not added or
        // removed while the entity is being drawn.
        if (registry.all_of<TagRodActor>(e)) return;
        // Three queries are held together because the forces are drawn at the nodes: the force
        // values alone would give lines without a starting point. All are requested without
        // computeImmediately.
        HoldQuery(registry, e, QueryType::NodeContactForces, active, false);
        HoldQuery(registry, e, QueryType::NodePositions, active, false);
        HoldQuery(registry, e, QueryType::SurfaceNodePositions, active, false);
    };
    // TagRodActor is excluded in the match as well as in the hook. If rods are ever to be drawn
    // here, both places have to change.
    draw.RegisterSystem<CActiveCollisions<ContactType::Async, kCurrent>>(
        std::move(s), entt::exclude<CRequiresFarSdfEvaluation, TagRodActor>);
}

void RegisterDebugDrawSystem_RigidVelocity(DebugDrawInternal& draw) {
    DebugDrawSystem s =
        MakeDrawSystem("Rigid Velocity", "Draw a cyan/magenta lines representing actor's linear/angular velocity");
    s.drawWorld = &cb::DrawRigidVelocity;
    // The velocity is read from a component the entity already has, so nothing needs to be
    // requested. An actor without CPrevRigidVelocity does not match.
    draw.RegisterSystem<CRootTransform, CPrevRigidVelocity>(std::move(s));
}

void RegisterDebugDrawSystem_ContactDistances(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor SDF Distances",
                                   "Draw a point representing distance to nearest collider at a contact point.");
    s.drawWorld = &cb::DrawContactDistances;
    s.onEntityActiveChanged = [](entt::registry& registry, entt::entity e, bool active) {
        // Depends on SdfDistances alone and does not hold ContactPoints, so it works independently
        // of the four active contact systems.
        HoldQuery(registry, e, QueryType::SdfDistances, active, false);
    };
    draw.RegisterSystem<CActiveCollisions<ContactType::Async, kCurrent>>(std::move(s));
}

void RegisterDebugDrawSystem_BshDistanceSamples(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Bsh Distance Samples", "Draw wireframe points for distance.");
    s.drawLocal = &cb::DrawBshDistanceSamples;
    // The match says nothing about a hierarchy. DrawBshDistanceSamples looks for the hierarchy
    // manager itself and returns when it is missing or empty, so an ordinary mesh matches and
    // simply draws nothing. No query is held, since the distances are read directly from the
    // manager.
    draw.RegisterSystem<CSimplicialMesh>(std::move(s), entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_BshProxyValues(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Bsh Proxy Values", "Draw wireframe points for distance.");
    // Colours are scaled to the finite bounds of this one actor's leaves: bounds of -0.02, 0.01
    // and infinity give a ramp from -0.02 to 0.01. The same colour on two actors can therefore
    // mean different values. The callback also draws nothing until the registry's context holds a
    // CSceneTime.
    s.drawLocal = &cb::DrawBshProxyValues;
    draw.RegisterSystem<CSimplicialMesh>(std::move(s), entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_BshStructure(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem("Actor Bsh", "Draw Bsh Structure");
    s.drawLocal = &cb::DrawBshStructure;
    draw.RegisterSystem<CSimplicialMesh>(std::move(s), entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_ArticulatedTargetPose(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Articulated Target Pose",
        "Draw wireframe meshes for the links of an articulated actor at the target pose of\nits pose controller. "
        "This visualizes where the controller is trying to move the actor.",
        -1);
    s.drawWorld = &cb::DrawArticulatedTargetPose;
    // The match is on the articulated actor as a whole, the entity that has the group's member
    // list, not on its links. One without a current controller target is skipped.
    draw.RegisterSystem<CArticulatedProps, CGroupMembers, CControllerTarget<kCurrent>>(
        std::move(s), entt::exclude<TagExcludedFromDebugDraw>);
}

// the components both transmission systems read
void RegisterTransmissionSystem(DebugDrawInternal& draw, DebugDrawSystem system) {
    // Keeping the list in one place makes both systems match the same entities. CTransmissions
    // does not tell tendons from linear transmissions, so an actor with only one kind still
    // matches both systems.
    draw.RegisterSystem<CTransmissions, CArticulatedLinkTransforms<kCurrent>, CArticulatedBodyShape, CArticulatedJointPoseInfo,
                        CArticulatedRestTransforms, CArticulatedReducedPose<kCurrent>>(
        std::move(system), entt::exclude<TagExcludedFromDebugDraw>);
}

void RegisterDebugDrawSystem_SpatialTendon(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Spatial Tendon",
        "Draw the routed path (line segments + waypoint markers) of spatial tendons on\narticulated actors. "
        "Linear-joint terms contribute a symbolic gizmo: a yellow\nmarker at the joint origin, plus a cyan axis "
        "arrow whose length and sign equal\nthe term's contribution to tendon length (`coefficient * dofValue`). "
        "Revolute\njoints additionally draw a cyan circle of radius `|coefficient|` (the moment\narm) centered at "
        "the joint origin and orthogonal to the joint axis.",
        -1);
    // By the formula in the help text, a coefficient of -0.02 with a dofValue of 1.5 gives an
    // arrow of signed length -0.03, pointing against the axis, while the circle of a revolute
    // joint takes the magnitude, 0.02.
    s.drawWorld = &cb::DrawSpatialTendons;
    RegisterTransmissionSystem(draw, std::move(s));
}

void RegisterDebugDrawSystem_LinearTransmission(DebugDrawInternal& draw) {
    DebugDrawSystem s = MakeDrawSystem(
        "Linear Transmission Terms",
        "Draw a symbolic gizmo for each fixed-joint term of a linear transmission on an\narticulated actor: a yellow "
        "marker at the joint origin, plus a cyan axis arrow whose\nlength and sign equal the term's contribution to "
        "the transmission displacement\n(`coefficient * dofValue`). Revolute joints additionally draw a cyan circle "
        "of radius\n`|coefficient|` (the moment arm) centered at the joint origin and orthogonal to the\njoint axis. "
        "Consecutive term origins are joined by a connecting polyline.",
        -1);
    s.drawWorld = &cb::DrawLinearTransmissions;
    // The system is taken by value and moved on again, so s is spent after this call, just as
    // after a direct RegisterSystem.
    RegisterTransmissionSystem(draw, std::move(s));
}

}  // namespace

// The 41 calls register 50 systems, because the contact sample hierarchy contributes ten. The
// functions are local to this translation unit, so a new one has no effect until it is called from
// here.
void RegisterDebugDrawSystems(DebugDrawInternal& draw) {
    RegisterDebugDrawSystem_ActorRootTransform(draw);
    RegisterDebugDrawSystem_ActorRigidPivotEvalPoint(draw);
    RegisterDebugDrawSystem_ActorRigidBodyInertia(draw);
    RegisterDebugDrawSystem_ActorAabbLocal(draw);
    RegisterDebugDrawSystem_ActorAabbWorld(draw);
    RegisterDebugDrawSystem_ActorAabbWorldConservative(draw);
    RegisterDebugDrawSystem_CompoundAabbWorld(draw);
    RegisterDebugDrawSystem_IslandAabbWorld(draw);
    RegisterDebugDrawSystem_IslandAabbWorldConservative(draw);
    RegisterDebugDrawSystem_ActorNodeBCs(draw);
    RegisterDebugDrawSystem_MeshEnergy(draw);
    RegisterDebugDrawSystem_QuadraturePoints(draw);
    RegisterDebugDrawSystem_MeshSurface(draw);
    RegisterDebugDrawSystem_MeshSurfaceLocal(draw);
    RegisterDebugDrawSystem_VisualMesh(draw);
    RegisterDebugDrawSystem_VisualNormals(draw);
    RegisterDebugDrawSystem_MeshDeformationLocal(draw);
    RegisterDebugDrawSystem_MeshInterior(draw);
    RegisterDebugDrawSystem_NodeNormals(draw);
    RegisterDebugDrawSystem_SdfNormals(draw);
    RegisterDebugDrawSystem_ActiveBoundaryFaces(draw);
    RegisterDebugDrawSystem_RodPolyline(draw);
    RegisterDebugDrawSystem_RodElementFrameAxes(draw);
    RegisterDebugDrawSystem_Collider(draw);
    RegisterDebugDrawSystem_PointCloudCollider(draw);
    RegisterDebugDrawSystem_PotentialColliders(draw);
    RegisterDebugDrawSystem_ContactSamples(draw);
    RegisterDebugDrawSystem_ContactSamplesBsh(draw);
    RegisterDebugDrawSystem_ActiveContactForces(draw);
    RegisterDebugDrawSystem_ActiveContactNormals(draw);
    RegisterDebugDrawSystem_ActiveContactPositions(draw);
    RegisterDebugDrawSystem_ActiveContactVelocities(draw);
    RegisterDebugDrawSystem_NodeContactForces(draw);
    RegisterDebugDrawSystem_RigidVelocity(draw);
    RegisterDebugDrawSystem_ContactDistances(draw);
    RegisterDebugDrawSystem_BshDistanceSamples(draw);
    RegisterDebugDrawSystem_BshProxyValues(draw);
    RegisterDebugDrawSystem_BshStructure(draw);
    RegisterDebugDrawSystem_ArticulatedTargetPose(draw);
    RegisterDebugDrawSystem_SpatialTendon(draw);
    RegisterDebugDrawSystem_LinearTransmission(draw);
    // Must stay last, so that finalizing sees the complete set. Add new registrations above it.
    draw.FinalizeSystems();
}

namespace debug_draw_systems {

// Registers the component types that belong to the two frozen-mesh systems. It works on a registry
// and not on the DebugDrawInternal object, so RegisterDebugDrawSystems does not cover it and it
// has to be called separately.
void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<mesh_deformation_local::CInitialPivotTransform>(registry);
    ecs::RegisterComponent<mesh_surface_local::CInitialRootTransform>(registry);
}

}  // namespace debug_draw_systems

}  // namespace tavik
