/*
 * Builds descriptions of structs and uses them to copy, validate and stream objects. Builder calls
 * such as AddBaseClass, AddField and AddAttribute fill one StructTypeInfo; FinalizeStruct then
 * decides whether its objects may move as raw memory and resolves the fields for JSON. At run time
 * the struct methods either handle the whole object as one block or go through the fields, and
 * each field adds its offset and passes the call to its value's type. Inherited fields sit in the
 * same list as the struct's own, so the loops need no special case for bases.
 */
#include <typlex/attribute.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/type_info_schema.h>
#include <typlex/type_registry.h>

#include "struct_type_info_impl.h"

#include <algorithm>
#include <stdexcept>

namespace Typlex {

const FieldTypeInfo* StructTypeInfo::FindField(std::string_view fieldName) const {
    for (const FieldTypeInfo* field : fields)
        if (fieldName == field->name) return field;
    return nullptr;
}

const StructTypeInfo* StructTypeInfo::FindBaseClass(TypeId id) const {
    // One pass reaches grandparents too, because AddBaseClass copies a base's own ancestors into
    // the list.
    for (const StructTypeInfo* base : baseClasses)
        if (base->typeId == id) return base;
    return nullptr;
}

bool StructTypeInfo::IsSameOrDerivedFrom(TypeId id) const { return typeId == id || FindBaseClass(id) != nullptr; }

bool StructTypeInfo::IsSameOrDerivedFrom(std::type_index type) const {
    // A description without a native type matches nothing here rather than being dereferenced.
    if (nativeType && std::type_index(*nativeType) == type) return true;
    return std::any_of(baseClasses.begin(), baseClasses.end(), [&](const StructTypeInfo* base) {
        return base->nativeType && std::type_index(*base->nativeType) == type;
    });
}

void StructTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    picojson::array bases;
    for (const StructTypeInfo* base : baseClasses)
        if (base) bases.push_back(detail::SchemaReference(base, root));
    if (!bases.empty()) keys["baseClasses"] = picojson::value(std::move(bases));
    picojson::array fieldEntries;
    for (const FieldTypeInfo* field : fields) {
        picojson::object fieldEntry;
        fieldEntry["name"] = picojson::value(field->name);
        fieldEntry["offset"] = detail::SchemaNumber(field->offset);
        fieldEntry["innerType"] = detail::SchemaReference(field->innerType, root);
        detail::AddSchemaAttributes(field->attributes, fieldEntry, root);
        fieldEntries.emplace_back(std::move(fieldEntry));
    }
    if (!fieldEntries.empty()) keys["fields"] = picojson::value(std::move(fieldEntries));
    keys["isMemCopySafe"] = picojson::value(IsMemCopySafe());
}

namespace {

// The memcpy-safe decision and the padding record of FinalizeStruct.
void DecideRawCopies(StructTypeInfo& info) {
    // Cleared first so that each early return leaves no padding record from a previous run.
    info.rawPadding = nullptr;
    if (!info.isMemCopySafe) return;
    for (const FieldTypeInfo* field : info.fields) {
        // One field that cannot be copied raw makes the whole struct go field by field. The flag
        // is only ever lowered here, never raised.
        if (!field->IsMemCopySafe()) {
            info.isMemCopySafe = false;
            return;
        }
    }
    // a record without fields has no known layout: all its bytes count as its value
    if (info.fields.empty()) return;
    std::vector<RawMember> members;
    members.reserve(info.fields.size() + info.hiddenMembers.size());
    for (const FieldTypeInfo* field : info.fields) members.push_back({field->offset, field->innerType});
    // Hidden members are not fields but hold values, so without them their bytes would be taken
    // for padding and zeroed on writing.
    members.insert(members.end(), info.hiddenMembers.begin(), info.hiddenMembers.end());
    info.rawPadding = detail::MakeRawPadding(info.sizeInBytes, members);
}

// A builder call changes what the JSON reader resolved at the declaration's end.
void ForgetJsonFields(StructTypeInfo& info) {
    if (auto* impl = dynamic_cast<detail::StructTypeInfoImpl*>(&info)) impl->ForgetJsonFields();
}

}  // namespace

// Belongs after the last builder call: the padding record covers just the members present at this
// moment. A later builder call discards the resolved JSON fields, and reads then resolve them each
// time until this runs again.
void FinalizeStruct(StructTypeInfo& info) {
    DecideRawCopies(info);
    if (auto* impl = dynamic_cast<detail::StructTypeInfoImpl*>(&info)) impl->ResolveJsonFields();
}

