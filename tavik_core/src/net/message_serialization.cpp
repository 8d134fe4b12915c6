/*
 * Turns messages into bytes and back: an 8-byte type identifier, then the payload as the type's
 * reflection writes it. Writing goes through ArrayWriter, which appends to the caller's array.
 * Reading looks the identifier up, creates the object, fills it, and then accepts it only if the
 * whole payload was used, its enumeration values name items, and writing it again gives the same
 * bytes. A refused object is deleted before the null return.
 */
#include <tavik_core/net/message_serialization.h>

#include <typlex/array_type_info.h>
#include <typlex/enum_type_info.h>
#include <typlex/optional_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>
#include <typlex/variant_type_info.h>

#include <algorithm>
#include <cstring>

namespace tavik::net {
namespace {

// Appends to a message byte array.
class ArrayWriter final : public Typlex::StreamWriter {
public:
    explicit ArrayWriter(DynamicArray<uint8_t>& bytes) : _bytes(bytes) {}
    bool Write(const void* data, size_t numBytes) override {
        uint8_t* out = AppendInPlace(numBytes);
        // the fields' pieces are mostly counts and scalars: fixed-size copies instead of a call
        switch (numBytes) {
            case 0: break;
            case 1: *out = *static_cast<const uint8_t*>(data); break;
            case 4: std::memcpy(out, data, 4); break;
            case 8: std::memcpy(out, data, 8); break;
            default: std::memcpy(out, data, numBytes);
        }
        return true;
    }
    bool TakesRawRuns() const override { return true; }
    // Grows the array and returns where the new bytes go. With 98 bytes held and a capacity of
    // 100, adding 4 grows to max(102, 200) = 200; adding 500 grows to max(598, 200) = 598.
    uint8_t* AppendInPlace(uint64_t numBytes) override {
        const size_t at = _bytes.size();
        // doubling: a large message is written in many small pieces
        if (at + numBytes > _bytes.capacity()) _bytes.GrowCapacity(std::max(at + numBytes, 2 * _bytes.capacity()));
        // The new bytes are uninitialised until the caller fills them, and the pointer holds only
        // until the next append, which may move the array.
        _bytes.resize_noinit(at + numBytes);
        return _bytes.data() + at;
    }

private:
    DynamicArray<uint8_t>& _bytes;
};

// Whether the type or one it holds is an enumeration: only those need the item walk.
bool HoldsEnum(const Typlex::TypeInfo& type) {
    switch (type.coreType) {
        case Typlex::CT_enum: return true;
        case Typlex::CT_struct:
            for (const Typlex::FieldTypeInfo* field : static_cast<const Typlex::StructTypeInfo&>(type).fields)
                if (HoldsEnum(*field->innerType)) return true;
            return false;
        case Typlex::CT_array: return HoldsEnum(*static_cast<const Typlex::ArrayTypeInfo&>(type).innerType);
        case Typlex::CT_optional: return HoldsEnum(*static_cast<const Typlex::OptionalTypeInfo&>(type).innerType);
        case Typlex::CT_variant:
            for (const Typlex::TypeInfo* inner : static_cast<const Typlex::VariantTypeInfo&>(type).innerTypes)
                if (HoldsEnum(*inner)) return true;
            return false;
        default: return false;
    }
}

// Whether every enumeration value in the object names an item.
bool EnumsNameItems(const Typlex::TypeInfo& type, const void* object) {
    switch (type.coreType) {
        case Typlex::CT_enum: {
            const auto& enumType = static_cast<const Typlex::EnumTypeInfo&>(type);
            return enumType.FindItemByValue(enumType.GetValue(object)) != nullptr;
        }
        case Typlex::CT_struct:
            for (const Typlex::FieldTypeInfo* field : static_cast<const Typlex::StructTypeInfo&>(type).fields)
                if (HoldsEnum(*field->innerType) && !EnumsNameItems(*field->innerType, field->GetFieldPtr(object)))
                    return false;
            return true;
        case Typlex::CT_array: {
            const auto& array = static_cast<const Typlex::ArrayTypeInfo&>(type);
            if (!HoldsEnum(*array.innerType)) return true;
            // Reached only when the element type can hold an enumeration.
            const uint64_t count = array.GetNumElements(object);
            for (uint64_t i = 0; i < count; ++i)
                if (!EnumsNameItems(*array.innerType, array.GetElement(object, i))) return false;
            return true;
        }
        case Typlex::CT_optional: {
            const auto& optional = static_cast<const Typlex::OptionalTypeInfo&>(type);
            const void* value = optional.GetOptionalValue(object);
            // An empty optional has no value to check and passes.
            return !value || EnumsNameItems(*optional.innerType, value);
        }
        case Typlex::CT_variant: {
            const auto& variant = static_cast<const Typlex::VariantTypeInfo&>(type);
            const uint64_t index = variant.GetInnerTypeIndex(object);
            // The index is checked before it selects a type; one outside the list fails the
            // object.
            return index < variant.innerTypes.size() &&
                   EnumsNameItems(*variant.innerTypes[index], variant.GetInnerObject(object));
        }
        default: return true;
    }
}

// Whether the object's byte form is exactly `payload`: a bool or presence byte other than 0 and 1
// reads as true and writes back as 1, so a payload that is not the canonical form is refused.
bool IsCanonicalForm(const Typlex::TypeInfo& type, const void* object, const uint8_t* payload, size_t size) {
    DynamicArray<uint8_t> written;
    // The canonical form has the payload's size, so one reservation is enough for a payload that
    // will be accepted.
    written.reserve(size);
    ArrayWriter writer(written);
    // Sizes are compared before contents, so memcmp stays within both buffers. Size 0 skips it, as
    // an empty array may have no data pointer.
    return Typlex::detail::ToBytes(object, type, writer) && written.size() == size &&
           (size == 0 || std::memcmp(written.data(), payload, size) == 0);
}

}  // namespace

// Uses the final type, so a message passed as its base is written with its own identifier and
// fields.
void SerializeMessage(const Message& message, DynamicArray<uint8_t>& bytes) {
    const Typlex::TypeInfo& type = *message.GetFinalTypeInfo();
    // Replaces what a reused buffer held, keeping its capacity; the writer then appends after
    // these 8 bytes.
    bytes.resize_noinit(8);
    const uint64_t id = type.typeId;
    // Lowest byte first whatever the host's byte order: an identifier of 0x0102 starts with the
    // bytes 02 01, then six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(id >> (8 * i));
    ArrayWriter writer(bytes);
    type.SerializeToBytes(&message, writer);
}

// Returns a message the caller must release with DeleteMessage, or null with `error` set. `lookup`
// decides which types are accepted, and it must return only types derived from Message, because
// the final cast is not checked.
Message* DeserializeMessage(const void* data, size_t size,
                            const std::function<const Typlex::TypeInfo*(Typlex::TypeId)>& lookup, Error& error) {
    if (!data) error.SetFirstError("Null message buffer", __FILE__, __LINE__);
    if (size < 8) error.SetFirstError("Insufficient message size", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t id = 0;
    // Shifts the bytes back in the order SerializeMessage wrote them; the size check above
    // guarantees there are 8.
    for (int i = 0; i < 8; ++i) id |= uint64_t(bytes[i]) << (8 * i);
    const Typlex::TypeInfo* type = lookup ? lookup(id) : nullptr;
    if (!type) {
        error.SetFirstError("Unknown message type", __FILE__, __LINE__);
        return nullptr;
    }
    // From here on the object belongs to this function until it is returned, so later failures
    // must go through the Delete below.
    void* object = type->New();
    if (!object) {
        error.SetFirstError("Unknown message type", __FILE__, __LINE__);
        return nullptr;
    }
    const uint8_t* payload = bytes + 8;
    const size_t payloadSize = size - 8;
    Typlex::SpanStreamReader reader({payload, payloadSize});
    if (!Typlex::detail::FromBytes(reader, object, *type))
        error.SetFirstError("Malformed message payload", __FILE__, __LINE__);
    // If the type's fields take 8 bytes and the payload has 10, the 2 left over refuse the
    // message.
    if (reader.GetNumBytesRead() != payloadSize)
        error.SetFirstError("Trailing bytes in message payload", __FILE__, __LINE__);
    // Both checks read the finished object, so they run only after reading has succeeded.
    if (error.IsOK() && (!EnumsNameItems(*type, object) || !IsCanonicalForm(*type, object, payload, payloadSize)))
        error.SetFirstError("Malformed message payload", __FILE__, __LINE__);
    if (!error.IsOK()) {
        type->Delete(object);
        return nullptr;
    }
    // The untyped pointer is taken as a BaseObject first and then cast down, so the compiler can
    // apply the offset between the two.
    return static_cast<Message*>(static_cast<Typlex::BaseObject*>(object));
}

// Deletes through the final type, the counterpart of the New that created the object. Null is
// ignored.
void DeleteMessage(Message* message) {
    if (message) message->GetFinalTypeInfo()->Delete(message);
}

}  // namespace tavik::net
