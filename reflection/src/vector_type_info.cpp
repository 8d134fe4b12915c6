/*
 * Handles std::vector<bool>, whose packed bits have no bool address, by working on whole vectors
 * or bit by bit instead of through element pointers. JSON holds an array of booleans, and the byte
 * form a 64-bit count followed by one byte per bit. A separate helper sets up dynamic array type
 * infos in general.
 */
#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/type_registry.h>
#include <typlex/vector_type_info.h>

#include <stdexcept>

namespace Typlex {

namespace {

using Bits = std::vector<bool>;

// The cast is unchecked, so the object must really be a std::vector<bool>.
Bits& BitsAt(void* object) { return *static_cast<Bits*>(object); }
const Bits& BitsAt(const void* object) { return *static_cast<const Bits*>(object); }

// Being noreturn lets both GetElement overloads end without a return value.
[[noreturn]] void ThrowNoElementAddress() {
    throw std::runtime_error("GetElement not supported for type std::vector<bool>");
}

}  // namespace

uint64_t VectorTypeInfo<Bits>::GetNumElements(const void* object) const { return BitsAt(object).size(); }

bool VectorTypeInfo<Bits>::SetNumElements(void* object, uint64_t count) const {
    // Growing appends false bits and shrinking drops bits from the end.
    BitsAt(object).resize(count, false);
    return true;
}

void* VectorTypeInfo<Bits>::GetElement(void*, uint64_t) const { ThrowNoElementAddress(); }

const void* VectorTypeInfo<Bits>::GetElement(const void*, uint64_t) const { ThrowNoElementAddress(); }

void VectorTypeInfo<Bits>::SetInner(const void* source, void* destination) const {
    BitsAt(destination) = BitsAt(source);
}

bool VectorTypeInfo<Bits>::IsValidInner(const void* object, const AttributeList& attributes) const {
    // The loop variable is a real bool, so its address can go to the element check. An empty
    // vector is valid.
    for (const bool bit : BitsAt(object))
        if (!innerType->IsValidInner(&bit, attributes)) return false;
    return true;
}

void VectorTypeInfo<Bits>::SerializeInner(const void* object, picojson::value& json) const {
    const Bits& bits = BitsAt(object);
    picojson::array values;
    values.reserve(bits.size());
    for (const bool bit : bits) values.emplace_back(bit);
    json = picojson::value(std::move(values));
}

// Expects an array of booleans. The flags and the issue count are not used here, so a mismatch is
// left to picojson's get.
void VectorTypeInfo<Bits>::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags, int&) const {
    const picojson::array& values = json.get<picojson::array>();
    Bits& bits = BitsAt(object);
    bits.clear();
    bits.reserve(values.size());
    for (const picojson::value& value : values) bits.push_back(value.get<bool>());
}

bool VectorTypeInfo<Bits>::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const Bits& bits = BitsAt(object);
    const uint64_t count = bits.size();
    // The count goes first so that the reader knows how many bytes follow. Bits 1, 0, 1 take 11
    // bytes: 8 for the count and 3 for the values.
    if (!writer.Write(&count, sizeof(count))) return false;
    for (const bool bit : bits) {
        const uint8_t byte = bit ? 1 : 0;
        if (!writer.Write(&byte, 1)) return false;
    }
    return true;
}

bool VectorTypeInfo<Bits>::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint64_t count;
    if (!ReadCount(reader, count, 1)) return false;
    // Reads into a local vector that replaces the object only at the end, so a stream that stops
    // early leaves the old bits in place.
    Bits bits(count, false);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t byte;
        if (!reader.Read(&byte, 1)) return false;
        // The writer stores 0 or 1, but any nonzero byte reads as true.
        bits[i] = byte != 0;
    }
    BitsAt(object) = std::move(bits);
    return true;
}

namespace detail {

void InitDynamicArrayTypeInfoImpl(ArrayTypeInfo& info, const char* name, bool isTemplateName,
                                  const TypeInfo& element, const std::type_info& type, uint64_t sizeInBytes,
                                  uint64_t alignment, uint64_t maxSizeInName) {
    if (!name) throw std::runtime_error("Missing type name");
    // no count: a template name becomes "name<E>"
    SetArrayTypeNames(info, name, isTemplateName, element, maxSizeInName);
    info.coreType = CT_array;
    // Keeps the address of the element's type info, which must therefore outlive this one.
    info.innerType = &element;
    info.sizeInBytes = sizeInBytes;
    info.alignment = alignment;
    // Runs after the naming step because the check reads the type's id and full name.
    VerifyTypeIdIsUnique(info, type);
}

}  // namespace detail

}  // namespace Typlex
