#pragma once
// One message as bytes: the little-endian 8-byte type id of its most derived class, then the
// reflection library's byte form of the object.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik_core/net/message.h>
#include <typlex/type_id.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavik::net {

// Replaces the content of `bytes` with the message's bytes.
void SerializeMessage(const Message& message, DynamicArray<uint8_t>& bytes);

// Decodes one message of a type `lookup` knows; null with `error` set otherwise. Counts that the
// remaining bytes cannot hold, bool bytes other than 0 and 1, presence bytes other than 0 and 1
// and enumeration values without an item are malformed. Free the result with DeleteMessage.
Message* DeserializeMessage(const void* data, size_t size,
                            const std::function<const Typlex::TypeInfo*(Typlex::TypeId)>& lookup, Error& error);

void DeleteMessage(Message* message);

}  // namespace tavik::net
