#pragma once
// The array kind (CT_array): sequences of elements of one type, fixed-length or resizable. Five
// operations size and address the elements; copying, validation and both forms are built on them
// once for all arrays, element by element through the element type.
//   JSON: an array of the elements' JSON forms.
//   bytes: the 64-bit element count, then each element's byte form (also for fixed arrays).
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <cstdint>
#include <typeinfo>

namespace Typlex {

class ArrayTypeInfo : public TypeInfo {
public:
    const TypeInfo* innerType = nullptr;  // the element type, never null once made; not owned

    // Whether the element count can change.
    virtual bool CanResize() const = 0;
    // Whether the byte form is the one below, over elements back to back from GetElement(0), so
    // that it may be written from the elements' bytes directly; kinds with forms of their own
    // answer false (the base).
    virtual bool HasSharedByteForm() const { return false; }
    // The element count of the array at `object`.
    virtual uint64_t GetNumElements(const void* object) const = 0;
    // The largest count SetNumElements may take; the byte plans refuse larger ones before writing.
    virtual uint64_t GetMaxNumElements() const { return UINT64_MAX; }
    // Whether the elements lie inside the object rather than in a block it points to.
    virtual bool KeepsElementsInside() const { return false; }
    // The count up to which the elements lie inside the object, at one place, in an array that
    // keeps larger counts in a block of their own; 0 when none do so.
    virtual uint64_t GetMaxNumElementsInside() const { return 0; }
    // Makes the array hold `count` elements; false, with nothing changed, when it cannot.
    virtual bool SetNumElements(void* object, uint64_t count) const = 0;
    // Same, for elements that are all overwritten next as raw bytes: new ones may be left unset.
    virtual bool SizeForOverwrite(void* object, uint64_t count) const { return SetNumElements(object, count); }
    // Address of element `index`, which must be below the count (not checked).
    virtual void* GetElement(void* object, uint64_t index) const = 0;
    virtual const void* GetElement(const void* object, uint64_t index) const = 0;

    // Sizes the destination to the source's count (throws std::runtime_error when it cannot),
    // then Set of each element, so an element's change callback runs once per element.
    void SetInner(const void* source, void* destination) const override;
    // Each element checked against `attributes` in order; the first invalid one ends the walk.
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    void SerializeInner(const void* object, picojson::value& json) const override;
    // A count the array refuses is reported ("Array is the wrong size ...", one issue) and leaves
    // the array unchanged; otherwise each element is read over the one in place.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // False with the array unchanged when the count cannot be read, is refused, or needs more
    // bytes than are left; otherwise false at the first element that fails.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    // Resizable arrays prune every element against a default element, fixed ones element i
    // against element i of `defaults`; elements are never removed.
    void PruneDefaults(const picojson::value& defaults, picojson::value& written) const override;
    // The common schema keys, then `innerType`, `canResize` and, for a fixed count, `numElements`.
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

// An array of a fixed count laid out as the elements back to back; its operations never read the
// object for the count, so GetNumElements accepts null.
class FixedArrayTypeInfo final : public ArrayTypeInfo {
public:
    uint64_t numElements = 0;
    bool isMemCopySafe = false;  // objects may be copied and written as raw bytes
    const RawPadding* rawPadding = nullptr;  // the elements' padding, when memcpy-safe

    bool IsMemCopySafe() const override { return isMemCopySafe; }
    const RawPadding* GetRawPadding() const override { return rawPadding; }
    // Raw copies inside memcpy-safe records are checked when the elements' are.
    bool ChecksRawCopies() const override { return innerType->ChecksRawCopies(); }
    bool IsValidRawCopy(const void* object) const override;
    bool CanResize() const override { return false; }
    bool HasSharedByteForm() const override { return true; }
    bool KeepsElementsInside() const override { return true; }
    uint64_t GetNumElements(const void*) const override { return numElements; }
    // True only for the fixed count; never changes the object.
    bool SetNumElements(void*, uint64_t count) const override { return count == numElements; }
    void* GetElement(void* object, uint64_t index) const override {
        return static_cast<char*>(object) + index * innerType->sizeInBytes;
    }
    const void* GetElement(const void* object, uint64_t index) const override {
        return static_cast<const char*>(object) + index * innerType->sizeInBytes;
    }
};

namespace detail {

// A new fixed array of `numElements` elements of `element`, without lifetime operations, entered
// in the id registry. Names: with a null `name` "E[N]" (E the element's full, resp. short name);
// with a template name "name<E,N>" ("name<E>" for N = 0) over the full, resp. short forms; else
// `name` and its short form. Memcpy-safe when requested and the element is. Throws
// std::runtime_error "Type name is too long" (nothing made) when a name is not 1 to 255 long.
FixedArrayTypeInfo* MakeFixedArrayTypeInfoImpl(const char* name, bool isTemplateName, const TypeInfo& element,
                                               const std::type_info& type, uint64_t sizeInBytes, uint64_t alignment,
                                               uint64_t numElements, bool memCopySafe);

// Sets both names and the id of an array type info as MakeFixedArrayTypeInfoImpl names it (no
// count for `numElements` 0); `name` may be null only with a count. Throws as above.
void SetArrayTypeNames(TypeInfo& info, const char* name, bool isTemplateName, const TypeInfo& element,
                       uint64_t numElements);

// For `count` elements of `element` from `data` on, in ascending order: construct, copy-construct
// from the element at the same position of `source`, or destroy. The element type must have the
// operation.
void ArrayConstructInPlace(const TypeInfo& element, void* data, uint64_t count);
void ArrayConstructInPlaceByCopy(const TypeInfo& element, void* data, uint64_t count, const void* source);
void ArrayDestructInPlace(const TypeInfo& element, void* data, uint64_t count);

// Whether the byte form of a value is its raw bytes with the padding zeroed: numbers and
// memcpy-safe records. A memcpy-safe fixed array still writes its count, an enum goes through
// its item type, a bool's byte is checked when read.
bool IsWrittenRaw(const TypeInfo& type);

// The fewest bytes that the byte form of any value of `type` takes; 0 where a kind's form can be
// empty or is not known here. Counts read from bytes are bounded with it.
uint64_t MinByteFormSize(const TypeInfo& type);

}  // namespace detail

// The fixed array type info of T, N elements of E, memcpy-safe when E is, with T's lifetime
// operations; names as MakeFixedArrayTypeInfoImpl.
template <typename T, typename E, uint64_t N>
ArrayTypeInfo* MakeFixedArrayTypeInfo(const char* name, bool isTemplateName) {
    FixedArrayTypeInfo* info = detail::MakeFixedArrayTypeInfoImpl(
        name, isTemplateName, *TyplexTypeTraits<E>::GetTypeInfo(), typeid(T), sizeof(T), alignof(T), N, true);
    InitTypeInfoFunctionPointers<T>(*info);
    return info;
}

}  // namespace Typlex
