/*
 * Derives ids and short names from full type names and reports when two native types claim one id.
 * SetTypeNames fills the fields that VerifyTypeIdIsUnique reads, so naming comes first. Checked
 * ids stay in one static map behind a mutex.
 */
#include <typlex/city_hash.h>
#include <typlex/type_registry.h>

#include "report.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Typlex {

// The id depends on the text alone, so two types with the same full name get the same id.
TypeId ComputeTypeId(const char* fullName) { return CityHash64(fullName, std::strlen(fullName)); }

uint64_t CalcHash64(const void* data, size_t length) {
    if (length == 0) throw std::runtime_error("Requires at least one byte");
    return CityHash64(static_cast<const char*>(data), length);
}

namespace {

struct TypeIdRegistry {
    std::mutex mutex;
    std::map<TypeId, std::string> nativeNames;
};

TypeIdRegistry& GetTypeIdRegistry() {
    // Created on first use, so types declared during static initialization find it ready whatever
    // the order of the source files.
    static TypeIdRegistry s_registry;
    return s_registry;
}

std::string NativeTypeName(const std::type_info& nativeType) {
    const char* text = nativeType.name();
    // Drops a leading '*' so that a name with the mark and one without it compare equal.
    return text[0] == '*' ? text + 1 : text;
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

void VerifyTypeIdIsUnique(const TypeInfo& info, const std::type_info& nativeType) {
    TypeIdRegistry& registry = GetTypeIdRegistry();
    const std::string native = NativeTypeName(nativeType);
    std::string held;
    {
        std::lock_guard lock(registry.mutex);
        // The first native type to use an id keeps it. Declaring that type again passes silently,
        // and a different type is reported but does not replace it.
        const auto [it, inserted] = registry.nativeNames.try_emplace(info.typeId, native);
        if (inserted || it->second == native) return;
        held = it->second;
    }
    // reported outside the lock: the application's log callback may itself declare types
    TYPLEX_REPORT(Error,
                  "Attempting to declare type \"%s\" with TypeId %" PRIu64
                  ", but type \"%s\" is already declared with the same TypeId. If either of these names are in an "
                  "anonymous namespace, then please give the namespace a name in order to disambiguate.",
                  info.nameWithNamespace ? info.nameWithNamespace : "", info.typeId, held.c_str());
}

namespace detail {

const char* MakeShortName(const char* fullName) {
    if (!std::strchr(fullName, '<')) {
        // Here the result points into fullName, which must outlive it. The template path below
        // returns a new array instead.
        const char* lastColon = std::strrchr(fullName, ':');
        return lastColon ? lastColon + 1 : fullName;
    }
    const int length = int(std::strlen(fullName));
    if (length > 255) throw std::runtime_error("Type name is too long");
    // walk from the end so that each "::" drops the qualifier just before it
    char reversed[256];
    int count = 0;
    for (int i = length - 1; i >= 0;) {
        if (i > 1 && fullName[i] == ':' && fullName[i - 1] == ':') {
            // For "std::vector<ns::Foo>" the walk copies ">ooF", skips "::" and "ns", copies
            // "<rotcev", then skips "::" and "std". Reversed, that is "vector<Foo>".
            i -= 2;
            while (i >= 0 && IsIdentifierChar(fullName[i])) --i;
            continue;
        }
        reversed[count++] = fullName[i--];
    }
    char* shortName = new char[count + 1];
    std::reverse_copy(reversed, reversed + count, shortName);
    shortName[count] = '\0';
    return shortName;
}

void SetTypeNames(TypeInfo& info, const char* fullName) {
    info.name = MakeShortName(fullName);
    // Only the pointer is stored, so the text must live as long as the type info.
    info.nameWithNamespace = fullName;
    info.typeId = ComputeTypeId(fullName);
}

}  // namespace detail

}  // namespace Typlex
