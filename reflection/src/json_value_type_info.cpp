/*
 * Lets a picojson::value be a reflected type of its own. In JSON the held value is copied through
 * unchanged in both directions, while the byte form is the value's JSON text written as a
 * std::string and parsed again on reading. MakePicojsonValueTypeInfo builds the description that
 * offers these operations.
 */
#include <typlex/json.h>
#include <typlex/json_value_type_info.h>
#include <typlex/stream.h>
#include <typlex/string_type_info.h>
#include <typlex/type_registry.h>

#include "report.h"

#include <string>

namespace Typlex {

namespace {

class PicojsonValueTypeInfoImpl final : public TypeInfo {
public:
    void SetInner(const void* source, void* destination) const override { Value(destination) = Value(source); }

    // Any JSON value is acceptable, null included.
    bool IsValidInner(const void*, const AttributeList&) const override { return true; }

    void SerializeInner(const void* object, picojson::value& json) const override { json = Value(object); }

    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags, int&) const override {
        Value(object) = json;
    }

    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        // The byte layout is the string type's own, so a change to that changes this form too.
        const std::string text = Value(object).serialize();
        return TyplexTypeTraits<std::string>::GetTypeInfo()->SerializeToBytes(&text, writer);
    }

    // Malformed text is reported and refused; the held value changes only when the text parses.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        std::string text;
        if (!TyplexTypeTraits<std::string>::GetTypeInfo()->DeserializeFromBytes(reader, &text)) return false;
        picojson::value parsed;
        const std::string error = detail::ParseJson(text, parsed);
        // An empty error text means success; `parsed` is used only past this test.
        if (!error.empty()) {
            TYPLEX_REPORT(Error, "Attempting to parse malformed JSON.\n  error: %s\n", error.c_str());
            return false;
        }
        Value(object) = std::move(parsed);
        return true;
    }

private:
    static picojson::value& Value(void* object) { return *static_cast<picojson::value*>(object); }
    static const picojson::value& Value(const void* object) { return *static_cast<const picojson::value*>(object); }
};

}  // namespace

namespace detail {

const TypeInfo* MakePicojsonValueTypeInfo() {
    auto* info = new PicojsonValueTypeInfoImpl();
    // CT_other matches no case in Expected and Fits of the JSON trace, so no particular JSON form
    // is demanded of the value.
    info->coreType = CT_other;
    info->sizeInBytes = sizeof(picojson::value);
    info->alignment = alignof(picojson::value);
    InitTypeInfoFunctionPointers<picojson::value>(*info);
    SetTypeNames(*info, "picojson_value");
    VerifyTypeIdIsUnique(*info, typeid(picojson::value));
    return info;
}

}  // namespace detail

}  // namespace Typlex
