#pragma once
// Resizable arrays over a growable container C of T with contiguous elements (std::vector,
// tavik::DynamicArray, and containers of bounded room that name it as C::kMaxSize and the count up
// to which their elements lie inside them as C::kMaxSizeInside): the array kind's forms with the
// count taken from the data, new elements value-initialized.
// std::vector<bool>, whose bits have no address, has bit-wise forms of its own (JSON booleans; one
// byte 0 or 1 per bit).
#include <typlex/array_type_info.h>
#include <typlex/type_traits.h>

#include <memory>
#include <typeinfo>
#include <vector>

namespace Typlex {

template <typename C>
class VectorTypeInfo : public ArrayTypeInfo {
public:
    // The container holds a pointer to its elements.
    bool IsMemCopySafe() const override { return false; }
    bool CanResize() const override { return true; }
    bool HasSharedByteForm() const override { return true; }
    uint64_t GetNumElements(const void* object) const override { return At(object).size(); }
    bool KeepsElementsInside() const override {
        if constexpr (requires { C::kMaxSizeInside; }) return C::kMaxSizeInside >= C::kMaxSize;
        return false;
    }
    uint64_t GetMaxNumElementsInside() const override {
        if constexpr (requires { C::kMaxSizeInside; }) return C::kMaxSizeInside < C::kMaxSize ? C::kMaxSizeInside : 0;
        return 0;
    }
    uint64_t GetMaxNumElements() const override {
        if constexpr (kIsBounded) return C::kMaxSize;
        return ArrayTypeInfo::GetMaxNumElements();
    }
    // Removed elements are destroyed from the end, new ones value-initialized; false only for a
    // count beyond a bounded container's room.
    bool SetNumElements(void* object, uint64_t count) const override {
        if (count > GetMaxNumElements()) return false;
        At(object).resize(count);
        return true;
    }
    // Containers that can grow without setting the new elements do so: the base reads raw elements
    // into a fresh container only, which is dropped when the read fails.
    bool SizeForOverwrite(void* object, uint64_t count) const override {
        if constexpr (requires(C& c) { c.resize_noinit(size_t(count)); }) {
            At(object).resize_noinit(size_t(count));
            return true;
        }
        return SetNumElements(object, count);
    }
    void* GetElement(void* object, uint64_t index) const override { return At(object).data() + index; }
    const void* GetElement(const void* object, uint64_t index) const override { return At(object).data() + index; }
    // The shared reading into a fresh container on the object's allocator, which replaces the
    // object's content only when every element was read: a refused read leaves it unchanged.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        C fresh = Fresh(At(object));
        if (!ArrayTypeInfo::DeserializeFromBytesInner(reader, &fresh)) return false;
        At(object) = std::move(fresh);
        return true;
    }

private:
    static constexpr bool kIsBounded = requires { C::kMaxSize; };
    static C Fresh(const C& like) {
        if constexpr (requires { C(like.get_allocator()); })
            return C(like.get_allocator());
        else
            return C();
    }
    static C& At(void* object) { return *static_cast<C*>(object); }
    static const C& At(const void* object) { return *static_cast<const C*>(object); }
};

// Bits have no address: GetElement throws std::runtime_error "GetElement not supported for type
// std::vector<bool>", and every shared operation is replaced by a bit-wise one.
template <>
class VectorTypeInfo<std::vector<bool>> : public ArrayTypeInfo {
public:
    bool IsMemCopySafe() const override { return false; }
    bool CanResize() const override { return true; }
    uint64_t GetNumElements(const void* object) const override;
    // Cuts the vector or appends false bits; always true.
    bool SetNumElements(void* object, uint64_t count) const override;
    void* GetElement(void* object, uint64_t index) const override;
    const void* GetElement(const void* object, uint64_t index) const override;

    void SetInner(const void* source, void* destination) const override;
    // Each bit, as a bool, through the element type's check with `attributes`.
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    void SerializeInner(const void* object, picojson::value& json) const override;
    // Empties the vector and appends one bit per JSON boolean; a value that is not a boolean
    // throws picojson's type mismatch, keeping the bits appended before it.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // Any byte but 0 is true, as for a plain bool; a count beyond the bytes left, or bytes that
    // run short, are refused with the vector unchanged.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
};

namespace detail {

// Fills a new resizable array type info: kind CT_array, element, size, alignment; names
// "name<E>" over the full, resp. short forms when `isTemplateName` ("name<E,M>" with a bound M
// of the room, not 0), else `name` and its short form; then enters the id. Throws
// std::runtime_error "Missing type name" for a null name and "Type name is too long" for a name
// that is not 1 to 255 characters long.
void InitDynamicArrayTypeInfoImpl(ArrayTypeInfo& info, const char* name, bool isTemplateName,
                                  const TypeInfo& element, const std::type_info& type, uint64_t sizeInBytes,
                                  uint64_t alignment, uint64_t maxSizeInName = 0);

}  // namespace detail

// A new resizable array type info of class I for container C of T, with C's lifetime operations.
template <typename I, typename C, typename T>
I* MakeDynamicArrayTypeInfo(const char* name, bool isTemplateName) {
    auto info = std::make_unique<I>();
    uint64_t maxSizeInName = 0;
    if constexpr (requires { C::kMaxSize; }) maxSizeInName = C::kMaxSize;
    detail::InitDynamicArrayTypeInfoImpl(*info, name, isTemplateName, *TyplexTypeTraits<T>::GetTypeInfo(), typeid(C),
                                         sizeof(C), alignof(C), maxSizeInName);
    InitTypeInfoFunctionPointers<C>(*info);
    return info.release();
}

}  // namespace Typlex

// "std::vector<E>", short name "vector<E'>" (E and E' the element's full and short names).
template <typename T>
struct TyplexTypeTraits<std::vector<T>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo =
            Typlex::MakeDynamicArrayTypeInfo<Typlex::VectorTypeInfo<std::vector<T>>, std::vector<T>, T>("std::vector",
                                                                                                       true);
        return s_typeInfo;
    }
};
