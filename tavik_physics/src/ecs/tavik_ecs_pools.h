#pragma once
// Component storages looked up once for a loop over many entities: each entity's lookup is then
// the storage's own inlined probe rather than the registry's by type index. The registry must not
// gain a storage of the listed types while the pools are in use (a missing one holds nothing).
// The lookups are inlined: they run a few dozen times per body and step.
#include <tavik_core/ecs/registry.h>

#include <tuple>
#include <type_traits>

namespace tavik::ecs {

template <typename Registry, typename... T>
class BasicPools {
    template <typename U>
    static auto* Find(Registry& registry) {
        if constexpr (std::is_const_v<Registry>)
            return registry.template storage<U>();
        else
            return registry.template try_storage<U>();
    }
    template <typename U>
    using Pool = std::remove_pointer_t<decltype(Find<U>(std::declval<Registry&>()))>;

public:
    explicit BasicPools(Registry& registry) : _pools{Find<T>(registry)...} {}

    // The U of `e`, or null.
    template <typename U>
    [[gnu::always_inline]] auto* TryGet(entt::entity e) const {
        auto* pool = std::get<Pool<U>*>(_pools);
        using Value = decltype(&pool->element_at(0));
        // an empty storage, as most of those a free body is tested against, answers without a probe
        if (pool == nullptr || pool->empty()) return Value(nullptr);
        const std::size_t pos = pool->try_index(e);
        return pos == entt::basic_sparse_set<entt::entity>::npos ? Value(nullptr) : &pool->element_at(pos);
    }
    // The U of `e` as TryGet finds it, tried first at packed position `pos`: storages filled in the
    // same order (the components every body of a kind gets when it is made) hold an entity at the
    // same position, where one comparison stands in for the lookup.
    template <typename U>
    [[gnu::always_inline]] auto* TryGetAt(entt::entity e, std::size_t pos) const {
        auto* pool = std::get<Pool<U>*>(_pools);
        if (pool != nullptr && pos < pool->size() && pool->data()[pos] == e) return &pool->element_at(pos);
        return TryGet<U>(e);
    }
    // The U of `e` when it sits at packed position `pos`, else null (nothing is looked up).
    template <typename U>
    [[gnu::always_inline]] auto* TryGetOnlyAt(entt::entity e, std::size_t pos) const {
        auto* pool = std::get<Pool<U>*>(_pools);
        using Value = decltype(&pool->element_at(0));
        return pool != nullptr && pos < pool->size() && pool->data()[pos] == e ? &pool->element_at(pos) : Value(nullptr);
    }
    // The packed position of `e` in the U storage, or npos.
    template <typename U>
    std::size_t IndexOf(entt::entity e) const {
        const auto* pool = std::get<Pool<U>*>(_pools);
        return pool != nullptr ? pool->try_index(e) : entt::basic_sparse_set<entt::entity>::npos;
    }
    // Whether no entity has any of the listed types.
    bool AllEmpty() const {
        return std::apply([](const auto*... pool) { return ((pool == nullptr || pool->empty()) && ...); }, _pools);
    }
    // Whether `e` has a U.
    template <typename U>
    [[gnu::always_inline]] bool Has(entt::entity e) const {
        const auto* pool = std::get<Pool<U>*>(_pools);
        return pool != nullptr && !pool->empty() && pool->contains(e);
    }
    // Whether `e` has a U, tried first at packed position `pos` as TryGetAt does.
    template <typename U>
    [[gnu::always_inline]] bool HasAt(entt::entity e, std::size_t pos) const {
        const auto* pool = std::get<Pool<U>*>(_pools);
        if (pool != nullptr && pos < pool->size() && pool->data()[pos] == e) return true;
        return Has<U>(e);
    }

private:
    std::tuple<Pool<T>*...> _pools;
};

template <typename... T>
using Pools = BasicPools<entt::registry, T...>;
template <typename... T>
using ConstPools = BasicPools<const entt::registry, T...>;

}  // namespace tavik::ecs
