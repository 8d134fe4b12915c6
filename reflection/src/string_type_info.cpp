/*
 * Describes string types to the reflection system. StringTypeInfo writes JSON, bytes and schema
 * through GetStringView alone, so a concrete string type supplies just the access to its
 * characters and the ways to set them. StdStringTypeInfo does this for std::string, and the trait
 * function at the end creates its single description on first use.
 */
#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/string_type_info.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_registry.h>

namespace Typlex {

bool StringTypeInfo::IsValidInner(const void*, const AttributeList&) const { return true; }

void StringTypeInfo::SerializeInner(const void* object, picojson::value& json) const {
    json = picojson::value(std::string(GetStringView(object)));
}

// The layout must match serde::bytes::Serialize, because StdStringTypeInfo reads it back with that
// function's counterpart.
bool StringTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const std::string_view text = GetStringView(object);
    const uint64_t length = text.size();
    if (!writer.Write(&length, sizeof(length))) return false;
    return writer.Write(text.data(), text.size());
}

void StringTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    // The base goes first: the get below needs entry to hold an object already.
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    keys["isNullTerminated"] = picojson::value(isNullTerminated);
    keys["isReadOnly"] = picojson::value(isReadOnly);
}

namespace detail {

void InitStringTypeInfo(StringTypeInfo& info, const char* fullName, const std::type_info& type, uint64_t sizeInBytes,
                        uint64_t alignment) {
    info.coreType = CT_string;
    info.sizeInBytes = sizeInBytes;
    info.alignment = alignment;
    SetTypeNames(info, fullName);
    VerifyTypeIdIsUnique(info, type);
}

}  // namespace detail

namespace {

class StdStringTypeInfo final : public StringTypeInfo {
public:
    void SetInner(const void* source, void* destination) const override {
        Text(destination) = Text(source);
    }

    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags, int&) const override {
        // For a JSON value that is not a string, picojson's get throws by default, and the
        // enclosing field's DeserializeInner counts a runtime_error as an issue.
        Text(object) = json.get<std::string>();
    }

    // a length beyond the bytes left is refused before anything changes
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        return serde::bytes::Deserialize(reader, Text(object));
    }

    // The view points into the string itself and ends with its next change.
    std::string_view GetStringView(const void* object) const override { return Text(object); }

    bool SetFromStringView(void* object, std::string_view text) const override {
        Text(object).assign(text.data(), text.size());
        return true;
    }

private:
    static std::string& Text(void* object) { return *static_cast<std::string*>(object); }
    static const std::string& Text(const void* object) { return *static_cast<const std::string*>(object); }
};

}  // namespace

}  // namespace Typlex

const Typlex::TypeInfo* TyplexTypeTraits<std::string>::GetTypeInfo() {
    // The static is initialized once even when threads race here, and the description is never
    // deleted, so pointers to it stay good until the process ends.
    static const Typlex::TypeInfo* s_typeInfo = [] {
        auto* info = new Typlex::StdStringTypeInfo();
        Typlex::detail::InitStringTypeInfoOf<std::string>(*info, "std::string");
        return info;
    }();
    return s_typeInfo;
}
