#pragma once
// Map type infos (kind CT_map): key-value containers. JSON is an object with one member per entry,
// named by the key; bytes are the 64-bit entry count, then each key's form followed by its value's.
// StdMapTypeInfo serves std::map and std::unordered_map.
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <map>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

namespace Typlex {

class MapTypeInfo : public TypeInfo {
public:
    const TypeInfo* keyType = nullptr;
    const TypeInfo* valueType = nullptr;

    // Called per entry with the key and value addresses; false stops the enumeration.
    using EntryVisitor = bool (*)(void* context, const void* key, const void* value);

    // Number of entries.
    virtual uint64_t GetNumEntries(const void* object) const = 0;
    // Calls `visit` once per entry, in the container's order, until it returns false.
    virtual void EnumerateEntries(const void* object, EntryVisitor visit, void* context) const = 0;
    // Removes every entry.
    virtual void ClearEntries(void* object) const = 0;
    // Inserts copies of the key and the value (replacing the value of a present key); false when
    // the container refuses them.
    virtual bool InsertEntry(void* object, const void* key, const void* value) const = 0;

    // Calls `callback(key, value)` once per entry until it returns false.
    template <typename F>
    void Enumerate(const void* object, F&& callback) const {
        using Callback = std::remove_reference_t<F>;
        EnumerateEntries(
            object,
            [](void* context, const void* key, const void* value) -> bool {
                return (*static_cast<Callback*>(context))(key, value);
            },
            const_cast<void*>(static_cast<const void*>(std::addressof(callback))));
    }

    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    void SerializeInner(const void* object, picojson::value& json) const override;
    // Clears the map, then reads each member into a new default key and value and inserts them.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // Reads the entries into a fresh map that replaces the object's entries on success; refuses
    // (false, map untouched) a count whose entries cannot fit in the bytes left, and any entry
    // that fails. Needs the map's construct operation.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    // Gives the object the entries of `source`, which may be left empty; the base copies them.
    virtual void TakeEntries(void* object, void* source) const;
    void PruneDefaults(const picojson::value& defaults, picojson::value& written) const override;
    // The common schema keys, then "keyType" and "valueType".
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

namespace detail {

// Completes a map type info made by a concrete class: kind, size, alignment, inner types, the names
// "name<key,value>" and the id, entered in the id registry with `type`. Throws "Type name is too
// long" past 255 characters.
void InitMapTypeInfo(MapTypeInfo& info, const char* name, const std::type_info& type, uint64_t sizeInBytes,
                     uint64_t alignment, const TypeInfo& keyType, const TypeInfo& valueType);

}  // namespace detail

// The map kind over a standard associative container M (std::map, std::unordered_map).
template <typename M>
class StdMapTypeInfo final : public MapTypeInfo {
public:
    void SetInner(const void* source, void* destination) const override { Map(destination) = Map(source); }

    uint64_t GetNumEntries(const void* object) const override { return Map(object).size(); }

    void EnumerateEntries(const void* object, EntryVisitor visit, void* context) const override {
        for (const auto& [key, value] : Map(object))
            if (!visit(context, &key, &value)) return;
    }

    void ClearEntries(void* object) const override { Map(object).clear(); }

    bool InsertEntry(void* object, const void* key, const void* value) const override {
        Map(object).insert_or_assign(*static_cast<const typename M::key_type*>(key),
                                     *static_cast<const typename M::mapped_type*>(value));
        return true;
    }

    void TakeEntries(void* object, void* source) const override { Map(object) = std::move(Map(source)); }

private:
    static M& Map(void* object) { return *static_cast<M*>(object); }
    static const M& Map(const void* object) { return *static_cast<const M*>(object); }
};

namespace detail {

// The type info of the standard map M named `name` ("std::map"), with M's lifetime operations.
template <typename M>
const TypeInfo* MakeStdMapTypeInfo(const char* name) {
    auto info = std::make_unique<StdMapTypeInfo<M>>();
    InitMapTypeInfo(*info, name, typeid(M), sizeof(M), alignof(M),
                    *TyplexTypeTraits<typename M::key_type>::GetTypeInfo(),
                    *TyplexTypeTraits<typename M::mapped_type>::GetTypeInfo());
    InitTypeInfoFunctionPointers<M>(*info);
    return info.release();
}

}  // namespace detail

}  // namespace Typlex

template <typename K, typename V>
struct TyplexTypeTraits<std::map<K, V>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo = Typlex::detail::MakeStdMapTypeInfo<std::map<K, V>>("std::map");
        return s_typeInfo;
    }
};

template <typename K, typename V>
struct TyplexTypeTraits<std::unordered_map<K, V>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo =
            Typlex::detail::MakeStdMapTypeInfo<std::unordered_map<K, V>>("std::unordered_map");
        return s_typeInfo;
    }
};
