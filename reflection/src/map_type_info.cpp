/*
 * Reads and writes maps of any key and value type through the reflected operations of those two
 * types. Entries are walked with Enumerate and added with InsertEntry, each new one being built in
 * scratch storage first. JSON holds a map as an object whose member names stand for the keys, and
 * KeyJson undoes the naming that SerializeInner does. The byte form is a count followed by the
 * entries. A JSON read clears the target before filling it, whereas a byte read fills a separate
 * map and replaces the target at the end.
 */
#include <typlex/array_type_info.h>
#include <typlex/default_allocator.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/map_type_info.h>
#include <typlex/stream.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_name.h>
#include <typlex/type_registry.h>

#include "default_value_json.h"
#include "report.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Typlex {

namespace {

// One default key or value in storage of the library's default resource, made anew for each entry
// so that no entry starts from what the one before left behind.
class ScratchValue {
public:
    explicit ScratchValue(const TypeInfo& type) : _type(type) {
        // Checked before the allocation: a constructor that throws gets no destructor call, so
        // storage taken earlier would leak.
        if (!type._constructInPlace)
            throw std::runtime_error("Cannot read map entries of a type without a construct operation");
        _storage = GetDefaultAllocator()->allocate(type.sizeInBytes, type.alignment);
    }
    ~ScratchValue() {
        Destroy();
        GetDefaultAllocator()->deallocate(_storage, _type.sizeInBytes, _type.alignment);
    }
    ScratchValue(const ScratchValue&) = delete;
    ScratchValue& operator=(const ScratchValue&) = delete;

    // A freshly constructed default value.
    void* Renew() {
        // The previous value must be destroyed before another is constructed over it, or what it
        // owns is lost. The flag is set only after construction returns, so a constructor that
        // throws leaves nothing marked for destruction.
        Destroy();
        _type._constructInPlace(_storage);
        _constructed = true;
        return _storage;
    }

private:
    void Destroy() {
        if (_constructed && _type._destructInPlace) _type._destructInPlace(_storage);
        _constructed = false;
    }

    const TypeInfo& _type;
    void* _storage = nullptr;
    bool _constructed = false;
};

// The JSON of a key named `name`: the name itself for string keys, else the name parsed as JSON.
// An enumeration's item name, which is no JSON text, is taken as the string that the enum wrote.
picojson::value KeyJson(const TypeInfo& keyType, const std::string& name, int& issues) {
    // A string key named 5 stays the string "5", while for an integer key the same name is parsed
    // into the number 5.
    if (keyType.coreType == CT_string) return picojson::value(name);
    picojson::value json;
    const std::string error = detail::ParseJson(name, json);
    if (!error.empty() && keyType.coreType == CT_enum) return picojson::value(name);
    // A name that parses to null is refused like malformed text. Either way the issue is counted
    // and the caller still goes on with the entry.
    if (!error.empty() || json.is<picojson::null>()) {
        TYPLEX_REPORT(Error, "Attempting to parse malformed JSON in map key.\n  JSON: %s\n  error: %s\n",
                      detail::JsonExcerpt(name).c_str(),
                      error.empty() ? "unknown" : error.c_str());
        ++issues;
    }
    return json;
}

}  // namespace

bool MapTypeInfo::IsValidInner(const void* object, const AttributeList& attributes) const {
    bool valid = true;
    Enumerate(object, [&](const void* key, const void* value) {
        // `valid` is overwritten per entry, so the result rests on Enumerate stopping once the
        // callback returns false. An empty map is valid.
        valid = keyType->IsValidInner(key, attributes) && valueType->IsValidInner(value, attributes);
        return valid;
    });
    return valid;
}

void MapTypeInfo::SerializeInner(const void* object, picojson::value& json) const {
    picojson::object members;
    Enumerate(object, [&](const void* key, const void* value) {
        picojson::value keyJson;
        keyType->SerializeInner(key, keyJson);
        // A key whose JSON is a string gives its bare text, without quotes; any other key gives
        // its serialized JSON, so the integer 5 becomes the name "5".
        const std::string name = keyJson.is<std::string>() ? keyJson.get<std::string>() : keyJson.serialize();
        valueType->SerializeInner(value, members[name]);
        return true;
    });
    json = picojson::value(std::move(members));
}

