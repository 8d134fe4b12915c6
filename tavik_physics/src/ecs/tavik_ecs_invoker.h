#pragma once
// Invokers run a system (tavik_ecs_system_params.h) on entities of one registry, on the calling
// thread: on one entity (InvokeOnEntity), on every entity of the system's view
// (InvokeForEachEntityInView), on the entities of a list that qualify (InvokeForEachEntityInSet),
// or on one entity when it qualifies (TryInvokeOnEntity). An entity qualifies when it has every
// type of the system's get_t and reference parameters and none of its exclude_t.
//
// An invoker holds the external parameters: values the caller gives once and every call of the
// system receives first. A std::reference_wrapper<X> reaches the system as X&; any other value
// as a fresh copy per call. Policies (policy::...) allow parameter lists that are otherwise
// refused at compile time.
#include <ecs/tavik_ecs_system_params.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavik::ecs {

namespace detail {

// An external parameter as the system receives it.
template <typename E>
struct ExternalArg {
    using type = E;
};
template <typename X>
struct ExternalArg<std::reference_wrapper<X>> {
    using type = X&;
};
template <typename E>
using ExternalArg_t = typename ExternalArg<E>::type;

template <typename E>
inline constexpr bool IsMutableWrapper = false;
template <typename X>
inline constexpr bool IsMutableWrapper<std::reference_wrapper<X>> = !std::is_const_v<X>;

// The first N types of a list (Head) and the others (Tail).
template <std::size_t N, typename Head, typename Tail>
struct Split;
template <typename... H, typename... T>
struct Split<0, entt::type_list<H...>, entt::type_list<T...>> {
    using Head = entt::type_list<H...>;
    using Tail = entt::type_list<T...>;
};
template <std::size_t N, typename... H, typename T0, typename... T>
    requires(N > 0)
struct Split<N, entt::type_list<H...>, entt::type_list<T0, T...>>
    : Split<N - 1, entt::type_list<H..., T0>, entt::type_list<T...>> {};

// The entity parameters of a system with parameters Args after NumExternals external ones.
template <std::size_t NumExternals, typename... Args>
using ParamsOf = typename Split<NumExternals, entt::type_list<>, entt::type_list<Args...>>::Tail;

// The types a parameter requires when it writes them, and when it only reads them.
template <typename P>
using WrittenRequired = std::conditional_t<(SystemParam<P>::Written::size > 0), typename SystemParam<P>::Required,
                                           entt::type_list<>>;
template <typename P>
using ReadRequired = std::conditional_t<(SystemParam<P>::Written::size > 0), entt::type_list<>,
                                        typename SystemParam<P>::Required>;

// What a parameter list asks of the entities and the registry.
template <typename Params>
struct ParamsInfo;
template <typename... P>
struct ParamsInfo<entt::type_list<P...>> {
    // the written types first: they are the system's own outputs (a query's result, say), which
    // most entities lack, so the filter of an entity that does not qualify ends at the first test
    using Required = typename Concat<WrittenRequired<P>..., ReadRequired<P>...>::type;
    using FilterRequired = typename Concat<typename SystemParam<P>::FilterRequired...>::type;
    using Excluded = typename Concat<typename SystemParam<P>::Excluded...>::type;
    using ViewGet = typename Concat<typename SystemParam<P>::ViewGet...>::type;
    using ViewExclude = typename Concat<typename SystemParam<P>::ViewExclude...>::type;
    using Written = typename Concat<typename SystemParam<P>::Written...>::type;
    using SharedRead = typename Concat<typename SystemParam<P>::SharedRead...>::type;
    static constexpr bool needsRegistryAccess = (SystemParam<P>::needsRegistryAccess || ...);
};

template <typename A, typename B>
struct Overlap;
template <typename... A, typename B>
struct Overlap<entt::type_list<A...>, B> : std::bool_constant<(ListHas<A, B>::value || ...)> {};

// The test an entity passes to qualify for a system: `all_of` the required types (a live entity
// when there are none) and none of the excluded ones. Uses read-only lookups only.
template <typename Required, typename Excluded>
struct Filter;
template <typename... R, typename... X>
struct Filter<entt::type_list<R...>, entt::type_list<X...>> {
    static bool Accepts(const entt::registry& registry, entt::entity e) noexcept {
        if constexpr (sizeof...(R) == 0) {
            if (!registry.valid(e)) return false;
        } else if (!registry.all_of<R...>(e)) {
            return false;
        }
        if constexpr (sizeof...(X) == 0)
            return true;
        else
            return !registry.any_of<X...>(e);
    }

