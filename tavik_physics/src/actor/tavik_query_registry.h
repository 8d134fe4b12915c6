#pragma once
// Registering and cancelling queries on an entity: the support check, the per-entity set of live
// handles and the result components each query type holds.
#include <tavik/error.h>
#include <tavik/query.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::query {

// Registers a query of `type` under a new handle of the scene (consumed even when registration
// then fails); 0 when `error` is set before or after. No serial is drawn with `error` already set.
QueryHandle RegisterQuery(entt::registry& registry, entt::entity e, QueryType type, bool computeImmediately,
                          Error& error);
// Registers a query under a handle drawn earlier (the type is the handle's upper half).
void RegisterQuery(entt::registry& registry, entt::entity e, QueryHandle handle, bool computeImmediately,
                   Error& error);
// Releases the query's components when `handle` is registered on `e`; otherwise nothing.
void CancelQuery(entt::registry& registry, entt::entity e, QueryHandle handle);
// "Invalid QueryHandle" unless `handle` is registered on `e`.
void ValidateQueryHandle(const entt::registry& registry, entt::entity e, QueryHandle handle, Error& error);
// Sets the first reason why `type` does not fit `e`; leaves `error` alone when it does.
void SetErrorIfQueryNotSupported(const entt::registry& registry, entt::entity e, QueryType type, Error& error);
// Holds (add) or releases (not add) one reference on each component that `type` needs.
void AddRemoveOrRefComponentsForQuery(entt::registry& registry, entt::entity e, QueryType type, bool add,
                                      bool computeImmediately);

}  // namespace tavik::query
