#pragma once
// Type info of the axis conventions: "tavik::CoordinateSpaceAxes" over uint16, its 48 items in
// the order of the enumeration, each with a display name such as "X-right, Y-up, Z-forward
// (Unity)". Construct stores 0, which names no item. The coordinate space record's getter is its
// static GetTypeInfo member.
#include <tavik/coordinate_space.h>

#include <typlex/type_traits.h>

template <>
struct TyplexTypeTraits<tavik::CoordinateSpaceAxes> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