    // The same test through storages looked up once for a loop; a null one (a storage the loop may
    // have created since) is asked of the registry.
    struct Prepared {
        std::tuple<const entt::storage_for_t<R>*...> required;
        std::tuple<const entt::storage_for_t<X>*...> excluded;
    };
    static Prepared Prepare(const entt::registry& registry) noexcept {
        return {{registry.storage<R>()...}, {registry.storage<X>()...}};
    }
    static bool Accepts(const Prepared& prepared, const entt::registry& registry, entt::entity e) noexcept {
        return AcceptsAt(prepared, registry, e, std::index_sequence_for<R...>{}, std::index_sequence_for<X...>{});
    }

private:
    template <typename T>
    static bool Holds(const entt::storage_for_t<T>* storage, const entt::registry& registry, entt::entity e) noexcept {
        return storage != nullptr ? storage->contains(e) : registry.all_of<T>(e);
    }
    template <std::size_t... I, std::size_t... J>
    static bool AcceptsAt(const Prepared& prepared, const entt::registry& registry, entt::entity e,
                          std::index_sequence<I...>, std::index_sequence<J...>) noexcept {
        if constexpr (sizeof...(R) == 0) {
            if (!registry.valid(e)) return false;
        } else if (!(Holds<R>(std::get<I>(prepared.required), registry, e) && ...)) {
            return false;
        }
        if constexpr (sizeof...(X) == 0)
            return true;
        else
            return !(Holds<X>(std::get<J>(prepared.excluded), registry, e) || ...);
    }
};

// What the parameters of a loop's system look up once (SystemParam::Prepare), in parameter order.
template <typename... P>
auto PrepareParams(entt::registry& registry, entt::type_list<P...>) {
    return std::tuple<typename SystemParam<P>::Prepared...>{SystemParam<P>::Prepare(registry)...};
}

template <typename Params>
using FilterOf = Filter<typename ParamsInfo<Params>::Required, typename ParamsInfo<Params>::Excluded>;
// The part of FilterOf that fetching the arguments does not test: the tags and the excluded types.
template <typename Params>
using TagFilterOf = Filter<typename ParamsInfo<Params>::FilterRequired, typename ParamsInfo<Params>::Excluded>;

template <typename... G, typename... X>
auto MakeView(entt::registry& registry, entt::type_list<G...>, entt::type_list<X...>) {
    return registry.view<G...>(entt::exclude<X...>);
}

// Reports a system call skipped because `e` lacks a required component or the registry context
// lacks a CtxGlobal value (a broken precondition of the caller).
void ReportMissingSystemInput(entt::entity e);

}  // namespace detail

template <typename Policies, typename... Ext>
class InvokerImpl;

template <typename... Policies, typename... Ext>
class InvokerImpl<entt::type_list<Policies...>, Ext...> {
public:
    InvokerImpl()
        requires(sizeof...(Ext) == 0)
    = default;
    explicit InvokerImpl(Ext... ext)
        requires(sizeof...(Ext) > 0)
        : _ext(std::move(ext)...) {}

    // Fetches every argument of `system` for `e` and calls it once. `e` must be alive and have
    // every component of the system's reference parameters, and the registry context every
    // CtxGlobal value; otherwise the call is skipped (a failed check in checked builds).
    // get_t and exclude_t are not tested here.
    template <typename... Args>
    void InvokeOnEntity(void (*system)(Args...), entt::registry& registry, entt::entity e) const {
        using Params = detail::ParamsOf<sizeof...(Ext), Args...>;
        CheckSignature<Args...>();
        Call<false>(system, e, Params{}, [&]<typename P>(std::type_identity<P>, auto) -> decltype(auto) {
            return detail::SystemParam<P>::Fetch(registry, e);
        });
    }

    // As InvokeOnEntity for an entity that passed TagFilterOf: the components are looked up once,
    // and an entity without one of them is passed over as FilterOf would pass it over.
    template <typename... Args>
    void InvokeOnEntityWithComponents(void (*system)(Args...), entt::registry& registry, entt::entity e) const {
        using Params = detail::ParamsOf<sizeof...(Ext), Args...>;
        CheckSignature<Args...>();
        Call<false, true>(system, e, Params{}, [&]<typename P>(std::type_identity<P>, auto) -> decltype(auto) {
            return detail::SystemParam<P>::TryFetch(registry, e);
        });
    }

