// JSON form of structs and fields: keys by field name, default omission, reading reports.
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_trace.h>
#include <typlex/json_value.h>

#include "report.h"
#include "struct_type_info_impl.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Typlex::detail {

namespace {

// Names end up as %s arguments, where a null pointer would be undefined behaviour.
const char* NameOrUnknown(const TypeInfo& type) { return type.nameWithNamespace ? type.nameWithNamespace : "(unknown)"; }

bool IsDoNotSerialize(const TypeInfo& type) { return type.HasAttribute(Attribute_DoNotSerialize::GetTypeId()); }

// JSON form of a value as a nested writer sees it: a fresh empty object filled by the kind,
// left empty for a type that is never serialized.
picojson::value NestedJson(const TypeInfo& type, const void* value) {
    picojson::value json{picojson::object()};
    if (!IsDoNotSerialize(type)) type.SerializeInner(value, json);
    return json;
}

// Compares the written text, so two values count as equal when they would look the same in the
// file.
bool SameJson(const picojson::value& a, const picojson::value& b) { return a.serialize() == b.serialize(); }

// The read fields of `table` that `members` holds under the field's name or, failing that, under
// one of its earlier names, with their values, in field order. The keys are walked once against
// the table, and only the fields with earlier names that no key names look further.
class FoundFields {
public:
    // The field is an index into the table's entries; the value points into the JSON object being
    // read, which must outlive this result.
    struct Found {
        uint32_t field;
        const picojson::value* value;
    };

    FoundFields(const JsonFieldTable& table, const picojson::object& members) {
        const std::vector<JsonFieldTable::Entry>& entries = table.Entries();
        // each field is found once at most
        if (entries.size() > kOnStack) _heap.resize(entries.size());
        // Up to 48 entries need no allocation. The choice goes by the number of entries, not of
        // keys, because that bounds how many can be found.
        _found = entries.size() > kOnStack ? _heap.data() : _onStack;
        for (const auto& member : members)
            table.ForEachNamed(member.first, [&](uint32_t i) {
                if (entries[i].read) _found[_size++] = {i, &member.second};
            });
        // Marks the end of the fields found under their current names. A field in that range is
        // not looked up by earlier names, so the current name wins when the JSON holds both; among
        // earlier names the first one present wins.
        Found* const byName = _found + _size;
        for (const uint32_t i : table.WithEarlierNames()) {
            if (!entries[i].read || std::any_of(_found, byName, [&](const Found& f) { return f.field == i; })) continue;
            for (const std::string& name : entries[i].previous->previousNames)
                if (const auto it = members.find(name); it != members.end()) {
                    _found[_size++] = {i, &it->second};
                    break;
                }
        }
        // Keys were met in the order of the JSON object, not of the struct. Reading in field
        // order, and the search for missing fields in DeserializeInner, depend on this sort.
        std::sort(_found, _found + _size, [](const Found& a, const Found& b) { return a.field < b.field; });
    }

    // _found may point into this object's own array, so a copy would refer to the source's
    // storage.
    FoundFields(const FoundFields&) = delete;
    FoundFields& operator=(const FoundFields&) = delete;

    const Found* begin() const { return _found; }
    const Found* end() const { return _found + _size; }
    size_t size() const { return _size; }

private:
    static constexpr size_t kOnStack = 48;
    Found _onStack[kOnStack];
    std::vector<Found> _heap;
    Found* _found;
    size_t _size = 0;
};

}  // namespace

// Writes the fields in full first and removes the defaults afterwards, as the comparison works on
// finished JSON.
void StructTypeInfoImpl::SerializeInner(const void* object, picojson::value& json) const {
    json = picojson::value(picojson::object());
    for (const FieldTypeInfo* field : fields) {
        if (IsDoNotSerialize(*field)) continue;
        field->SerializeInner(object, json);
    }
    OmitDefaults(json);
}

