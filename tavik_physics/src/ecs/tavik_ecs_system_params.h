#pragma once
// What a system's parameter list may ask for, and how each kind is fetched for one entity.
// A system is a plain function returning void; after the invoker's external parameters its
// parameters are, in any order:
//   const T& / T&            the entity's T (required: the entity must have it)
//   const T* / T*            the entity's T or null (optional; no storage is ever made for it)
//   entt::get_t<Tags...>     required tags, entt::exclude_t<Types...> excluded types
//   OptionalTag<Tag>         whether the entity has Tag
//   PartialRegistryRead<const T...>  read access to the listed types on any entity
//   CtxGlobal<const T>       the registry-context T (which must exist)
//   entt::registry& (or const&)      the registry (with policy::AllowFullRegistryAccess)
//   entt::entity             the entity
#include <tavik_core/ecs/registry.h>

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavik::ecs {

namespace policy {

// The system may take the registry itself.
struct AllowFullRegistryAccess {};
// An external parameter may be a reference wrapper of a non-const object.
struct AllowMutableExternalParams {};
// A type listed in a PartialRegistryRead may also be a T& parameter of the same system.
struct AllowReadWriteSameComponent {};

}  // namespace policy

// Whether the invoked entity carries Tag.
template <typename Tag>
class OptionalTag {
public:
    explicit OptionalTag(bool hasTag) noexcept : _hasTag(hasTag) {}
    bool HasTag() const noexcept { return _hasTag; }
    explicit operator bool() const noexcept { return _hasTag; }

private:
    bool _hasTag;
};

// Whether every listed access type is const (read-only).
template <typename... T>
inline constexpr bool IsAccessConst_v = (std::is_const_v<T> && ...);

// Read access to the listed (const) types on every entity of the registry.
template <typename... T>
class PartialRegistryRead {
    static_assert(IsAccessConst_v<T...>, "PartialRegistryRead lists const types only");

public:
    explicit PartialRegistryRead(const entt::registry& registry) noexcept : _registry(&registry) {}

    // The U of `e`, which `e` must have (U listed).
    template <typename U>
    const U& Get(entt::entity e) const {
        CheckListed<U>();
        return _registry->get<std::remove_const_t<U>>(e);
    }
    // The U of `e`, or null.
    template <typename U>
    const U* TryGet(entt::entity e) const noexcept {
        CheckListed<U>();
        return _registry->try_get<std::remove_const_t<U>>(e);
    }
    // Whether `e` has all of / any of the listed types U.
    template <typename... U>
    bool AllOf(entt::entity e) const noexcept {
        (CheckListed<U>(), ...);
        return _registry->all_of<std::remove_const_t<U>...>(e);
    }
    template <typename... U>
    bool AnyOf(entt::entity e) const noexcept {
        (CheckListed<U>(), ...);
        return _registry->any_of<std::remove_const_t<U>...>(e);
    }

private:
    template <typename U>
    static constexpr void CheckListed() {
        static_assert((std::is_same_v<const std::remove_const_t<U>, T> || ...), "the type is not listed");
    }

    const entt::registry* _registry;
};

// Access to the listed types on every entity: const ones read-only, the others writable.
template <typename... T>
class PartialRegistryWrite {
public:
    explicit PartialRegistryWrite(entt::registry& registry) noexcept : _registry(&registry) {}

    // The U of `e`, which `e` must have; writable when U is listed without const.
    template <typename U>
    decltype(auto) Get(entt::entity e) const {
        return Access<U>(_registry->get<std::remove_const_t<U>>(e));
    }
    // The U of `e`, or null.
    template <typename U>
    auto* TryGet(entt::entity e) const noexcept {
        auto* value = _registry->try_get<std::remove_const_t<U>>(e);
        return value != nullptr ? &Access<U>(*value) : nullptr;
    }
    // Whether `e` has all of / any of the listed types U.
    template <typename... U>
    bool AllOf(entt::entity e) const noexcept {
        return _registry->all_of<std::remove_const_t<U>...>(e);
    }
    template <typename... U>
    bool AnyOf(entt::entity e) const noexcept {
        return _registry->any_of<std::remove_const_t<U>...>(e);
    }

private:
    template <typename U, typename V>
    static auto& Access(V& value) {
        using W = std::remove_const_t<U>;
        constexpr bool writable = (std::is_same_v<W, T> || ...);
        static_assert(writable || (std::is_same_v<const W, T> || ...), "the type is not listed");
        if constexpr (writable)
            return value;
        else
            return std::as_const(value);
    }

    entt::registry* _registry;
};

// PartialRegistryRead when every listed type is const, else PartialRegistryWrite.
template <typename... T>
using PartialRegistryAccess =
    std::conditional_t<IsAccessConst_v<T...>, PartialRegistryRead<T...>, PartialRegistryWrite<T...>>;

// Read access to the registry-context value of type T (const).
template <typename T>
class CtxGlobal {
    static_assert(std::is_const_v<T>, "systems read context values through CtxGlobal<const T>");

public:
    explicit CtxGlobal(T* value) noexcept : _value(value) {}
    T& Get() const noexcept { return *_value; }
    T& operator*() const noexcept { return *_value; }
    T* operator->() const noexcept { return _value; }

private:
    T* _value;
};

namespace detail {

// Concatenation of type lists.
template <typename... Lists>
struct Concat {
    using type = entt::type_list<>;
};
template <typename... A>
struct Concat<entt::type_list<A...>> {
    using type = entt::type_list<A...>;
};
template <typename... A, typename... B, typename... Rest>
struct Concat<entt::type_list<A...>, entt::type_list<B...>, Rest...> {
    using type = typename Concat<entt::type_list<A..., B...>, Rest...>::type;
};

template <typename T, typename List>
struct ListHas;
template <typename T, typename... L>
struct ListHas<T, entt::type_list<L...>> : std::bool_constant<(std::is_same_v<T, L> || ...)> {};

template <typename P>
struct SystemParam;

// How one kind of system parameter takes part in a call. Each kind gives:
//   Fetch(registry, e)         -> Fetched: the argument or, for required kinds, a pointer to it
//   FetchInView(registry, view, e)  the same with required components taken from the view
//   Present(fetched)           whether the argument exists (false only for required kinds)
//   Pass(fetched)              -> the argument
//   TryFetch(registry, e)      Fetch without creating a storage
//   Required / Excluded        types the entity must have / must not have
//   FilterRequired             the Required types no Fetch looks up (tags)
//   kFetchesComponent          whether Present tells if the entity has a Required type
//   ViewGet / ViewExclude      the get and exclude lists of the view that walks the system
//   Written / SharedRead       T of a T& parameter / types listed in a PartialRegistryRead
//   needsRegistryAccess        whether the parameter is the registry
//   Prepare(registry)          -> Prepared: what a loop over many entities looks up once (the
//                                 storage, the context value), null when missing then
//   FetchPrepared(prepared, registry, e)  TryFetch through it; a null one falls back to TryFetch,
//                                 which finds what the loop itself has created since
template <typename P>
struct ParamBase {
    using Required = entt::type_list<>;
    using FilterRequired = entt::type_list<>;
    static constexpr bool kFetchesComponent = false;
    using Excluded = entt::type_list<>;
    using ViewGet = entt::type_list<>;
    using ViewExclude = entt::type_list<>;
    using Written = entt::type_list<>;
    using SharedRead = entt::type_list<>;
    static constexpr bool needsRegistryAccess = false;
    using Fetched = P;
    static constexpr bool Present(const Fetched&) noexcept { return true; }
    static P Pass(Fetched fetched) noexcept { return fetched; }
    static decltype(auto) TryFetch(entt::registry& registry, entt::entity e) {
        return SystemParam<P>::Fetch(registry, e);
    }
    // what the parameter's own Fetch gives, which may differ from P (CtxGlobal fetches a pointer)
    template <typename View>
    static decltype(auto) FetchInView(entt::registry& registry, const View&, entt::entity e) {
        return SystemParam<P>::Fetch(registry, e);
    }
    struct Prepared {};
    static Prepared Prepare(entt::registry&) noexcept { return {}; }
    static decltype(auto) FetchPrepared(Prepared, entt::registry& registry, entt::entity e) {
        return SystemParam<P>::TryFetch(registry, e);
    }
};

// Prepare and FetchPrepared of the parameters that look up a component of a storage S.
template <typename P, typename S>
struct PreparedStorage {
    using Prepared = S*;
    static S* Prepare(entt::registry& registry) noexcept {
        if constexpr (std::is_const_v<S>)
            return std::as_const(registry).storage<std::remove_const_t<typename S::value_type>>();
        else
            return registry.try_storage<typename S::value_type>();
    }
    [[gnu::always_inline]] static decltype(auto) FetchPrepared(S* storage, entt::registry& registry, entt::entity e) {
        if (storage == nullptr) [[unlikely]]
            return SystemParam<P>::TryFetch(registry, e);
        return decltype(SystemParam<P>::TryFetch(registry, e))(storage->try_get(e));
    }
};

template <typename P>
struct SystemParam {
    static_assert(sizeof(P) == 0, "not a system parameter kind");
};

// const T&: read-only lookup that never creates a storage.
template <typename T>
struct SystemParam<const T&> : ParamBase<const T&>, PreparedStorage<const T&, const entt::storage_for_t<T>> {
    using Required = entt::type_list<T>;
    static constexpr bool kFetchesComponent = true;
    using ViewGet = entt::type_list<const T>;
    using Fetched = const T*;
    static const T* Fetch(entt::registry& registry, entt::entity e) noexcept {
        const auto* storage = std::as_const(registry).storage<T>();
        return storage != nullptr ? storage->try_get(e) : nullptr;
    }
    template <typename View>
    static const T* FetchInView(entt::registry&, const View& view, entt::entity e) noexcept {
        return &view.template get<T>(e);
    }
    static bool Present(const T* value) noexcept { return value != nullptr; }
    static const T& Pass(const T* value) noexcept { return *value; }
    using Prepared = typename PreparedStorage<const T&, const entt::storage_for_t<T>>::Prepared;
    using PreparedStorage<const T&, const entt::storage_for_t<T>>::Prepare;
    using PreparedStorage<const T&, const entt::storage_for_t<T>>::FetchPrepared;
};

// T&: the creating storage accessor.
template <typename T>
struct SystemParam<T&> : ParamBase<T&>, PreparedStorage<T&, entt::storage_for_t<T>> {
    using Required = entt::type_list<T>;
    static constexpr bool kFetchesComponent = true;
    using ViewGet = entt::type_list<T>;
    using Written = entt::type_list<T>;
    using Fetched = T*;
    static T* Fetch(entt::registry& registry, entt::entity e) { return registry.storage<T>().try_get(e); }
    static T* TryFetch(entt::registry& registry, entt::entity e) noexcept {
        auto* storage = registry.try_storage<T>();
        return storage != nullptr ? storage->try_get(e) : nullptr;
    }
    template <typename View>
    static T* FetchInView(entt::registry&, const View& view, entt::entity e) noexcept {
        return &view.template get<T>(e);
    }
    static bool Present(const T* value) noexcept { return value != nullptr; }
    static T& Pass(T* value) noexcept { return *value; }
    using Prepared = typename PreparedStorage<T&, entt::storage_for_t<T>>::Prepared;
    using PreparedStorage<T&, entt::storage_for_t<T>>::Prepare;
    using PreparedStorage<T&, entt::storage_for_t<T>>::FetchPrepared;
};

// const T* and T*: optional, looked up without creating a storage.
template <typename T>
struct SystemParam<T*> : ParamBase<T*>, PreparedStorage<T*, entt::storage_for_t<std::remove_const_t<T>>> {
    static T* Fetch(entt::registry& registry, entt::entity e) noexcept {
        auto* storage = registry.try_storage<std::remove_const_t<T>>();
        return storage != nullptr ? storage->try_get(e) : nullptr;
    }
    using Prepared = typename PreparedStorage<T*, entt::storage_for_t<std::remove_const_t<T>>>::Prepared;
    using PreparedStorage<T*, entt::storage_for_t<std::remove_const_t<T>>>::Prepare;
    using PreparedStorage<T*, entt::storage_for_t<std::remove_const_t<T>>>::FetchPrepared;
};

template <typename... T>
struct SystemParam<entt::get_t<T...>> : ParamBase<entt::get_t<T...>> {
    using Required = entt::type_list<T...>;
    using FilterRequired = entt::type_list<T...>;
    using ViewGet = entt::type_list<const T...>;
    static entt::get_t<T...> Fetch(entt::registry&, entt::entity) noexcept { return {}; }
};

template <typename... T>
struct SystemParam<entt::exclude_t<T...>> : ParamBase<entt::exclude_t<T...>> {
    using Excluded = entt::type_list<T...>;
    using ViewExclude = entt::type_list<T...>;
    static entt::exclude_t<T...> Fetch(entt::registry&, entt::entity) noexcept { return {}; }
};

template <typename Tag>
struct SystemParam<OptionalTag<Tag>> : ParamBase<OptionalTag<Tag>> {
    static OptionalTag<Tag> Fetch(entt::registry& registry, entt::entity e) noexcept {
        const auto* storage = std::as_const(registry).storage<Tag>();
        return OptionalTag<Tag>(storage != nullptr && storage->contains(e));
    }
    using Prepared = const entt::storage_for_t<Tag>*;
    static Prepared Prepare(entt::registry& registry) noexcept { return std::as_const(registry).storage<Tag>(); }
    [[gnu::always_inline]] static OptionalTag<Tag> FetchPrepared(Prepared storage, entt::registry& registry,
                                                                 entt::entity e) noexcept {
        return storage != nullptr ? OptionalTag<Tag>(storage->contains(e)) : Fetch(registry, e);
    }
};

template <typename... T>
struct SystemParam<PartialRegistryRead<T...>> : ParamBase<PartialRegistryRead<T...>> {
    using SharedRead = entt::type_list<std::remove_const_t<T>...>;
    static PartialRegistryRead<T...> Fetch(entt::registry& registry, entt::entity) noexcept {
        return PartialRegistryRead<T...>(registry);
    }
};

template <typename... T>
struct SystemParam<PartialRegistryWrite<T...>> : ParamBase<PartialRegistryWrite<T...>> {
    static PartialRegistryWrite<T...> Fetch(entt::registry& registry, entt::entity) noexcept {
        return PartialRegistryWrite<T...>(registry);
    }
};

// CtxGlobal<const T>: required like a component (the context must hold a T).
template <typename T>
struct SystemParam<CtxGlobal<T>> : ParamBase<CtxGlobal<T>> {
    using Fetched = T*;
    static T* Fetch(entt::registry& registry, entt::entity) noexcept {
        return registry.ctx().find<std::remove_const_t<T>>();
    }
    static bool Present(T* value) noexcept { return value != nullptr; }
    static CtxGlobal<T> Pass(T* value) noexcept { return CtxGlobal<T>(value); }
    using Prepared = T*;
    static T* Prepare(entt::registry& registry) noexcept { return Fetch(registry, entt::null); }
    [[gnu::always_inline]] static T* FetchPrepared(T* value, entt::registry& registry, entt::entity e) noexcept {
        return value != nullptr ? value : Fetch(registry, e);
    }
};

template <>
struct SystemParam<entt::registry&> : ParamBase<entt::registry&> {
    static constexpr bool needsRegistryAccess = true;
    static entt::registry& Fetch(entt::registry& registry, entt::entity) noexcept { return registry; }
};

template <>
struct SystemParam<const entt::registry&> : ParamBase<const entt::registry&> {
    static constexpr bool needsRegistryAccess = true;
    static const entt::registry& Fetch(entt::registry& registry, entt::entity) noexcept { return registry; }
};

template <>
struct SystemParam<entt::entity> : ParamBase<entt::entity> {
    static entt::entity Fetch(entt::registry&, entt::entity e) noexcept { return e; }
};

}  // namespace detail

}  // namespace tavik::ecs
