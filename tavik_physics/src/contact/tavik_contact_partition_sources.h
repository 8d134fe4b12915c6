#pragma once
// The registry form of the contact-partition set-up: gathers what a skin entity supplies to the
// strategies (each sample's face nodes, the skin's skinning influences and the DoFs each link of
// its owner moves) and builds the partitions from them.
#include <tavik/span.h>
#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/ecs/registry.h>

#include <vector>

namespace tavik {

// `skin` carries the skinning data and one contact discretization (tetrahedron faces or
// triangles); `owner` is the articulated actor whose links are the bones (bone i is link i, moving
// the DoFs of its rigid Jacobian block). A blended skin's sources are those of its CBlendingData.
std::vector<ContactPartition> InitializeContactPartitions(const entt::registry& registry, entt::entity skin,
                                                          entt::entity owner,
                                                          Span<const ContactPartitionStrategy> strategies);

}  // namespace tavik