// Drops members equal to those of a freshly constructed object. With defaults {a:1, b:{c:2, d:3}}
// and struct-wide omission, an object holding a=1, c=2, d=5 is left as {b:{d:5}}: a matches and is
// erased, b differs and is pruned inside.
void StructTypeInfoImpl::OmitDefaults(picojson::value& json) const {
    const auto* structWide = FindAttributeOf<Attribute_DoNotSerializeDefaults>(attributes);
    bool anyField = false;
    for (const FieldTypeInfo* field : fields)
        anyField = anyField || FindAttributeOf<Attribute_DoNotSerializeDefaults>(field->attributes);
    // without a construct operation there is no default to compare with: values stay as written
    if ((!structWide && !anyField) || !_constructInPlace) return;

    const auto deleter = [this](void* p) { Delete(p); };
    // The deleter pairs New with Delete, so the default object is also released when writing its
    // JSON throws.
    const std::unique_ptr<void, decltype(deleter)> defaults(New(), deleter);
    picojson::object& written = json.get<picojson::object>();
    for (const FieldTypeInfo* field : fields) {
        const auto* fieldWide = FindAttributeOf<Attribute_DoNotSerializeDefaults>(field->attributes);
        if (!structWide && !fieldWide) continue;
        const auto it = written.find(field->name);
        // The key can be absent already, for instance for an empty optional or a field that is not
        // serialized.
        if (it == written.end()) continue;
        const picojson::value defaultJson = NestedJson(*field->innerType, field->GetFieldPtr(defaults.get()));
        if (SameJson(it->second, defaultJson))
            written.erase(it);
        else if (structWide || fieldWide->recursive)
            field->innerType->PruneDefaults(defaultJson, it->second);
    }
}

// Works on two JSON forms of the same struct and needs no object. If either side is not a JSON
// object, the written value stays whole.
void StructTypeInfoImpl::PruneDefaults(const picojson::value& defaults, picojson::value& written) const {
    if (!written.is<picojson::object>() || !defaults.is<picojson::object>()) return;
    picojson::object& members = written.get<picojson::object>();
    const picojson::object& defaultMembers = defaults.get<picojson::object>();
    for (const FieldTypeInfo* field : fields) {
        const auto it = members.find(field->name);
        if (it == members.end()) continue;
        const auto defaultIt = defaultMembers.find(field->name);
        if (defaultIt != defaultMembers.end()) {
            if (SameJson(it->second, defaultIt->second))
                members.erase(it);
            else
                field->innerType->PruneDefaults(defaultIt->second, it->second);
        } else if (field->innerType->coreType == CT_optional) {
            // An empty optional writes no key, so a default without this key is handed down as
            // null. Other fields missing from the defaults stay as written.
            field->innerType->PruneDefaults(picojson::value(), it->second);
        }
    }
}

