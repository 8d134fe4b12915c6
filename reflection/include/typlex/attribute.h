#pragma once
// Attributes: small reflected objects attached to a type, a struct field or an enum item that
// tell the generic machinery how to treat it. Each kind names itself through its type info.
#include <typlex/type_info.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Typlex {

// Base of every attribute kind; reflected as the struct "Typlex::Attribute" without fields.
class Attribute : public BaseObject {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute";
    static const TypeInfo* GetTypeInfo();
    static TypeId GetTypeId();
    const TypeInfo* GetFinalTypeInfo() const override { return GetTypeInfo(); }
    TypeId GetFinalTypeId() const override { return GetTypeId(); }
};

namespace detail {

// Names one attribute kind: the id follows from the kind's reflected name, computed once.
template <typename Kind>
class AttributeKind : public Attribute {
public:
    static TypeId GetTypeId() {
        static const TypeId s_typeTypeId = ComputeTypeId(Kind::kTypeName);
        return s_typeTypeId;
    }
    const TypeInfo* GetFinalTypeInfo() const override { return Kind::GetTypeInfo(); }
    TypeId GetFinalTypeId() const override { return GetTypeId(); }
};

}  // namespace detail

// Leaves the type or field out of the JSON and byte forms.
class Attribute_DoNotSerialize : public detail::AttributeKind<Attribute_DoNotSerialize> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_DoNotSerialize";
    static const TypeInfo* GetTypeInfo();
};

// Leaves written values that equal the default-constructed value out of the JSON form.
class Attribute_DoNotSerializeDefaults : public detail::AttributeKind<Attribute_DoNotSerializeDefaults> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_DoNotSerializeDefaults";
    static const TypeInfo* GetTypeInfo();
    Attribute_DoNotSerializeDefaults() = default;
    explicit Attribute_DoNotSerializeDefaults(bool recursive_) : recursive(recursive_) {}

    bool recursive = true;  // on a field: also prune nested values
};

// Runs `callback` after every assignment through TypeInfo::Set.
class Attribute_OnChanged : public detail::AttributeKind<Attribute_OnChanged> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_OnChanged";
    static const TypeInfo* GetTypeInfo();
    explicit Attribute_OnChanged(std::function<void()> callback_) : callback(std::move(callback_)) {}

    std::function<void()> callback;
};

// A string field whose text is a JSON array or object is written as that JSON value.
class Attribute_JsonString : public detail::AttributeKind<Attribute_JsonString> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_JsonString";
    static const TypeInfo* GetTypeInfo();
};

// A struct that does not report unknown keys when read.
class Attribute_IgnoreExtraneousFields : public detail::AttributeKind<Attribute_IgnoreExtraneousFields> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_IgnoreExtraneousFields";
    static const TypeInfo* GetTypeInfo();
};

// Valid range of bool and unsigned integer values.
class Attribute_UIntRange : public detail::AttributeKind<Attribute_UIntRange> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_UIntRange";
    static const TypeInfo* GetTypeInfo();
    Attribute_UIntRange(uint64_t min_, uint64_t max_) : min(min_), max(max_) {}

    uint64_t min;
    uint64_t max;
};

// Valid range of signed integer values.
class Attribute_IntRange : public detail::AttributeKind<Attribute_IntRange> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_IntRange";
    static const TypeInfo* GetTypeInfo();
    Attribute_IntRange(int64_t min_, int64_t max_) : min(min_), max(max_) {}

    int64_t min;
    int64_t max;
};

// Valid range of float and double values; NaN passes.
class Attribute_FloatRange : public detail::AttributeKind<Attribute_FloatRange> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_FloatRange";
    static const TypeInfo* GetTypeInfo();
    Attribute_FloatRange(double min_, double max_) : min(min_), max(max_) {}

    double min;
    double max;
};

// Unit of the values of a struct field or enum item ("m", "kg/m^3"); read by tools through the
// schema only.
class Attribute_Units : public detail::AttributeKind<Attribute_Units> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_Units";
    static const TypeInfo* GetTypeInfo();
    explicit Attribute_Units(std::string_view units_) : units(units_) {}

    std::string units;
};

// Name that tools show for a struct field or enum item; read by tools through the schema only.
class Attribute_DisplayName : public detail::AttributeKind<Attribute_DisplayName> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_DisplayName";
    static const TypeInfo* GetTypeInfo();
    explicit Attribute_DisplayName(std::string_view displayName_) : displayName(displayName_) {}

    std::string displayName;
};

// Earlier names of a struct field or enum item, accepted when reading.
class Attribute_PreviouslyKnownAs : public detail::AttributeKind<Attribute_PreviouslyKnownAs> {
public:
    static constexpr const char* kTypeName = "Typlex::Attribute_PreviouslyKnownAs";
    static const TypeInfo* GetTypeInfo();
    explicit Attribute_PreviouslyKnownAs(std::string_view previousName) : previousNames{std::string(previousName)} {}

    std::vector<std::string> previousNames;
};

// The attribute of kind `Kind` in `list`, or null.
template <typename Kind>
const Kind* FindAttributeOf(const AttributeList& list) {
    return static_cast<const Kind*>(FindAttribute(list, Kind::GetTypeId()));
}

}  // namespace Typlex
