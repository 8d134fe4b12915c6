#pragma once
// JSON form of a default-constructed value, the reference that default omission prunes against.
#include <typlex/type_info.h>

namespace Typlex::detail {

// Fills `json` with the form of a new default value of `type` as a nested writer sees it (left an
// empty object for a do-not-serialize type); false, `json` untouched, when the type has no construct
// operation.
bool DefaultValueJson(const TypeInfo& type, picojson::value& json);

}  // namespace Typlex::detail