    // As InvokeOnEntityWithComponents with the lookups `prepared` by detail::PrepareParams for a
    // loop over many entities.
    template <typename Prepared, typename... Args>
    void InvokeOnEntityPrepared(void (*system)(Args...), entt::registry& registry, const Prepared& prepared,
                                entt::entity e) const {
        using Params = detail::ParamsOf<sizeof...(Ext), Args...>;
        CheckSignature<Args...>();
        Call<false, true>(system, e, Params{},
                          [&]<typename P, std::size_t J>(std::type_identity<P>,
                                                         std::integral_constant<std::size_t, J>) -> decltype(auto) {
                              return detail::SystemParam<P>::FetchPrepared(std::get<J>(prepared), registry, e);
                          });
    }

    // As InvokeOnEntity for an entity of `view` (the system's view): the components of the
    // reference parameters come from the view's storages without a presence test.
    template <typename View, typename... Args>
    void InvokeOnEntityInView(void (*system)(Args...), entt::registry& registry, View view, entt::entity e) const {
        using Params = detail::ParamsOf<sizeof...(Ext), Args...>;
        CheckSignature<Args...>();
        Call<true>(system, e, Params{}, [&]<typename P>(std::type_identity<P>, auto) -> decltype(auto) {
            return detail::SystemParam<P>::FetchInView(registry, view, e);
        });
    }

private:
    template <typename Policy>
    static constexpr bool kHas = (std::is_same_v<Policy, Policies> || ...);

    template <typename... Args>
    static constexpr void CheckSignature() {
        static_assert(sizeof...(Args) >= sizeof...(Ext), "the system takes fewer parameters than the externals");
        using Split = detail::Split<sizeof...(Ext), entt::type_list<>, entt::type_list<Args...>>;
        static_assert(std::is_same_v<typename Split::Head, entt::type_list<detail::ExternalArg_t<Ext>...>>,
                      "the system's first parameters must take the external parameters");
        using Info = detail::ParamsInfo<typename Split::Tail>;
        static_assert(!Info::needsRegistryAccess || kHas<policy::AllowFullRegistryAccess>,
                      "taking the registry needs policy::AllowFullRegistryAccess");
        static_assert(!(detail::IsMutableWrapper<Ext> || ...) || kHas<policy::AllowMutableExternalParams>,
                      "a mutable external reference needs policy::AllowMutableExternalParams");
        static_assert(!detail::Overlap<typename Info::Written, typename Info::SharedRead>::value ||
                          kHas<policy::AllowReadWriteSameComponent>,
                      "writing a type that a PartialRegistryRead lists needs policy::AllowReadWriteSameComponent");
    }

    // External parameter I as the system receives it: the wrapped object, or the stored value
    // (which the system's by-value parameter copies).
    template <std::size_t I>
    decltype(auto) External() const noexcept {
        using E = std::tuple_element_t<I, std::tuple<Ext...>>;
        if constexpr (std::is_reference_v<detail::ExternalArg_t<E>>)
            return std::get<I>(_ext).get();
        else
            return std::get<I>(_ext);
    }

    // Fetches every argument, then calls the system when all required ones exist. `inView`: the
    // components of reference parameters come from the view and always exist.
    // `skipWithoutComponents`: an entity without a component of a reference parameter is passed
    // over in silence.
    template <bool inView, bool skipWithoutComponents = false, typename... Args, typename... P, typename Fetch>
    void Call(void (*system)(Args...), entt::entity e, entt::type_list<P...> params, Fetch&& fetch) const {
        CallIndexed<inView, skipWithoutComponents>(system, e, params, std::index_sequence_for<P...>{}, fetch);
    }

    // `fetch` takes the parameter and its index.
    template <bool inView, bool skipWithoutComponents, typename... Args, typename... P, std::size_t... K,
              typename Fetch>
    void CallIndexed(void (*system)(Args...), entt::entity e, entt::type_list<P...>, std::index_sequence<K...>,
                     Fetch& fetch) const {
        // braced initialisation fetches in parameter order
        std::tuple<typename detail::SystemParam<P>::Fetched...> fetched{
            fetch(std::type_identity<P>{}, std::integral_constant<std::size_t, K>{})...};
        if constexpr (skipWithoutComponents) {
            if (!HasComponents(fetched, std::index_sequence_for<P...>{}, entt::type_list<P...>{})) return;
        }
        CallWith<inView>(system, e, fetched, std::index_sequence_for<Ext...>{}, std::index_sequence_for<P...>{},
                         entt::type_list<P...>{});
    }

