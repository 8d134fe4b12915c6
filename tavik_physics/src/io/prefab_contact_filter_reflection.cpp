/*
 * Describes the contact filter of a scene: entries that switch contact on or off for actors or for
 * layers, and the record that gathers them into asymmetric and symmetric lists. The type infos are
 * built on first use and then shared.
 */
#include <tavik/prefab_contact_filter.h>

#include "io/prefab_record_builder.h"

namespace tavik::prefab {

const Typlex::TypeInfo* ActorContactEntry::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ActorContactEntry>("tavik::prefab::ActorContactEntry", [](auto& record) {
            // DoNotSerializeDefaults belongs to includeNestedActors alone, the field added last.
            // The enable and actors keys do not get the attribute.
            record.Field("enable", &ActorContactEntry::enable)
                .Field("actors", &ActorContactEntry::actors)
                .Field("includeNestedActors", &ActorContactEntry::includeNestedActors)
                .DoNotSerializeDefaults();
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* LayerContactEntry::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<LayerContactEntry>("tavik::prefab::LayerContactEntry", [](auto& record) {
            // Unlike the actor entry, no field here carries DoNotSerializeDefaults.
            record.Field("enable", &LayerContactEntry::enable).Field("layers", &LayerContactEntry::layers);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ContactFilter::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ContactFilter>("tavik::prefab::ContactFilter", [](auto& record) {
            // Actor and layer entries have separate lists, so a list's key also tells which entry
            // type it holds.
            record.Field("_comment", &ContactFilter::_comment)
                .Field("actorContactAsymmetric", &ContactFilter::actorContactAsymmetric)
                .Field("actorContactSymmetric", &ContactFilter::actorContactSymmetric)
                .Field("layerContactAsymmetric", &ContactFilter::layerContactAsymmetric)
                .Field("layerContactSymmetric", &ContactFilter::layerContactSymmetric);
        });
    return s_typeInfo;
}

}  // namespace tavik::prefab
