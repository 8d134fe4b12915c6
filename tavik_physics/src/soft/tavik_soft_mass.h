#pragma once
// The three forms of a soft actor's mass, recomputed together from its density and its 4-point
// tetrahedra: one 12 x 12 consistent matrix per element, their sum scattered like the actor's
// Hessian (value for value in its order), and the row sums of that.
#include "world/tavik_discretization_components.h"
#include "world/tavik_simulation.h"
#include "soft/tavik_soft_material.h"

#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/solvers/actor_snle.h>

namespace tavik {

// One dense element mass matrix per element of the discretization D, element DoF 3a + d.
template <typename D>
struct CPerElementMassMatrix : NoCopy {
    DynamicArray<NdArray<float, 12, 12>> values;
};
using CSoftPerElementMassMatrix = CPerElementMassMatrix<FemDiscretization<tetrahedral::Pk3DElement<1, 4>>>;

namespace soft {

// M_e[3a + d][3b + d] = sum_q w_e W_q rho N_a N_b per element (w_e the active weight, 1 without
// `active`; elements outside the active set stay zero), their sum scattered over the actor's 3 x 3
// block Hessian pattern into `mass`, and the lumped row sums. The Hessian must be 3 x 3
// block-sparse; an empty active list is a failed check and leaves the masses zero.
void UpdateSoftMass(const CActorSnle& snle, const CLocal2GlobalMap& map, const CNodalBasedStructure& structure,
                    const CSoftMaterialParams& material,
                    const FemDiscretization<tetrahedral::Pk3DElement<1, 4>>& elements,
                    const CFullSparsityPattern& pattern, CMassMatrix& mass, CSoftPerElementMassMatrix& perElement,
                    CLumpedMassMatrix& lumped, const CActiveVolumeElements* active);

// Creation's last step: the three mass components emplaced (the consistent one sized to the
// Hessian's values) and filled.
void EmplaceAndUpdateSoftMass(entt::registry& registry, entt::entity e);

// For density changes: UpdateSoftMass on the entity's components (with its active elements).
void UpdateSoftMassOf(entt::registry& registry, entt::entity e);

}  // namespace soft

}  // namespace tavik
