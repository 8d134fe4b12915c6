/*
 * Creates a default object of a type, writes its JSON form and deletes the object through the same
 * type.
 */
#include <typlex/attribute.h>
#include <typlex/json_value.h>

#include "default_value_json.h"

#include <memory>

namespace Typlex::detail {

bool DefaultValueJson(const TypeInfo& type, picojson::value& json) {
    const auto deleter = [&type](void* object) { type.Delete(object); };
    const std::unique_ptr<void, decltype(deleter)> value(type.New(), deleter);
    if (!value) return false;
    // Built aside, so `json` also stays untouched if SerializeInner throws.
    picojson::value result{picojson::object()};
    if (!type.HasAttribute(Attribute_DoNotSerialize::GetTypeId())) type.SerializeInner(value.get(), result);
    json = std::move(result);
    return true;
}

}  // namespace Typlex::detail