namespace detail {

StructTypeInfo* MakeStructImpl(const char* fullName, const std::type_info& type, uint64_t sizeInBytes,
                               uint64_t alignment, bool isMemCopySafe) {
    auto* info = new StructTypeInfoImpl(type);
    info->coreType = CT_struct;
    info->sizeInBytes = sizeInBytes;
    info->alignment = alignment;
    // The caller's claim is provisional, since FinalizeStruct withdraws it if a field disagrees.
    info->isMemCopySafe = isMemCopySafe;
    SetTypeNames(*info, fullName);
    VerifyTypeIdIsUnique(*info, type);
    return info;
}

void AddBaseClass(StructTypeInfo& derived, const StructTypeInfo& base, uint64_t offset) {
    // Base fields are taken over with their offsets unchanged, which is right only if the base
    // starts where the derived object starts: a field at 8 in the base is then at 8 in the derived
    // struct too.
    if (offset != 0) throw std::runtime_error("Multiple inheritence of non-empty base classes is not supported!");
    if (*derived.nativeType == *base.nativeType) throw std::runtime_error("Cannot add a base class to itself.");
    for (const StructTypeInfo* ancestor : base.baseClasses) {
        if (*ancestor->nativeType == *derived.nativeType) throw std::runtime_error("Cannot add a base class cycle.");
        // If B and C both derive from A, a struct that already has B also lists A, so adding C is
        // refused here.
        if (std::find(derived.baseClasses.begin(), derived.baseClasses.end(), ancestor) != derived.baseClasses.end())
            throw std::runtime_error("Diamond inheritence is not supported");
    }
    // The base must be complete by now, because its ancestors and fields are copied as they stand
    // and later additions to it do not arrive here. The checks above all run before the first
    // change, so a refused base leaves derived as it was.
    derived.baseClasses.push_back(&base);
    derived.baseClasses.insert(derived.baseClasses.end(), base.baseClasses.begin(), base.baseClasses.end());
    derived.fields.insert(derived.fields.end(), base.fields.begin(), base.fields.end());
    derived.checksRawCopies = derived.checksRawCopies || base.checksRawCopies;
    ForgetJsonFields(derived);
}

void AddField(StructTypeInfo& info, const char* name, uint64_t offset, const TypeInfo& valueType) {
    // Inherited fields are in the same list, so a field cannot reuse a base field's name either.
    if (info.FindField(name)) throw std::runtime_error("Adding the same field more than once");
    auto* field = new FieldTypeInfoImpl();
    field->coreType = CT_field;
    // Only the pointers to the name and to the value's type are stored, so both must live as long
    // as the description.
    field->name = name;
    field->nameWithNamespace = name;
    field->typeId = ComputeTypeId(name);
    field->innerType = &valueType;
    field->offset = offset;
    info.fields.push_back(field);
    info.checksRawCopies = info.checksRawCopies || valueType.ChecksRawCopies();
    ForgetJsonFields(info);
}

void RemoveField(StructTypeInfo& info, std::string_view name) {
    // names compare by characters: equal texts need not be one string in the program
    const auto it = std::find_if(info.fields.begin(), info.fields.end(),
                                 [&](const FieldTypeInfo* field) { return name == field->name; });
    if (it == info.fields.end()) throw std::runtime_error("Field not found");
    // Only the list entry goes. The field object may be shared with a base or a derived struct, so
    // it is not deleted.
    info.fields.erase(it);
    // The flag is an OR over all members and cannot be taken back for one of them, so it is
    // computed anew from the fields and hidden members that remain.
    info.checksRawCopies =
        std::any_of(info.fields.begin(), info.fields.end(),
                    [](const FieldTypeInfo* field) { return field->innerType->ChecksRawCopies(); }) ||
        std::any_of(info.hiddenMembers.begin(), info.hiddenMembers.end(),
                    [](const RawMember& member) { return member.type->ChecksRawCopies(); });
    ForgetJsonFields(info);
}

void AppendAttribute(AttributeList& list, const Attribute* attribute) {
    if (!attribute) throw std::runtime_error("Attribute must not be null.");
    const TypeId id = attribute->GetFinalTypeId();
    // One attribute per type keeps a lookup by type id unambiguous.
    if (FindAttribute(list, id)) throw std::runtime_error("Adding an attribute of the same type more than once");
    list.push_back({id, attribute});
}

void AddAttribute(TypeInfo& info, const Attribute* attribute) { AppendAttribute(info.attributes, attribute); }

void AddAttribute(StructTypeInfo& info, const Attribute* attribute) {
    // The target depends on the order of calls: while there are no fields the attribute describes
    // the struct, afterwards the last field in the list. Struct-wide attributes therefore come
    // before the first field.
    AppendAttribute(info.fields.empty() ? info.attributes : info.fields.back()->attributes, attribute);
    ForgetJsonFields(info);
}

StructTypeInfo* CloneStructImpl(const StructTypeInfo& info) { return new StructTypeInfoImpl(info); }

void StructTypeInfoImpl::SetInner(const void* source, void* destination) const {
    // Both pointers are whole structs; FieldTypeInfoImpl::SetInner adds the offset to each.
    for (const FieldTypeInfo* field : fields) field->Set(source, destination);
}

bool StructTypeInfoImpl::IsValidInner(const void* object, const AttributeList&) const {
    for (const FieldTypeInfo* field : fields)
        if (!field->innerType->IsValidInner(field->GetFieldPtr(object), field->attributes)) return false;
    return true;
}

// ReadRawBlock asks this about bytes still lying aside, before they replace an object.
bool StructTypeInfoImpl::IsValidRawCopy(const void* object) const {
    // only fields that can refuse bytes are asked
    for (const FieldTypeInfo* field : fields)
        if (field->innerType->ChecksRawCopies() && !field->innerType->IsValidRawCopy(field->GetFieldPtr(object)))
            return false;
    const auto* bytes = static_cast<const char*>(object);
    // Hidden members arrive with a raw copy as well, so their bytes are checked although no field
    // names them.
    for (const RawMember& member : hiddenMembers)
        if (member.type->ChecksRawCopies() && !member.type->IsValidRawCopy(bytes + member.offset)) return false;
    return true;
}

namespace {

// The field-by-field forms, kept out of line so that the raw path saves no registers for their loops.
[[gnu::noinline]] bool FieldsToBytes(const StructTypeInfo& info, const void* object, StreamWriter& writer) {
    // Neither names nor a field count are written, so the reader needs the same fields in the same
    // order and must skip the same ones as FieldsFromBytes does.
    for (const FieldTypeInfo* field : info.fields) {
        if (field->HasAttribute(Attribute_DoNotSerialize::GetTypeId())) continue;
        if (!field->SerializeToBytesInner(object, writer)) return false;
    }
    return true;
}

[[gnu::noinline]] bool FieldsFromBytes(const StructTypeInfo& info, StreamReader& reader, void* object) {
    for (const FieldTypeInfo* field : info.fields) {
        if (field->HasAttribute(Attribute_DoNotSerialize::GetTypeId())) continue;
        // Stops at the first failure; the fields read before it keep their new values.
        if (!field->DeserializeFromBytesInner(reader, object)) return false;
    }
    return true;
}

}  // namespace

// The choice between raw and field-by-field form hangs on isMemCopySafe here and in
// DeserializeFromBytesInner, so both sides must agree on it. Padding goes out as zeros instead of
// whatever the memory held.
bool StructTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    // a record without padding is one plain write
    if (isMemCopySafe) return rawPadding ? WriteRawBlock(writer, *this, object, 1) : writer.Write(object, sizeInBytes);
    return FieldsToBytes(*this, object, writer);
}

bool StructTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    // a record whose raw bytes need no check is one plain read, without the block's bookkeeping
    if (isMemCopySafe)
        return checksRawCopies ? ReadRawBlock(reader, *this, object, 1) : reader.Read(object, sizeInBytes);
    return FieldsFromBytes(*this, reader, object);
}

// fields act on the struct object: the value sits at object + offset
void FieldTypeInfoImpl::SetInner(const void* source, void* destination) const {
    innerType->Set(GetFieldPtr(source), GetFieldPtr(destination));
}

bool FieldTypeInfoImpl::IsValidInner(const void* object, const AttributeList&) const {
    // Uses the field's own attributes and ignores the list passed in.
    return innerType->IsValidInner(GetFieldPtr(object), attributes);
}

bool FieldTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    return innerType->SerializeToBytesInner(GetFieldPtr(object), writer);
}

bool FieldTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    // Calls the inner form directly, as the field loops have already tested the field for
    // Attribute_DoNotSerialize.
    return innerType->DeserializeFromBytesInner(reader, GetFieldPtr(object));
}

}  // namespace detail

}  // namespace Typlex