    template <typename Fetched, std::size_t... J, typename... P>
    static bool HasComponents(const Fetched& fetched, std::index_sequence<J...>, entt::type_list<P...>) {
        return ((!detail::SystemParam<P>::kFetchesComponent || detail::SystemParam<P>::Present(std::get<J>(fetched))) &&
                ...);
    }

    template <bool inView, typename System, typename Fetched, std::size_t... I, std::size_t... J, typename... P>
    void CallWith(System system, entt::entity e, Fetched& fetched, std::index_sequence<I...>,
                  std::index_sequence<J...>, entt::type_list<P...>) const {
        if (!(((inView && detail::SystemParam<P>::Required::size != 0) ||
               detail::SystemParam<P>::Present(std::get<J>(fetched))) &&
              ...)) [[unlikely]] {
            detail::ReportMissingSystemInput(e);
            return;
        }
        system(External<I>()..., detail::SystemParam<P>::Pass(std::get<J>(fetched))...);
    }

    std::tuple<Ext...> _ext;
};

// The invoker with loops over a view or an entity list; each visited entity is handed to the
// InvokerImpl with the same policies and external parameters.
template <typename Policies, typename... Ext>
class ForEachInvokerImpl : public InvokerImpl<Policies, Ext...> {
    using Base = InvokerImpl<Policies, Ext...>;

public:
    using Base::Base;

    // Runs `system` on every entity of its view (get list: the get_t tags and the reference
    // parameters' types; exclude list: the exclude_t types), led by the smallest get storage
    // and walked from its last packed position. Forming the view makes missing storages.
    template <typename... Args>
    void InvokeForEachEntityInView(void (*system)(Args...), entt::registry& registry) const {
        using Info = detail::ParamsInfo<detail::ParamsOf<sizeof...(Ext), Args...>>;
        static_assert(Info::ViewGet::size > 0, "a view loop needs a required component or tag");
        const auto view = detail::MakeView(registry, typename Info::ViewGet{}, typename Info::ViewExclude{});
        for (const entt::entity e : view) this->InvokeOnEntityInView(system, registry, view, e);
    }

    // Runs `system` on every entity of `entities` (any range of entities), first to last, that
    // qualifies; an entity listed twice runs twice.
    template <typename Set, typename... Args>
    void InvokeForEachEntityInSet(void (*system)(Args...), entt::registry& registry, const Set& entities) const {
        // the components are looked up once, by the fetch that also tests them
        using Params = detail::ParamsOf<sizeof...(Ext), Args...>;
        using Filter = detail::TagFilterOf<Params>;
        const auto first = std::begin(entities), last = std::end(entities);
        if constexpr (!detail::ParamsInfo<Params>::needsRegistryAccess) {
            // the storages and context values once for the list: a system without the registry
            // removes none of them, and one it creates is found through the fallback of a null one;
            // an empty list or a single entity would pay the preparation for no gain
            if (first != last && std::next(first) != last) {
                const typename Filter::Prepared filter = Filter::Prepare(registry);
                const auto prepared = detail::PrepareParams(registry, Params{});
                for (const entt::entity e : entities)
                    if (Filter::Accepts(filter, registry, e))
                        this->InvokeOnEntityPrepared(system, registry, prepared, e);
                return;
            }
        }
        for (const entt::entity e : entities)
            if (Filter::Accepts(registry, e)) this->InvokeOnEntityWithComponents(system, registry, e);
    }
};

// Runs `system` on `e` when `e` qualifies, with `ext` as its external parameters; true when
// the system ran. A refused entity leaves the registry unchanged.
template <typename Policies = entt::type_list<>, typename... Args, typename... Ext>
bool TryInvokeOnEntity(void (*system)(Args...), entt::registry& registry, entt::entity e, Ext... ext) {
    using Filter = detail::FilterOf<detail::ParamsOf<sizeof...(Ext), Args...>>;
    if (!Filter::Accepts(registry, e)) return false;
    const InvokerImpl<Policies, Ext...> invoker{std::move(ext)...};
    invoker.InvokeOnEntity(system, registry, e);
    return true;
}

}  // namespace tavik::ecs
