// The captured scene state as one JSON document, grouped by actor, constraint and other entity.
#include <capture/tavik_capture.h>

#include <constraint/tavik_constraint.h>
#include <ecs/tavik_ecs_registry.h>
#include <world/tavik_common_components.h>

#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/enum_item_name.h>
#include <typlex/json_value.h>
#include <typlex/type_info.h>

#include <cstdio>
#include <exception>
#include <map>

namespace tavik::capture {

namespace {

using EntityComponents = std::map<uint32_t, picojson::object>;  // by entity identifier

// `base`, or the first of base2, base3, ... that `members` does not hold yet.
std::string UniqueKey(const picojson::object& members, const std::string& base) {
    // The first user of a name keeps it bare. With "box" and "box2" already present, another "box"
    // tries "box2", finds it taken and becomes "box3".
    if (members.count(base) == 0) return base;
    for (int n = 2;; ++n) {
        // 16 characters hold any int with its terminator, so the number is not cut off.
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "%d", n);
        std::string key = base + suffix;
        if (members.count(key) == 0) return key;
    }
}

// The reflected JSON of one value; a value without a JSON form (a non-finite number) is reported
// with the type's name and the entity, 0 for a context value.
picojson::value ToJson(const Typlex::TypeInfo& type, const void* value, uint32_t entity, Error& error) {
    picojson::value json;
    try {
        type.SerializeInner(value, json);
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to serialize component data: ") + type.name + " of entity " +
                                    std::to_string(entity) + " (" + e.what() + ")";
        // The failure is only recorded and the caller's enumeration goes on; CaptureStateToJson
        // drops the unfinished result afterwards.
        error.SetFirstError(message, __FILE__, __LINE__);
    }
    return json;
}

// Takes the components by value so that callers can move them in without copying a large JSON
// tree.
picojson::value EntityObject(uint32_t entity, picojson::object components) {
    picojson::object object;
    object["_handle"] = picojson::value(int64_t{entity});
    object["components"] = picojson::value(std::move(components));
    return picojson::value(std::move(object));
}

}  // namespace

std::string CaptureStateToJson(entt::registry& registry, bool pretty, Error& error) {
    if (!error.IsOK()) return {};
    picojson::object scene;
    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureStateCtx::GetTypeInfo()->typeId,
                                          [&](const ecs::ComponentTypeInfo& info) {
                                              // A context type with no value in this registry gets
                                              // no entry, not even a null one.
                                              if (const void* value = info.tryCtx(registry))
                                                  scene[info.reflectionInfo->name] =
                                                      ToJson(*info.reflectionInfo, value, 0, error);
                                          });

    // The maps are ordered by entity identifier, so numbered keys and the order of "misc" follow
    // the identifiers, not the order in which the storages hold the entities.
    EntityComponents actors;
    EntityComponents constraints;
    EntityComponents others;
    ecs::EnumerateComponentsWithAttribute(
        registry, attribute::CaptureState::GetTypeInfo()->typeId, [&](const ecs::ComponentTypeInfo& info) {
            // Values are fetched entity by entity here, so the type needs `getComponent`, where
            // the binary capture needs packed pages.
            if (!info.getComponent || !details::IsCapturedNow(registry, info)) return;
            auto& storage = info.getStorage(registry);
            for (const entt::entity e : storage) {
                // The actor test comes first, so an entity carrying both infos is listed as an
                // actor.
                EntityComponents& group = registry.all_of<CActorInfo>(e)         ? actors
                                          : registry.all_of<CConstraintInfo>(e) ? constraints
                                                                                 : others;
                // The full identifier, version bits included, is the key, which lets the grouping
                // below turn it back into the same entity.
                const uint32_t id = entt::to_integral(e);
                group[id][info.reflectionInfo->name] =
                    ToJson(*info.reflectionInfo, info.getComponent(storage, e), id, error);
            }
        });
    // Stops before any document is built, so a value without a JSON form yields an empty string
    // and not partial text.
    if (!error.IsOK()) return {};

    picojson::object document;
    if (!actors.empty()) {
        picojson::object members;
        for (auto& [id, components] : actors) {
            const CActorInfo& actor = registry.get<CActorInfo>(entt::entity(id));
            const std::string type = Typlex::EnumItemName(actor.type);
            picojson::value object = EntityObject(id, std::move(components));
            // The name is stored even when empty, because the member's key may be the kind or
            // carry a number and so does not tell the actual name.
            object.get<picojson::object>()["_name"] = picojson::value(actor.name);
            object.get<picojson::object>()["_type"] = picojson::value(type);
            // The key is worked out before `members` gains the new entry, so an object does not
            // collide with itself.
            members[UniqueKey(members, actor.name.empty() ? type : actor.name)] = std::move(object);
        }
        document["actors"] = picojson::value(std::move(members));
    }
    if (!constraints.empty()) {
        picojson::object members;
        for (auto& [id, components] : constraints) {
            const std::string type =
                Typlex::EnumItemName(registry.get<CConstraintInfo>(entt::entity(id)).type);
            picojson::value object = EntityObject(id, std::move(components));
            object.get<picojson::object>()["_type"] = picojson::value(type);
            // Constraints have no name here, so the second one of a kind gets its kind followed by
            // 2.
            members[UniqueKey(members, type)] = std::move(object);
        }
        document["constraints"] = picojson::value(std::move(members));
    }
    if (!others.empty()) {
        picojson::array misc;
        // Neither a name nor a kind is at hand for these entities, so they form an array and are
        // told apart by "_handle".
        for (auto& [id, components] : others) misc.push_back(EntityObject(id, std::move(components)));
        document["misc"] = picojson::value(std::move(misc));
    }
    if (!scene.empty()) document["scene"] = picojson::value(std::move(scene));
    // With nothing captured, this gives an empty JSON object, which a caller can tell from the
    // empty string of a failure.
    return picojson::value(std::move(document)).serialize(pretty);
}

}  // namespace tavik::capture