void StructTypeInfoImpl::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                          int& issues) const {
    // The get fails by an exception when the JSON is not an object; for a nested struct the
    // enclosing field catches it, so its siblings are still read.
    const picojson::object& members = json.get<picojson::object>();
    // a struct whose declaration has not ended resolves its fields for this read alone
    const std::unique_ptr<const JsonFieldTable> unresolved =
        _jsonFields ? nullptr : std::make_unique<const JsonFieldTable>(*this);
    const JsonFieldTable& table = _jsonFields ? *_jsonFields : *unresolved;
    const FoundFields found(table, members);
    const auto read = [&](const FoundFields::Found& hit) {
        const FieldTypeInfo& field = *table.Entries()[hit.field].field;
        // Each field counts into its own variable, which is added to the total after the read.
        int fieldIssues = 0;
        const JsonPathStep step(*this, field.name, *field.innerType, *hit.value);
        step.Read([&] { field.Deserialize(*hit.value, object, flags, fieldIssues); });
        issues += fieldIssues;
    };
    if (HasFlag(flags, DeserializeFlags::ReportMissingFields)) {
        // the absent fields are reported in field order among the reads
        const FoundFields::Found* next = found.begin();
        // Walks entries and found fields in parallel, which works because both are in field order.
        // With entries 0, 1, 2 and finds 0 and 2, it reads 0, reports 1 and reads 2. An absent
        // optional is no issue.
        for (uint32_t i = 0; i < table.Entries().size(); ++i) {
            const JsonFieldTable::Entry& entry = table.Entries()[i];
            if (next != found.end() && next->field == i) {
                read(*next++);
            } else if (entry.read && entry.field->innerType->coreType != CT_optional) {
                TYPLEX_REPORT(Warning, "Missing json field '%s' in %s object", entry.field->name, NameOrUnknown(*this));
                ++issues;
            }
        }
    } else {
        for (const FoundFields::Found& hit : found) read(hit);
    }
    // When there are at least as many finds as keys, the walk over the keys is skipped, which
    // spares the usual read a name lookup per key.
    const size_t numMatched = found.size();
    if (!HasFlag(flags, DeserializeFlags::ReportUnknownFields) ||
        HasAttribute(Attribute_IgnoreExtraneousFields::GetTypeId()) || numMatched >= members.size())
        return;
    for (const auto& [key, value] : members) {
        const FieldTypeInfo* field = FindField(key);
        if (!field) {
            NoteUnknownJsonKey(*this, key.c_str(), "unknown key");
            TYPLEX_REPORT(Warning,
                          "JSON data for object [%s] contains unknown field name [%s]. It may be a typo or it may be a "
                          "field that was removed from the code. Please correct the JSON file or resave it. When "
                          "resaved, any unsupported fields will be lost.",
                          NameOrUnknown(*this), JsonExcerpt(key).c_str());
            ++issues;
        } else if (IsDoNotSerialize(*field)) {
            NoteUnknownJsonKey(*this, key.c_str(), "a key that is not read");
            TYPLEX_REPORT(Warning,
                          "JSON data for object [%s] contains field [%s], which is marked as 'do not serialize'. "
                          "Please correct the JSON file or resave it. When resaved, any unsupported fields will be "
                          "lost.",
                          NameOrUnknown(*this), key.c_str());
            ++issues;
        }
    }
}

// Adds one key to the struct's JSON, which must already be an object; object is the address of the
// whole struct, not of the field.
void FieldTypeInfoImpl::SerializeInner(const void* object, picojson::value& json) const {
    picojson::value value = NestedJson(*innerType, GetFieldPtr(object));
    if (innerType->coreType == CT_string && value.is<std::string>() &&
        HasAttribute(Attribute_JsonString::GetTypeId())) {
        picojson::value parsed;
        const std::string error = ParseJson(value.get<std::string>(), parsed);
        // A string field marked as JSON is embedded as structure when its text parses to an array
        // or object: the text [1,2] becomes an array. A text such as 12 stays a string, because
        // reading converts only arrays and objects back to text.
        if (error.empty() && (parsed.is<picojson::array>() || parsed.is<picojson::object>())) value = std::move(parsed);
    }
    // Leaving the key out makes an empty optional look the same as an absent one, which reading
    // accepts without a report.
    if (value.is<picojson::null>() && innerType->coreType == CT_optional) return;
    json.get<picojson::object>()[name] = std::move(value);
}

void FieldTypeInfoImpl::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                         int& issues) const {
    // Catching at the field limits a failure to it: the innermost field reports and counts it
    // once, and the outer structs go on with their next fields. Exceptions of other kinds pass
    // through.
    try {
        if (HasAttribute(Attribute_JsonString::GetTypeId()) &&
            (json.is<picojson::array>() || json.is<picojson::object>()))
            innerType->DeserializeInner(picojson::value(json.serialize()), GetFieldPtr(object), flags, issues);
        else
            innerType->DeserializeInner(json, GetFieldPtr(object), flags, issues);
    } catch (const std::runtime_error& error) {
        NoteJsonFailure(error);
        TYPLEX_REPORT(Error,
                      "Failure while getting json field '%s': '%s'. Is the field type correct? Is there an extra comma "
                      "in the json?",
                      name, error.what());
        ++issues;
    }
}

}  // namespace Typlex::detail
