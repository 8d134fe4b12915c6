#pragma once
// Names and ids of type infos, and the process-wide check that an id names one native type.
#include <typlex/type_info.h>

#include <typeinfo>

namespace Typlex {

// Enters `info`'s id with the run-time name of `nativeType`; logs a clash report when another
// native type already holds the id (the new type info stays in use).
void VerifyTypeIdIsUnique(const TypeInfo& info, const std::type_info& nativeType);

namespace detail {

// Short name of a full name: every namespace and class qualifier removed, also inside template
// arguments ("a::B<a::C::D>" gives "B<D>"). The result lives for the process. Throws
// std::runtime_error "Type name is too long" past 255 characters.
const char* MakeShortName(const char* fullName);

// Sets the full name, the short name and the id of `info` from `fullName` (kept, not copied).
void SetTypeNames(TypeInfo& info, const char* fullName);

}  // namespace detail

}  // namespace Typlex
