#include <tavik_core/utils/reflection.h>

#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/type_name.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace tavik {

// the fixed arrays below address their elements as floats back to back
static_assert(offsetof(Quaternion, w) == 3 * sizeof(float) && sizeof(Quaternion) == 4 * sizeof(float));
static_assert(sizeof(Simd<float, 4>) == 4 * sizeof(float));

namespace {

// a source that cannot tell its size is read in chunks of this many characters
constexpr uint64_t kChunkBytes = 1 << 16;

// Reads `length` characters into the empty `text`: one read when the reader knows its size (the
// length is then bounded by it), otherwise chunk by chunk so that storage follows the bytes that
// actually come. False when the reader runs short.
bool ReadCharacters(Typlex::StreamReader& reader, uint64_t length, DynamicString& text) {
    const uint64_t chunk = reader.GetNumBytesRemaining() == UINT64_MAX ? kChunkBytes : length;
    do {
        const size_t done = text.size();
        const size_t step = size_t(std::min(length - done, chunk));
        text.resize(done + step);
        if (!reader.Read(text.data() + done, step)) return false;
    } while (text.size() < length);
    return true;
}

// Text is built in a string on the default allocator and then moved into the target: equal
// allocators hand the buffer over, otherwise the target copies the characters into storage from
// its own allocator. Either way the target keeps its allocator.
class StringTypeInfo final : public Typlex::StringTypeInfo {
public:
    void SetInner(const void* source, void* destination) const override { Text(destination) = Text(source); }

    void DeserializeInner(const picojson::value& json, void* object, Typlex::DeserializeFlags, int&) const override {
        const std::string& source = json.get<std::string>();
        Text(object) = DynamicString(source.data(), source.size());
    }

    bool DeserializeFromBytesInner(Typlex::StreamReader& reader, void* object) const override {
        uint64_t length;
        if (!Typlex::ReadCount(reader, length, 1)) return false;
        DynamicString text;
        if (!ReadCharacters(reader, length, text)) return false;
        Text(object) = std::move(text);
        return true;
    }

    std::string_view GetStringView(const void* object) const override { return Text(object); }

    bool SetFromStringView(void* object, std::string_view text) const override {
        Text(object).assign(text.data(), text.size());
        return true;
    }

private:
    static DynamicString& Text(void* object) { return *static_cast<DynamicString*>(object); }
    static const DynamicString& Text(const void* object) { return *static_cast<const DynamicString*>(object); }
};

}  // namespace

namespace detail {

Typlex::FixedArrayTypeInfo* MakeNdArrayTypeInfo(const Typlex::TypeInfo& element, const std::type_info& type,
                                                size_t sizeInBytes, size_t alignment, size_t count) {
    // the count is part of the name as given, not a template argument of the builder; the builder
    // keeps its own copy of the name
    const std::string name =
        std::string("tavik::NdArray<") + element.nameWithNamespace + "," + std::to_string(count) + ">";
    return Typlex::detail::MakeFixedArrayTypeInfoImpl(name.c_str(), false, element, type, sizeInBytes, alignment,
                                                      count, true);
}

}  // namespace detail

}  // namespace tavik

const Typlex::TypeInfo* TyplexTypeTraits<tavik::DynamicString>::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = [] {
        auto* info = new tavik::StringTypeInfo();
        Typlex::detail::InitStringTypeInfoOf<tavik::DynamicString>(*info, "tavik::DynamicString");
        return info;
    }();
    return s_typeInfo;
}

const Typlex::TypeInfo* TyplexTypeTraits<tavik::Quaternion>::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        Typlex::MakeFixedArrayTypeInfo<tavik::Quaternion, float, 4>("tavik::Quaternion", false);
    return s_typeInfo;
}

const Typlex::TypeInfo* TyplexTypeTraits<tavik::Simd<float, 4>>::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        Typlex::MakeFixedArrayTypeInfo<tavik::Simd<float, 4>, float, 4>("tavik::Simd", true);
    return s_typeInfo;
}
