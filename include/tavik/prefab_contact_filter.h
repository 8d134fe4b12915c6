#pragma once
// Contact-filter section of a scene description: contact switches between named actors and
// between named contact layers, applied by the prefab import when it instantiates the description.
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>

#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik::prefab {

// One switch between two actors, named as in the description.
struct ActorContactEntry {
    // "tavik::prefab::ActorContactEntry": "enable", "actors", "includeNestedActors" (left out of
    // JSON while true).
    static const Typlex::TypeInfo* GetTypeInfo();

    bool enable = true;                  // whether contact between the two actors is on
    DynamicArray<DynamicString> actors;  // the two actor names
    bool includeNestedActors = true;     // also the links and nested soft actors of the named actors
};

// One switch between two contact layers, named as in the actors' "layer" fields.
struct LayerContactEntry {
    // "tavik::prefab::LayerContactEntry": "enable", "layers".
    static const Typlex::TypeInfo* GetTypeInfo();

    bool enable = true;                  // whether contact between the two layers is on
    DynamicArray<DynamicString> layers;  // the two layer names
};

// The contact switches of a description; an absent list differs from a present empty one.
struct ContactFilter {
    // "tavik::prefab::ContactFilter": "_comment" and the four lists, each left out of JSON while
    // absent.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    std::optional<DynamicArray<ActorContactEntry>> actorContactAsymmetric;
    std::optional<DynamicArray<ActorContactEntry>> actorContactSymmetric;
    std::optional<DynamicArray<LayerContactEntry>> layerContactAsymmetric;
    std::optional<DynamicArray<LayerContactEntry>> layerContactSymmetric;
};

}  // namespace tavik::prefab
