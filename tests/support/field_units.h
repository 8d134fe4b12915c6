#pragma once
// The unit text of a reflected field, for the record tests.
#include <gtest/gtest.h>
#include <typlex/attribute.h>
#include <typlex/struct_type_info.h>

#include <string>
#include <string_view>

namespace tavik::test {

// The units attached to field `name` of the struct `info`, "" when none; a missing field fails.
inline std::string FieldUnits(const Typlex::TypeInfo* info, std::string_view name) {
    const auto* field = static_cast<const Typlex::StructTypeInfo*>(info)->FindField(name);
    EXPECT_NE(field, nullptr) << name;
    if (!field) return "<no field>";
    const auto* units = Typlex::FindAttributeOf<Typlex::Attribute_Units>(field->attributes);
    return units ? units->units : "";
}

}  // namespace tavik::test
