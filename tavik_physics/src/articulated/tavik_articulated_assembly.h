#pragma once
// The equations of one articulated actor in its joint coordinates: the links' own 6-coordinate
// blocks and the compound constraints gathered into one full system (6 per link), reduced through
// the articulated Jacobian J (residual Jᵀr, DResidual JᵀHJ and, for the Newton system, the
// positive part of the change of J with the pose against the links' forces), then the terms that
// live on the joints: damping, inertia, friction and external forces.
#include <articulated/tavik_articulated_actor_record.h>
#include <tavik/nd_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/assembly_params.h>

#include <vector>

namespace tavik::articulated::compound {

// Kept on the actor between assemblies: the products of the reduction, so that a warm step
// allocates nothing.
struct CArticulatedAssemblyScratch {
    std::vector<float> HJ;                          // 6 L rows by D columns, row-major
    std::vector<NdArray<float, 6, 6>> composite;    // L, each link's block with those below it
    std::vector<float> forces;                      // D, the external force on each DoF
    std::vector<float> linkForces;                  // 3 L, the links' forces of the last Newton residual
    uint64_t linkForcesRevision = 0;                // the Jacobian revision they were assembled at
    std::vector<NdArray<float, 3>> subtreeForces;   // L, the force each link's subtree carries
    std::vector<LinkRecord> links;                  // L, the records a general assembly gathers
};

// Assembles `actor` (TagArticulatedActor) for `params` into its CActorSnle; the link bodies must
// have been assembled for the same request. Gradient targets 0 to 2; 3 and 4 leave an empty
// reduced residual (the differentiable inputs come with the backward pass).
void EntityAssemble(const AssemblyParams& params, entt::registry& registry, entt::entity actor);
// EntityAssemble on the actor's gathered record (GatherActorRecord), without its lookups.
void Assemble(const AssemblyParams& params, const ActorRecord& actor);

}  // namespace tavik::articulated::compound
