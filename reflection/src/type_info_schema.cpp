// The schema export: the keys common to every entry and the entry points that collect entries;
// each kind adds its own keys in its own source.
#include <typlex/attribute.h>
#include <typlex/core_type_info.h>
#include <typlex/type_info_schema.h>

#include <stdexcept>

namespace Typlex {

namespace detail {

namespace {

// Constructing a std::string from a null pointer is undefined, so a null name becomes empty text.
std::string NameOrEmpty(const char* name) { return name ? name : ""; }

}  // namespace

// The schema is flat: the referenced type gets its own entry in root, and the caller stores only
// the name, which is the key of that entry. A null type gives JSON null.
picojson::value SchemaReference(const TypeInfo* type, picojson::value& root) {
    if (!type) return picojson::value();
    type->SerializeTypeInfo(root);
    return picojson::value(NameOrEmpty(type->nameWithNamespace));
}

// Fills from the last digit backwards, four bits at a time, and keeps leading zeros: 0x2a becomes
// "000000000000002a".
std::string SchemaHex(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[size_t(i)] = kDigits[value & 0xF];
    return text;
}

picojson::value SchemaNumber(uint64_t value) { return picojson::value(int64_t(value)); }

void AddSchemaAttributes(const AttributeList& list, picojson::object& entry, picojson::value& root) {
    picojson::object attributes;
    for (const AttributeEntry& item : list) {
        if (!item.attribute) continue;
        const TypeInfo& type = *item.attribute->GetFinalTypeInfo();
        type.SerializeTypeInfo(root);
        // a do-not-serialize attribute type leaves the object empty
        picojson::value json{picojson::object()};
        type.Serialize(item.attribute, json);
        // The type name is the key, so of two attributes with the same type the later one stays.
        attributes[NameOrEmpty(type.nameWithNamespace)] = std::move(json);
    }
    if (!attributes.empty()) entry["attributes"] = picojson::value(std::move(attributes));
}

}  // namespace detail

void TypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    // The entry must already be a JSON object, because get does not convert other kinds.
    picojson::object& keys = entry.get<picojson::object>();
    keys["alignment"] = detail::SchemaNumber(alignment);
    detail::AddSchemaAttributes(attributes, keys, root);
    TyplexTypeTraits<CoreType>::GetTypeInfo()->SerializeInner(&coreType, keys["coreType"]);
    keys["name"] = picojson::value(detail::NameOrEmpty(name));
    keys["nameWithNamespace"] = picojson::value(detail::NameOrEmpty(nameWithNamespace));
    keys["sizeInBytes"] = detail::SchemaNumber(sizeInBytes);
    keys["typeId"] = picojson::value(detail::SchemaHex(typeId));
}

// Adds this type and the types it refers to. A root that is not an object is replaced by an empty
// one.
void TypeInfo::SerializeTypeInfo(picojson::value& root) const {
    if (!root.is<picojson::object>()) root = picojson::value(picojson::object());
    const std::string key = detail::NameOrEmpty(nameWithNamespace);
    // An existing key means the type is finished or is being described further up the call stack.
    // This check ends the recursion for types that refer to themselves.
    if (root.get<picojson::object>().count(key)) return;
    // the placeholder stops references back to this type while it is described
    root.get<picojson::object>()[key] = picojson::value(picojson::object());
    picojson::value entry{picojson::object()};
    try {
        SerializeTypeInfoImpl(entry, root);
    } catch (...) {
        // Without this erase, a later call would take the empty placeholder for a finished entry.
        // Entries already completed for other types stay in root.
        root.get<picojson::object>().erase(key);
        throw;
    }
    root.get<picojson::object>()[key] = std::move(entry);
}

std::string TypeInfo::TypeInfoToJson(bool pretty) const {
    picojson::value root{picojson::object()};
    SerializeTypeInfo(root);
    return root.serialize(pretty);
}

std::string TypeInfoListToJson(const TypeInfo* const* list, size_t count, bool pretty) {
    // A null list is accepted with a count of zero and gives an empty object.
    if (!list && count > 0) throw std::runtime_error("Null input array");
    picojson::value root{picojson::object()};
    for (size_t i = 0; i < count; ++i) {
        if (!list[i]) throw std::runtime_error("Null input");
        list[i]->SerializeTypeInfo(root);
    }
    return root.serialize(pretty);
}

}  // namespace Typlex