void MapTypeInfo::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                   int& issues) const {
    // a value of the wrong JSON type is refused before the entries are cleared
    const picojson::object& members = json.get<picojson::object>();
    // Asked before ClearEntries, so a refused map counts one issue and keeps its old entries.
    if (!detail::TakeJsonMemory(members.size(), keyType->sizeInBytes + valueType->sizeInBytes, "map")) {
        ++issues;
        return;
    }
    ClearEntries(object);
    ScratchValue key(*keyType);
    ScratchValue value(*valueType);
    for (const auto& [name, valueJson] : members) {
        const picojson::value keyJson = KeyJson(*keyType, name, issues);
        void* newKey = key.Renew();
        void* newValue = value.Renew();
        keyType->DeserializeInner(keyJson, newKey, flags, issues);
        valueType->DeserializeInner(valueJson, newValue, flags, issues);
        InsertEntry(object, newKey, newValue);
    }
}

bool MapTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    // Two entries are laid out as the count 2, then key, value, key, value, with nothing between
    // them. DeserializeFromBytesInner must read in this same order.
    const uint64_t count = GetNumEntries(object);
    if (!writer.Write(&count, sizeof(count))) return false;
    bool written = true;
    Enumerate(object, [&](const void* key, const void* value) {
        written = keyType->SerializeToBytesInner(key, writer) && valueType->SerializeToBytesInner(value, writer);
        return written;
    });
    return written;
}

bool MapTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint64_t count;
    if (!ReadCount(reader, count, detail::MinByteFormSize(*keyType) + detail::MinByteFormSize(*valueType)))
        return false;
    ScratchValue key(*keyType);
    ScratchValue value(*valueType);
    // entries go into a fresh map that replaces the target only once all of them were read
    ScratchValue fresh(*this);
    // On a failure below, `fresh` destroys the partly filled map and the target is left as it was.
    void* entries = fresh.Renew();
    for (uint64_t i = 0; i < count; ++i) {
        void* newKey = key.Renew();
        void* newValue = value.Renew();
        // The key has to be read before the value, and an entry that InsertEntry refuses fails the
        // whole read.
        if (!keyType->DeserializeFromBytesInner(reader, newKey) ||
            !valueType->DeserializeFromBytesInner(reader, newValue) || !InsertEntry(entries, newKey, newValue))
            return false;
    }
    TakeEntries(object, entries);
    return true;
}

// SetInner takes the source first. The source must remain a destructible map afterwards, since the
// scratch value holding it still destroys it.
void MapTypeInfo::TakeEntries(void* object, void* source) const { SetInner(source, object); }

// Entries are compared with the value type's default, not with the map's own default, because
// DeserializeInner starts each value from a fresh default. The loop shortens values but removes no
// entry, so every key survives.
void MapTypeInfo::PruneDefaults(const picojson::value&, picojson::value& written) const {
    if (!written.is<picojson::object>()) return;
    picojson::value defaultValue;
    if (!detail::DefaultValueJson(*valueType, defaultValue)) return;
    for (auto& [name, entry] : written.get<picojson::object>()) valueType->PruneDefaults(defaultValue, entry);
}

void MapTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    // The base goes first; `entry` must be an object by the time its members are added below.
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    keys["keyType"] = detail::SchemaReference(keyType, root);
    keys["valueType"] = detail::SchemaReference(valueType, root);
}

namespace detail {

void InitMapTypeInfo(MapTypeInfo& info, const char* name, const std::type_info& type, uint64_t sizeInBytes,
                     uint64_t alignment, const TypeInfo& keyType, const TypeInfo& valueType) {
    info.coreType = CT_map;
    info.sizeInBytes = sizeInBytes;
    info.alignment = alignment;
    // Only the addresses are kept, so both types must outlive `info`. Their names must already be
    // set, as the map's name is built from them: M with K and V gives "M<K,V>".
    info.keyType = &keyType;
    info.valueType = &valueType;
    SetTypeNames(info, MakeTypeName(name, "<", keyType.nameWithNamespace, ",", valueType.nameWithNamespace, ">"));
    VerifyTypeIdIsUnique(info, type);
}

}  // namespace detail

}  // namespace Typlex
