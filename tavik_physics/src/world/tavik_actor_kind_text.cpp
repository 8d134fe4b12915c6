/*
 * Words the refusal a call gives when it was handed the wrong kind of actor. RefuseActorKind joins
 * the call's own message with a description built from the actor's tags, type and name.
 */
#include <world/tavik_actor_kind_text.h>

#include <world/tavik_common_components.h>

#include <tavik_core/utils/log.h>

#include <string_view>

namespace tavik {

namespace {

// The tags are asked before the type because they name a more specific kind than the type alone
// does.
const char* KindOf(const entt::registry& registry, entt::entity e, ActorType type) {
    if (registry.all_of<TagArticulatedLinkActor>(e)) return "link of an articulated actor";
    if (registry.all_of<TagSoftSkinnedActor>(e)) return "soft skinned actor";
    switch (type) {
        case ActorType::Rigid: return registry.all_of<TagStaticActor>(e) ? "static rigid actor" : "rigid actor";
        case ActorType::Soft: return "soft actor";
        case ActorType::Articulated: return "articulated actor";
        case ActorType::Shell: return "shell actor";
        case ActorType::Rod: return "rod actor";
        case ActorType::None: break;
    }
    return "actor";
}

}  // namespace

std::string DescribeActorKind(const entt::registry& registry, entt::entity e) {
    // The entity must be valid before its components may be looked up, so a stale or null handle
    // is answered here too.
    const CActorInfo* info = registry.valid(e) ? registry.try_get<CActorInfo>(e) : nullptr;
    if (info == nullptr) return "an entity that is no actor";
    const char* kind = KindOf(registry, e, info->type);
    if (info->name.empty()) return Format("an unnamed %s", kind);
    return Format("%s \"%s\"", kind, info->name.c_str());
}

void RefuseActorKind(const entt::registry& registry, entt::entity e, const char* text, const char* needed,
                     Error& error) {
    // An earlier error stands, and the description is not built for nothing.
    if (!error.IsOK()) return;
    const std::string_view own(text);
    // A message ending in a full stop is followed by a new sentence, any other by a colon; an
    // empty text takes the colon form.
    const bool sentence = !own.empty() && own.back() == '.';
    error.SetFirstError(Format(sentence ? "%s The actor given is %s; the call needs %s."
                                        : "%s: the actor given is %s; the call needs %s.",
                               text, DescribeActorKind(registry, e).c_str(), needed),
                        __FILE__, __LINE__);
}

}  // namespace tavik
