#pragma once
// Builder of the struct type infos of the scene-description records: a base, removed base keys,
// fields under their keys and the attributes of the last field, in the order they are called.
#include <tavik_core/utils/reflection.h>
#include <typlex/attribute.h>
#include <typlex/declare.h>
#include <typlex/optional_type_info.h>

#include <string_view>

namespace tavik::prefab::detail {

template <typename S>
class RecordBuilder {
public:
    explicit RecordBuilder(Typlex::StructTypeInfo& info) : _info(info) {}

    // The base's fields, in the base's order, stand first.
    template <typename B>
    RecordBuilder& Base() {
        Typlex::detail::AddBaseClassOf<S, B>(_info);
        return *this;
    }
    // Takes an inherited key out of the JSON and byte forms; the member stays in memory.
    RecordBuilder& Remove(std::string_view key) {
        Typlex::detail::RemoveField(_info, key);
        return *this;
    }
    template <typename C, typename M>
    RecordBuilder& Field(const char* key, M C::*member) {
        Typlex::detail::AddFieldOf<S>(_info, key, member);
        return *this;
    }
    // An inherited key given to a member of this record at once.
    template <typename C, typename M>
    RecordBuilder& Replace(const char* key, M C::*member) {
        return Remove(key).Field(key, member);
    }
    // Attributes of the field added last.
    RecordBuilder& Units(std::string_view units) {
        Typlex::detail::AddAttribute(_info, new Typlex::Attribute_Units(units));
        return *this;
    }
    RecordBuilder& DoNotSerializeDefaults() {
        Typlex::detail::AddAttribute(_info, new Typlex::Attribute_DoNotSerializeDefaults(true));
        return *this;
    }

private:
    Typlex::StructTypeInfo& _info;
};

// The type info of S named `fullName`, never memory-copy safe, with S's construct, copy and
// destroy; `declare` adds its members through a RecordBuilder.
template <typename S, typename F>
const Typlex::TypeInfo* MakeRecord(const char* fullName, F&& declare) {
    Typlex::StructTypeInfo* info = Typlex::detail::BeginStructDeclaration<S>(fullName, false);
    RecordBuilder<S> builder(*info);
    declare(builder);
    Typlex::FinalizeStruct(*info);
    return info;
}

}  // namespace tavik::prefab::detail
