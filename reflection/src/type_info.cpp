/*
 * Supplies the base behaviour that type infos share: fallbacks for optional operations, and the
 * life cycle of objects handled through void pointers. New and Clone allocate by the type's size
 * and alignment, and Delete gives back the same amount, so it needs the same resource the object
 * came from. Set and IsValid wrap the Inner virtuals and add the type's own attributes.
 */
#include <typlex/attribute.h>
#include <typlex/default_allocator.h>
#include <typlex/type_info.h>

#include <stdexcept>

namespace Typlex {

// The first entry with the id wins. An entry whose attribute pointer is null gives the same result
// as no entry, so HasAttribute is false for it.
const Attribute* FindAttribute(const AttributeList& list, TypeId id) {
    for (const AttributeEntry& entry : list)
        if (entry.typeId == id) return entry.attribute;
    return nullptr;
}

bool HasAttribute(const AttributeList& list, TypeId id) { return FindAttribute(list, id) != nullptr; }

bool TypeInfo::IsMemCopySafe() const { return false; }

uint64_t TypeInfo::ToUInt64(const void*) const {
    throw std::runtime_error("TypeInfo::ToUInt64 not supported for this type");
}

void TypeInfo::FromUInt64(uint64_t, void*) const {
    throw std::runtime_error("TypeInfo::FromUInt64 not supported for this type");
}

void TypeInfo::PruneDefaults(const picojson::value&, picojson::value&) const {}

bool TypeInfo::ChecksRawCopies() const { return false; }

bool TypeInfo::IsValidRawCopy(const void*) const { return true; }

const RawPadding* TypeInfo::GetRawPadding() const { return nullptr; }

namespace {

std::pmr::memory_resource* ResourceOrDefault(std::pmr::memory_resource* resource) {
    return resource ? resource : GetDefaultAllocator();
}

}  // namespace

void* TypeInfo::New(std::pmr::memory_resource* resource) const {
    // A type without a construct operation yields null before any memory is taken, so callers must
    // check the result.
    if (!_constructInPlace) return nullptr;
    resource = ResourceOrDefault(resource);
    void* storage = resource->allocate(sizeInBytes, alignment);
    try {
        // A throwing constructor leaves no object to destroy, only storage to return.
        _constructInPlace(storage);
    } catch (...) {
        resource->deallocate(storage, sizeInBytes, alignment);
        throw;
    }
    return storage;
}

void* TypeInfo::Clone(const void* source, std::pmr::memory_resource* resource) const {
    if (!_copyConstructInPlace) return nullptr;
    resource = ResourceOrDefault(resource);
    void* storage = resource->allocate(sizeInBytes, alignment);
    try {
        _copyConstructInPlace(storage, source);
    } catch (...) {
        resource->deallocate(storage, sizeInBytes, alignment);
        throw;
    }
    return storage;
}

void TypeInfo::Delete(void* object, std::pmr::memory_resource* resource) const {
    if (!object) return;
    // a type without a destroy operation is trivially destructible
    if (_destructInPlace) _destructInPlace(object);
    ResourceOrDefault(resource)->deallocate(object, sizeInBytes, alignment);
}

void TypeInfo::Set(const void* source, void* destination) const {
    // The callback runs after the new value is in place and is skipped if SetInner throws. Code
    // that calls SetInner directly, as a variant does for its alternative, does not trigger it.
    SetInner(source, destination);
    if (const auto* onChanged = FindAttributeOf<Attribute_OnChanged>(attributes)) onChanged->callback();
}

bool TypeInfo::IsValid(const void* object) const { return IsValidInner(object, attributes); }

}  // namespace Typlex
