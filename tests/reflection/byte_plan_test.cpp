#include <world/tavik_common_components.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/utils/reflection.h>

#include <gtest/gtest.h>
#include <typlex/array_type_info.h>
#include <typlex/attribute.h>
#include <typlex/byte_plan.h>
#include <typlex/declare.h>
#include <typlex/optional_type_info.h>
#include <typlex/stream.h>
#include <typlex/string_type_info.h>
#include <typlex/vector_type_info.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace byte_plan_test {

// 1 byte, 3 of padding, 4, 2, 2 of tail padding
struct Padded {
    uint8_t flag;
    float value;
    uint16_t small;
};

// doubles and a float, 4 bytes of tail padding: records of 8 K + 8 bytes
template <size_t K>
struct Tailed {
    tavik::NdArray<double, K> values;
    float last;
};

// a memcpy-safe record whose raw bytes are checked (the bool)
struct Flagged {
    float value;
    bool on;
};

struct Inner {
    std::vector<Padded> items;
    double wide = 0;
};

// one field of every planned kind, with padding between them
struct Mixed {
    uint8_t tag = 0;
    Padded padded{};
    bool flag = false;
    std::vector<Padded> padding;
    tavik::DynamicArray<float> floats;
    std::vector<int> none;
    std::array<Padded, 2> pair{};
    tavik::VectorXf column;
    Inner inner;
    Flagged flagged{};
    int kept = 7;  // not written; a read leaves it as it was
    uint16_t a = 0;
    uint16_t b = 0;
};

struct FixedTail {
    std::vector<int> none;
    std::array<Padded, 2> pair{};
};

// containers without byte form beside one with it: a read leaves them as they are
struct WithScratch {
    std::vector<int> items;
    std::vector<Padded> scratch;
    tavik::DynamicArray<Padded> stages;
    std::vector<std::string> names;
};

struct WithText {
    float value = 0;
    std::string text;
};

struct WithOptional {
    std::optional<float> value;
};

enum class Shade : int32_t { Dark = 1, Light = 7 };
enum class Tiny : uint8_t { A, B };

// strings and enumerations between plain values, padding between them
struct Named {
    Shade shade = Shade::Dark;
    std::string label;
    Padded padded{};
    Tiny tiny = Tiny::A;
    tavik::DynamicString title;
    bool on = false;
    std::vector<Shade> shades;
};

struct Nest {
    uint8_t head = 0;
    Named named;
    std::vector<float> values;
    tavik::VectorXf column;
};

// fixed arrays with bools and small values right after them, a text before them: their writes join
struct Posed {
    std::string name;
    tavik::NdArray<float, 3> at{};
    bool moving = false;
    tavik::NdArray<float, 4> turn{};
    bool on = false;
    uint8_t level = 0;
    int32_t count = 0;
};

// a fixed array first (its count comes before any byte of the record), a padded value, a text last
struct Led {
    tavik::NdArray<float, 3> at{};
    Padded padded{};
    std::string name;
};

// a bool, enumerations and a padded record field by field: a form of fixed size whose enumeration
// bytes are checked
struct Switch {
    bool on = false;
    Shade shade = Shade::Dark;
    Padded padded{};
    Tiny tiny = Tiny::A;
    float level = 0;
};

// a fixed array field by field: its count is written, and only its length is taken
struct Counted {
    tavik::NdArray<float, 3> at{};
    float weight = 0;
};

// arrays of records with strings, written through their elements' plan
struct NamedLists {
    std::vector<Named> named;
    tavik::DynamicArray<Nest> nests;
    std::vector<std::string> texts;
};

}  // namespace byte_plan_test

TX_BeginEnum(byte_plan_test::Shade, "byte_plan_test::Shade")
    TX_EnumItem(Dark)
    TX_EnumItem(Light)
TX_EndEnum
TX_BeginEnum(byte_plan_test::Tiny, "byte_plan_test::Tiny")
    TX_EnumItem(A)
    TX_EnumItem(B)
TX_EndEnum

template <>
struct TyplexTypeTraits<std::array<byte_plan_test::Padded, 2>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo =
            Typlex::MakeFixedArrayTypeInfo<std::array<byte_plan_test::Padded, 2>, byte_plan_test::Padded, 2>(
                "std::array", true);
        return s_typeInfo;
    }
};

TX_BeginStruct(byte_plan_test::Tailed<3>, "byte_plan_test::Tailed3", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Tailed<4>, "byte_plan_test::Tailed4", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Tailed<5>, "byte_plan_test::Tailed5", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Tailed<7>, "byte_plan_test::Tailed7", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Tailed<9>, "byte_plan_test::Tailed9", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Tailed<11>, "byte_plan_test::Tailed11", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Tailed<15>, "byte_plan_test::Tailed15", true)
    TX_Field(values)
    TX_Field(last)
TX_EndStruct

TX_BeginStruct(byte_plan_test::Padded, "byte_plan_test::Padded", true)
    TX_Field(flag)
    TX_Field(value)
    TX_Field(small)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Flagged, "byte_plan_test::Flagged", true)
    TX_Field(value)
    TX_Field(on)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Inner, "byte_plan_test::Inner", false)
    TX_Field(items)
    TX_Field(wide)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Mixed, "byte_plan_test::Mixed", false)
    TX_Field(tag)
    TX_Field(padded)
    TX_Field(flag)
    TX_Field(padding)
    TX_Field(floats)
    TX_Field(none)
    TX_Field(pair)
    TX_Field(column)
    TX_Field(inner)
    TX_Field(flagged)
    TX_Field(kept)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
    TX_Field(a)
    TX_Field(b)
TX_EndStruct
TX_BeginStruct(byte_plan_test::FixedTail, "byte_plan_test::FixedTail", false)
    TX_Field(none)
    TX_Field(pair)
TX_EndStruct
TX_BeginStruct(byte_plan_test::WithScratch, "byte_plan_test::WithScratch", false)
    TX_Field(items)
    TX_Field(scratch)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
    TX_Field(stages)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
    TX_Field(names)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
TX_EndStruct
TX_BeginStruct(byte_plan_test::WithText, "byte_plan_test::WithText", false)
    TX_Field(value)
    TX_Field(text)
TX_EndStruct
TX_BeginStruct(byte_plan_test::WithOptional, "byte_plan_test::WithOptional", false)
    TX_Field(value)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Named, "byte_plan_test::Named", false)
    TX_Field(shade)
    TX_Field(label)
    TX_Field(padded)
    TX_Field(tiny)
    TX_Field(title)
    TX_Field(on)
    TX_Field(shades)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Nest, "byte_plan_test::Nest", false)
    TX_Field(head)
    TX_Field(named)
    TX_Field(values)
    TX_Field(column)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Posed, "byte_plan_test::Posed", false)
    TX_Field(name)
    TX_Field(at)
    TX_Field(moving)
    TX_Field(turn)
    TX_Field(on)
    TX_Field(level)
    TX_Field(count)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Led, "byte_plan_test::Led", false)
    TX_Field(at)
    TX_Field(padded)
    TX_Field(name)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Switch, "byte_plan_test::Switch", false)
    TX_Field(on)
    TX_Field(shade)
    TX_Field(padded)
    TX_Field(tiny)
    TX_Field(level)
TX_EndStruct
TX_BeginStruct(byte_plan_test::Counted, "byte_plan_test::Counted", false)
    TX_Field(at)
    TX_Field(weight)
TX_EndStruct
TX_BeginStruct(byte_plan_test::NamedLists, "byte_plan_test::NamedLists", false)
    TX_Field(named)
    TX_Field(nests)
    TX_Field(texts)
TX_EndStruct

namespace byte_plan_test {

using Bytes = std::vector<uint8_t>;
using tavik::RigidBodyVelContainer;
using tavik::TransformRTContainer;

constexpr uint8_t kGarbage = 0xAB;

// `count` objects of T made in memory filled with garbage, so that their padding holds it.
template <typename T>
class Objects {
public:
    explicit Objects(size_t count) : _count(count), _storage(::operator new(sizeof(T) * count, std::align_val_t(alignof(T)))) {
        std::memset(_storage, kGarbage, sizeof(T) * count);
        for (size_t i = 0; i < count; ++i) new (Data() + i) T;
    }
    ~Objects() {
        for (size_t i = 0; i < _count; ++i) Data()[i].~T();
        ::operator delete(_storage, std::align_val_t(alignof(T)));
    }
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;
    T* Data() { return static_cast<T*>(_storage); }
    T& operator[](size_t i) { return Data()[i]; }

private:
    size_t _count;
    void* _storage;
};

const Typlex::TypeInfo& TypeOf(const Typlex::TypeInfo* type) { return *type; }

// The reflection's own byte form of `count` objects, one after the other.
Bytes ReferenceBytes(const Typlex::TypeInfo& type, const void* objects, size_t count) {
    Typlex::VecStreamWriter writer;
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(type.SerializeToBytesInner(static_cast<const char*>(objects) + i * type.sizeInBytes, writer));
    const auto bytes = writer.GetBytes();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes PlanBytes(const Typlex::TypeInfo& type, const void* objects, size_t count) {
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    Bytes bytes(plan.MeasureBytes(objects, count) + 1, kGarbage);
    const uint8_t* end = plan.WriteBytes(objects, count, bytes.data());
    EXPECT_EQ(end, bytes.data() + bytes.size() - 1);
    EXPECT_EQ(bytes.back(), kGarbage);  // nothing written past the measure
    bytes.pop_back();
    return bytes;
}

// The form written into room for `count` objects of the first object's size, without a measure:
// the reflected form when all take that size, else refused; never a byte past the room.
void ExpectWrittenInRoomOfTheFirst(const Typlex::TypeInfo& type, const void* objects, size_t count, bool allOfItsSize) {
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    const uint64_t objectBytes = plan.MeasureBytes(objects, 1);
    Bytes bytes(objectBytes * count + 1, kGarbage);
    const uint8_t* end = plan.WriteBytesOfSize(objects, count, objectBytes, bytes.data());
    EXPECT_EQ(bytes.back(), kGarbage);
    // a guess of no bytes is refused before anything is written
    uint8_t none = kGarbage;
    EXPECT_EQ(plan.WriteBytesOfSize(objects, count, 0, &none), nullptr);
    EXPECT_EQ(none, kGarbage);
    if (!allOfItsSize) {
        EXPECT_EQ(end, nullptr);
        return;
    }
    EXPECT_EQ(end, bytes.data() + bytes.size() - 1);
    bytes.pop_back();
    EXPECT_EQ(bytes, ReferenceBytes(type, objects, count));
}

// Whether the reflection's reader takes `bytes` as exactly `count` objects.
template <typename T>
bool ReferenceAccepts(const Bytes& bytes, size_t count) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<T>::GetTypeInfo();
    Objects<T> objects(count);
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    for (size_t i = 0; i < count; ++i)
        if (!Typlex::detail::FromBytes(reader, &objects[i], type)) return false;
    return !reader.HasUnreadBytes();
}

void Fill(Mixed& m, int seed) {
    m.tag = uint8_t(seed);
    m.padded = {uint8_t(seed + 1), 1.5f * seed, uint16_t(seed * 3)};
    m.flag = seed % 2 == 1;
    for (int i = 0; i < seed % 3; ++i) m.padding.push_back({uint8_t(i), float(i) - 0.25f, uint16_t(i + 9)});
    for (int i = 0; i < seed; ++i) m.floats.emplace_back(0.5f * float(i + seed));
    m.pair = {Padded{1, 2.0f, 3}, Padded{uint8_t(seed), -1.0f, 5}};
    m.column.Resize(seed % 4, 1);
    for (int i = 0; i < seed % 4; ++i) m.column.data()[i] = float(i) * 3.0f + float(seed);
    m.inner.items.push_back({9, float(seed), 4});
    m.inner.wide = 2.0 * seed;
    m.flagged = {float(-seed), seed % 3 == 0};
    m.kept = 100 + seed;
    m.a = uint16_t(seed + 40);
    m.b = uint16_t(seed + 50);
}

TEST(BytePlan, WritesTheReflectedByteFormWithPaddingAsZero) {
    constexpr size_t kCount = 5;
    Objects<Mixed> mixed(kCount);
    for (size_t i = 0; i < kCount; ++i) Fill(mixed[i], int(i));
    Objects<tavik::CIntegrationRigidStates> states(3);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < i; ++k) {
            TransformRTContainer pose;
            pose.value.translation = {float(i), float(k), 1.0f};
            states[i].prevSteps.emplace_back(pose);
        }
    Objects<tavik::CIntegrationRigidVels> vels(2);
    vels[1].prevSteps.emplace_back();
    Objects<tavik::CActorConvergenceWeights> weights(2);
    weights[1].values.Resize(6, 1);
    for (int i = 0; i < 6; ++i) weights[1].values.data()[i] = float(i);
    weights[1].isValid = true;
    Objects<tavik::CExternalForces> forces(2);
    forces[1].dofs = {3, 5};
    forces[1].forces = {1.0f, -2.0f};
    Objects<Padded> padded(3);
    for (int i = 0; i < 3; ++i) padded[i] = {uint8_t(i), float(i), uint16_t(i)};
    // texts of one length, and a last one longer than the first
    Objects<Led> leds(4), namedOtherwise(4);
    for (int i = 0; i < 4; ++i) {
        leds[i].at = {float(i), 1.0f, 2.0f};
        leds[i].name = "led " + std::to_string(i);
        namedOtherwise[i].name = i == 3 ? "a longer name than the first's, held outside the string" : "led";
    }

    struct Case {
        const char* name;
        const Typlex::TypeInfo& type;
        const void* objects;
        size_t count;
        bool allOfTheFirstsSize;
    };
    const Case cases[] = {
        {"mixed record", TypeOf(TyplexTypeTraits<Mixed>::GetTypeInfo()), mixed.Data(), kCount, false},
        {"rigid states", TypeOf(tavik::CIntegrationRigidStates::GetTypeInfo()), states.Data(), 3, false},
        {"rigid velocities", TypeOf(tavik::CIntegrationRigidVels::GetTypeInfo()), vels.Data(), 2, false},
        {"convergence weights", TypeOf(tavik::CActorConvergenceWeights::GetTypeInfo()), weights.Data(), 2, false},
        {"external forces", TypeOf(tavik::CExternalForces::GetTypeInfo()), forces.Data(), 2, false},
        {"plain record", TypeOf(TyplexTypeTraits<Padded>::GetTypeInfo()), padded.Data(), 3, true},
        {"texts of one length", TypeOf(TyplexTypeTraits<Led>::GetTypeInfo()), leds.Data(), 4, true},
        {"texts of other lengths", TypeOf(TyplexTypeTraits<Led>::GetTypeInfo()), namedOtherwise.Data(), 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Typlex::BytePlan::Of(c.type).IsComplete());
        EXPECT_EQ(PlanBytes(c.type, c.objects, c.count), ReferenceBytes(c.type, c.objects, c.count));
        ExpectWrittenInRoomOfTheFirst(c.type, c.objects, 1, true);
        ExpectWrittenInRoomOfTheFirst(c.type, c.objects, c.count, c.allOfTheFirstsSize);
    }
}

TEST(BytePlan, FormsWithOtherPartsAreNotPlanned) {
    EXPECT_FALSE(Typlex::BytePlan::Of(*TyplexTypeTraits<NamedLists>::GetTypeInfo()).IsComplete());
    EXPECT_FALSE(Typlex::BytePlan::Of(*TyplexTypeTraits<WithOptional>::GetTypeInfo()).IsComplete());
    EXPECT_FALSE(Typlex::BytePlan::Of(*TyplexTypeTraits<std::vector<bool>>::GetTypeInfo()).IsComplete());
}

TEST(BytePlan, ReadsBackWhatItWroteAndLeavesFieldsWithoutByteForm) {
    constexpr size_t kCount = 4;
    const Typlex::TypeInfo& type = *TyplexTypeTraits<Mixed>::GetTypeInfo();
    Objects<Mixed> from(kCount);
    for (size_t i = 0; i < kCount; ++i) Fill(from[i], int(i) + 1);
    const Bytes bytes = PlanBytes(type, from.Data(), kCount);

    Objects<Mixed> to(kCount);
    for (size_t i = 0; i < kCount; ++i) Fill(to[i], 9 - int(i));  // sizes differ from the source's
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    ASSERT_TRUE(plan.CheckBytes(bytes.data(), bytes.size(), kCount));
    EXPECT_EQ(plan.ReadBytes(bytes.data(), bytes.size(), to.Data(), kCount), bytes.data() + bytes.size());
    EXPECT_EQ(ReferenceBytes(type, to.Data(), kCount), bytes);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(to[i].kept, 100 + 9 - int(i));
        EXPECT_EQ(to[i].floats.size(), from[i].floats.size());
        EXPECT_EQ(to[i].column.Rows(), from[i].column.Rows());
    }
}

// Every byte of a valid form set to a few values: the plan accepts exactly what the reflection's
// reader accepts, and a byte too few or too many is refused.
template <typename T>
void ExpectSameAcceptance(const Bytes& valid, size_t count) {
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(*TyplexTypeTraits<T>::GetTypeInfo());
    ASSERT_TRUE(plan.CheckBytes(valid.data(), valid.size(), count));
    EXPECT_FALSE(plan.CheckBytes(valid.data(), valid.size() - 1, count));
    Bytes longer = valid;
    longer.push_back(0);
    EXPECT_FALSE(plan.CheckBytes(longer.data(), longer.size(), count));
    EXPECT_FALSE(plan.CheckBytes(valid.data(), valid.size(), count + 1));
    int refused = 0;
    for (size_t at = 0; at < valid.size(); ++at) {
        for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(0x7F), uint8_t(0xFF)}) {
            Bytes changed = valid;
            changed[at] = value;
            const bool accepted = plan.CheckBytes(changed.data(), changed.size(), count);
            ASSERT_EQ(accepted, ReferenceAccepts<T>(changed, count)) << "byte " << at << " = " << int(value);
            refused += !accepted;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(BytePlan, ChecksAcceptExactlyWhatTheReflectionReads) {
    Objects<Mixed> mixed(2);
    Fill(mixed[0], 2);
    Fill(mixed[1], 3);
    ExpectSameAcceptance<Mixed>(PlanBytes(*TyplexTypeTraits<Mixed>::GetTypeInfo(), mixed.Data(), 2), 2);
    Objects<Flagged> flagged(3);
    for (int i = 0; i < 3; ++i) flagged[i] = {float(i), i == 1};
    ExpectSameAcceptance<Flagged>(PlanBytes(*TyplexTypeTraits<Flagged>::GetTypeInfo(), flagged.Data(), 3), 3);
}

// blocks of equal counts check the flags of every object after the first, one value each or more
TEST(BytePlan, ChecksOfBlocksAcceptExactlyWhatTheReflectionReads) {
    for (const int numValues : {1, 2}) {
        SCOPED_TRACE(numValues);
        Objects<tavik::CIntegrationRigidVels> vels(3);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < numValues; ++k) {
                RigidBodyVelContainer velocity;
                velocity.value.vcom = tavik::Simd<float, 4>(float(i + k));
                velocity.value.isVSymDirty = (i + k) % 2 == 1;
                vels[i].prevSteps.emplace_back(velocity);
            }
        ExpectSameAcceptance<tavik::CIntegrationRigidVels>(
            PlanBytes(*tavik::CIntegrationRigidVels::GetTypeInfo(), vels.Data(), 3), 3);
    }
    Objects<tavik::CActorConvergenceWeights> weights(3);
    for (int i = 0; i < 3; ++i) {
        weights[i].values.Resize(2, 1);
        weights[i].values.data()[0] = float(i);
        weights[i].values.data()[1] = -float(i);
        weights[i].isValid = i != 1;
    }
    ExpectSameAcceptance<tavik::CActorConvergenceWeights>(
        PlanBytes(*tavik::CActorConvergenceWeights::GetTypeInfo(), weights.Data(), 3), 3);
    // a block of empty lists is all zeros: any other byte is a count
    Objects<tavik::CExternalForces> forces(3);
    ExpectSameAcceptance<tavik::CExternalForces>(PlanBytes(*tavik::CExternalForces::GetTypeInfo(), forces.Data(), 3), 3);
}

// Hands out blocks one after the other from one buffer, so that vectors sized in order lie side by side.
class InOrderAllocator final : public tavik::Allocator {
public:
    void* do_allocate(size_t bytes, size_t alignment) override {
        _used = (_used + alignment - 1) / alignment * alignment;
        void* block = _buffer + _used;
        _used += bytes;
        EXPECT_LE(_used, sizeof(_buffer));
        return block;
    }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

private:
    alignas(64) char _buffer[1 << 16];
    size_t _used = 0;
};

// Element blocks that lie side by side are one run of the block's elements; the bytes and the read
// are those of blocks elsewhere: in order, in order but for one, and in reverse order.
TEST(BytePlan, ElementBlocksSideBySideGiveTheReflectedForm) {
    constexpr size_t kCount = 70;
    const Typlex::TypeInfo& type = *tavik::CActorConvergenceWeights::GetTypeInfo();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    for (const int order : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        InOrderAllocator allocator;
        const auto place = [&](Objects<tavik::CActorConvergenceWeights>& weights, float seed) {
            for (size_t k = 0; k < kCount; ++k) {
                const size_t swapped = k == 30 ? 40 : k == 40 ? 30 : k;
                const size_t i = order == 2 ? kCount - 1 - k : order == 1 ? swapped : k;
                std::destroy_at(&weights[i].values);
                new (&weights[i].values) tavik::VectorXf(&allocator);
                weights[i].values.Resize(6, 1);
                for (int d = 0; d < 6; ++d) weights[i].values.data()[d] = seed + float(i) + 0.125f * float(d);
                weights[i].isValid = i % 3 == 0;
            }
        };
        Objects<tavik::CActorConvergenceWeights> from(kCount);
        place(from, 1.0f);
        if (order == 0) { ASSERT_EQ(from[kCount - 1].values.data(), from[0].values.data() + 6 * (kCount - 1)); }
        const Bytes bytes = PlanBytes(type, from.Data(), kCount);
        EXPECT_EQ(bytes, ReferenceBytes(type, from.Data(), kCount));
        ExpectWrittenInRoomOfTheFirst(type, from.Data(), kCount, true);
        uint64_t uniformBlocks = 0;
        ASSERT_EQ(plan.CheckObjects(bytes.data(), bytes.size(), kCount, &uniformBlocks), bytes.data() + bytes.size());
        Objects<tavik::CActorConvergenceWeights> to(kCount);
        place(to, -50.0f);
        EXPECT_EQ(plan.ReadBytes(bytes.data(), bytes.size(), to.Data(), kCount, uniformBlocks), bytes.data() + bytes.size());
        EXPECT_EQ(ReferenceBytes(type, to.Data(), kCount), bytes);
    }
}

TEST(BytePlan, CountsBeyondTheBytesAreRefused) {
    const Typlex::TypeInfo& type = *tavik::CExternalForces::GetTypeInfo();
    Objects<tavik::CExternalForces> forces(1);
    forces[0].dofs = {1};
    Bytes bytes = PlanBytes(type, forces.Data(), 1);
    const uint64_t huge = uint64_t(1) << 62;  // times 4 bytes wraps to 0
    std::memcpy(bytes.data(), &huge, sizeof(huge));
    EXPECT_FALSE(Typlex::BytePlan::Of(type).CheckBytes(bytes.data(), bytes.size(), 1));
    EXPECT_FALSE(ReferenceAccepts<tavik::CExternalForces>(bytes, 1));
}

// The check of the first k objects among more bytes ends exactly where their bytes end, in blocks
// of equal counts, object by object and for raw records, and stops at a refused object.
TEST(BytePlan, ChecksOfTheFirstObjectsEndWhereTheirBytesEnd) {
    constexpr size_t kCount = 150;
    const auto expectEnds = [](const Typlex::TypeInfo& type, const void* objects, size_t refusedAt) {
        const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
        Bytes bytes = PlanBytes(type, objects, kCount);
        std::vector<size_t> ends;
        for (size_t k = 0; k <= kCount; ++k) ends.push_back(PlanBytes(type, objects, k).size());
        if (refusedAt < kCount) std::memset(bytes.data() + ends[refusedAt], 0x7F, 8);  // a count no bytes back
        for (size_t k = 0; k <= kCount; ++k) {
            const uint8_t* end = plan.CheckObjects(bytes.data(), bytes.size(), k);
            if (k > refusedAt)
                EXPECT_EQ(end, nullptr) << type.name << " " << k;
            else
                EXPECT_EQ(end, bytes.data() + ends[k]) << type.name << " " << k;
        }
    };
    Objects<Inner> equal(kCount);
    Objects<Inner> unequal(kCount);
    Objects<Padded> raw(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        equal[i].items.assign(2, Padded{1, float(i), 3});
        unequal[i].items.assign(i % 4, Padded{1, float(i), 3});
        raw[i] = Padded{uint8_t(i), float(i), uint16_t(i)};
    }
    const Typlex::TypeInfo& inner = *TyplexTypeTraits<Inner>::GetTypeInfo();
    for (const size_t refusedAt : {size_t(70), kCount}) {
        expectEnds(inner, equal.Data(), refusedAt);
        expectEnds(inner, unequal.Data(), refusedAt);
    }
    expectEnds(*TyplexTypeTraits<Padded>::GetTypeInfo(), raw.Data(), kCount);
}

// Whether the reflection's reader takes the form of two objects of T with any byte set to any of
// a few values: the bytes whose values it can refuse are found, not assumed.
template <typename T>
bool ReferenceTakesAnyBytes(size_t objectBytes) {
    Objects<T> objects(2);
    for (size_t i = 0; i < 2; ++i) objects[i] = T{};  // no garbage in the values, only in their padding
    const Bytes valid = ReferenceBytes(*TyplexTypeTraits<T>::GetTypeInfo(), objects.Data(), 2);
    EXPECT_TRUE(ReferenceAccepts<T>(valid, 2));
    EXPECT_EQ(valid.size(), 2 * objectBytes);
    for (size_t at = 0; at < valid.size(); ++at)
        for (const uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(0x7F), uint8_t(0xFF)}) {
            Bytes changed = valid;
            changed[at] = value;
            if (!ReferenceAccepts<T>(changed, 2)) return false;
        }
    return true;
}

// A plan names the bytes of its objects only where every run of that many bytes per object is a form
// the reader takes, so that a check of the form's size is the whole check: plain records, padded or
// not, and fixed fields without checks; not records whose bools are checked in their raw bytes,
// enumerations, fixed counts, sized arrays, texts, nor forms without a plan. The size is that of one object's form.
template <typename T>
void ExpectCheckedBySize(const char* name, uint64_t objectBytes) {
    SCOPED_TRACE(name);
    const Typlex::TypeInfo& type = *TyplexTypeTraits<T>::GetTypeInfo();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    EXPECT_EQ(plan.UncheckedObjectBytes(), objectBytes);
    Objects<T> one(1);
    const size_t formBytes = ReferenceBytes(type, one.Data(), 1).size();
    EXPECT_EQ(ReferenceTakesAnyBytes<T>(formBytes), objectBytes != 0);
    if (objectBytes == 0) return;
    EXPECT_EQ(formBytes, objectBytes);
    // the plan's own check agrees: garbage of the size passes, a byte less does not
    const Bytes garbage(3 * objectBytes, kGarbage);
    EXPECT_TRUE(plan.CheckBytes(garbage.data(), garbage.size(), 3));
    EXPECT_FALSE(plan.CheckBytes(garbage.data(), garbage.size() - 1, 3));
}

TEST(BytePlan, OnlyFormsThatTakeAnyBytesAreCheckedByTheirSize) {
    ExpectCheckedBySize<Padded>("padded record", sizeof(Padded));
    ExpectCheckedBySize<Tailed<3>>("record with tail padding", sizeof(Tailed<3>));
    ExpectCheckedBySize<Switch>("fixed fields with enumerations", 0);
    ExpectCheckedBySize<Flagged>("raw record with a bool", 0);
    ExpectCheckedBySize<Counted>("fixed count", 0);
    ExpectCheckedBySize<Inner>("sized array", 0);
    ExpectCheckedBySize<WithText>("text", 0);
    ExpectCheckedBySize<WithOptional>("no plan", 0);
    ExpectCheckedBySize<tavik::CIntegrationRigidStates>("bounded history", 0);
}

// an integration history has room for three values: a fourth, backed by bytes, is refused before
// anything is read, as the reflection's reader refuses it
TEST(BytePlan, CountsBeyondABoundedArraysRoomAreRefused) {
    const Typlex::TypeInfo& type = *tavik::CIntegrationRigidStates::GetTypeInfo();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    Objects<tavik::CIntegrationRigidStates> states(1);
    for (int k = 0; k < 3; ++k) states[0].prevSteps.emplace_back();
    const Bytes full = PlanBytes(type, states.Data(), 1);
    ASSERT_TRUE(plan.CheckBytes(full.data(), full.size(), 1));
    Bytes four = full;
    const uint64_t count = 4;
    std::memcpy(four.data(), &count, sizeof(count));
    four.insert(four.end(), full.begin() + 8, full.begin() + 8 + sizeof(TransformRTContainer));
    EXPECT_FALSE(plan.CheckBytes(four.data(), four.size(), 1));
    EXPECT_FALSE(ReferenceAccepts<tavik::CIntegrationRigidStates>(four, 1));
}

// Objects are written and read in blocks of 64: a block whose arrays and vectors all hold its first
// object's counts goes field by field, one with other counts object by object. 150 objects make
// three blocks, the second broken by object 100; the bytes are the reflection's either way, and
// reading them back gives objects whose bytes they are, into arrays of the same counts (no resize),
// of other counts, and of the same counts but for a few objects inside each block (0 stands for
// those mixed counts).
template <typename T>
void ExpectBlocksWriteAndReadTheReflectedForm(const std::function<void(T&, int, float)>& shape) {
    constexpr size_t kCount = 150;
    const Typlex::TypeInfo& type = *TyplexTypeTraits<T>::GetTypeInfo();
    Objects<T> from(kCount);
    for (size_t i = 0; i < kCount; ++i) shape(from[i], i == 100 ? 2 : 1, float(i));
    const Bytes bytes = PlanBytes(type, from.Data(), kCount);
    EXPECT_EQ(bytes, ReferenceBytes(type, from.Data(), kCount));
    // other counts refuse the guess of the first one's size: those of object 100 inside a block,
    // and those of a whole later block that agrees with itself
    ExpectWrittenInRoomOfTheFirst(type, from.Data(), 100, true);
    ExpectWrittenInRoomOfTheFirst(type, from.Data(), kCount, false);
    Objects<T> laterBlock(kCount);
    for (size_t i = 0; i < kCount; ++i) shape(laterBlock[i], i < 64 ? 1 : 2, float(i));
    ExpectWrittenInRoomOfTheFirst(type, laterBlock.Data(), kCount, false);
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    ASSERT_TRUE(plan.CheckBytes(bytes.data(), bytes.size(), kCount));
    // the check tells the first and last blocks uniform, and a read told so takes the same bytes
    uint64_t uniformBlocks = 0;
    ASSERT_EQ(plan.CheckObjects(bytes.data(), bytes.size(), kCount, &uniformBlocks), bytes.data() + bytes.size());
    EXPECT_EQ(uniformBlocks, 0b101u);
    for (const uint64_t told : {uint64_t{0}, uniformBlocks})
        for (const int counts : {1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << "counts " << counts << ", uniform blocks told " << told);
            Objects<T> to(kCount);
            for (size_t i = 0; i < kCount; ++i) shape(to[i], counts != 0 ? counts : i % 7 == 3 ? 3 : 1, -1.0f);
            EXPECT_EQ(plan.ReadBytes(bytes.data(), bytes.size(), to.Data(), kCount, told), bytes.data() + bytes.size());
            EXPECT_EQ(ReferenceBytes(type, to.Data(), kCount), bytes);
        }
    // objects of one layout throughout are checked and read as one block: every block told uniform
    Objects<T> same(kCount);
    for (size_t i = 0; i < kCount; ++i) shape(same[i], 1, float(i));
    const Bytes sameBytes = PlanBytes(type, same.Data(), kCount);
    ASSERT_EQ(plan.CheckObjects(sameBytes.data(), sameBytes.size(), kCount, &uniformBlocks),
              sameBytes.data() + sameBytes.size());
    EXPECT_EQ(uniformBlocks, 0b111u);
    for (const uint64_t told : {uint64_t{0}, uniformBlocks})
        for (const int counts : {1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << "one layout, counts " << counts << ", uniform blocks told " << told);
            Objects<T> to(kCount);
            for (size_t i = 0; i < kCount; ++i) shape(to[i], counts != 0 ? counts : i % 7 == 3 ? 3 : 1, -1.0f);
            EXPECT_EQ(plan.ReadBytes(sameBytes.data(), sameBytes.size(), to.Data(), kCount, told),
                      sameBytes.data() + sameBytes.size());
            EXPECT_EQ(ReferenceBytes(type, to.Data(), kCount), sameBytes);
        }
}

// Objects of one layout checked as one block refuse a value that names nothing in any of its
// blocks: a velocity's flag that is no bool, in the first, a middle and the last object.
TEST(BytePlan, OneLayoutRefusesAValueInAnyBlock) {
    constexpr size_t kCount = 150;
    const Typlex::TypeInfo& type = *tavik::CIntegrationRigidVels::GetTypeInfo();
    Objects<tavik::CIntegrationRigidVels> vels(kCount);
    for (size_t i = 0; i < kCount; ++i) vels[i].prevSteps.emplace_back(RigidBodyVelContainer{});
    const Bytes bytes = PlanBytes(type, vels.Data(), kCount);
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    ASSERT_TRUE(plan.CheckBytes(bytes.data(), bytes.size(), kCount));
    const uint64_t objectBytes = bytes.size() / kCount;
    // the flag's byte: where the bytes of a set flag differ
    vels[0].prevSteps[0].value.isVSymDirty = true;
    const Bytes flagged = PlanBytes(type, vels.Data(), 1);
    const uint64_t flag = uint64_t(std::mismatch(flagged.begin(), flagged.end(), bytes.begin()).first - flagged.begin());
    ASSERT_LT(flag, objectBytes);
    for (const size_t object : {size_t(0), size_t(100), kCount - 1}) {
        Bytes refused = bytes;
        refused[object * objectBytes + flag] = 2;
        EXPECT_FALSE(plan.CheckBytes(refused.data(), refused.size(), kCount)) << "object " << object;
        EXPECT_FALSE(ReferenceAccepts<tavik::CIntegrationRigidVels>(refused, kCount)) << "object " << object;
    }
}

TEST(BytePlan, BlocksOfEqualCountsGiveTheReflectedForm) {
    ExpectBlocksWriteAndReadTheReflectedForm<tavik::CIntegrationRigidStates>(
        [](tavik::CIntegrationRigidStates& states, int n, float v) {
            states.prevSteps.clear();
            for (int k = 0; k < n; ++k) {
                TransformRTContainer pose;
                pose.value.translation = {v, float(k), 1.0f};
                states.prevSteps.emplace_back(pose);
            }
        });
    ExpectBlocksWriteAndReadTheReflectedForm<tavik::CIntegrationRigidVels>(
        [](tavik::CIntegrationRigidVels& vels, int n, float v) {
            vels.prevSteps.clear();
            for (int k = 0; k < n; ++k) {
                RigidBodyVelContainer velocity;
                velocity.value.omega = tavik::Simd<float, 4>(v + float(k));
                velocity.value.isVSymDirty = k % 2 == 1;
                vels.prevSteps.emplace_back(velocity);
            }
        });
    ExpectBlocksWriteAndReadTheReflectedForm<tavik::CActorConvergenceWeights>(
        [](tavik::CActorConvergenceWeights& weights, int n, float v) {
            weights.values.Resize(6 * n, 1);
            for (int k = 0; k < 6 * n; ++k) weights.values.data()[k] = v + float(k);
            weights.isValid = n == 1;
        });
    ExpectBlocksWriteAndReadTheReflectedForm<tavik::CExternalForces>([](tavik::CExternalForces& forces, int n, float v) {
        forces.dofs.assign(size_t(n), int(v));
        forces.forces.assign(size_t(n - 1), v);
    });
    // empty lists but in object 100 (and in the objects read into)
    ExpectBlocksWriteAndReadTheReflectedForm<tavik::CExternalForces>([](tavik::CExternalForces& forces, int n, float v) {
        forces.dofs.assign(size_t(n - 1), int(v));
        forces.forces.assign(size_t(n - 1), v);
    });
    ExpectBlocksWriteAndReadTheReflectedForm<Inner>([](Inner& inner, int n, float v) {
        inner.items.assign(size_t(n), Padded{uint8_t(n), v, uint16_t(int(v))});
        inner.wide = v;
    });
}

// Containers without byte form keep their elements through a read, as the reflection's reader
// keeps them, in blocks of equal counts and object by object.
TEST(BytePlan, ReadsLeaveContainersWithoutByteForm) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<WithScratch>::GetTypeInfo();
    for (const bool equalCounts : {true, false}) {
        constexpr size_t kCount = 70;
        Objects<WithScratch> from(kCount);
        Objects<WithScratch> to(kCount);
        Objects<WithScratch> reference(kCount);
        const auto fillScratch = [](WithScratch& s, size_t i) {
            s.items.assign(5, -1);
            s.scratch.assign(i % 4 + 1, Padded{1, 2.0f, 3});
            for (size_t k = 0; k < i % 3 + 1; ++k) s.stages.push_back(Padded{4, float(k), 6});
            s.names.assign(2, std::string(40, char('a' + i % 26)));
        };
        for (size_t i = 0; i < kCount; ++i) {
            from[i].items.assign(equalCounts ? 2 : i % 3, int(i));
            fillScratch(to[i], i);
            fillScratch(reference[i], i);
        }
        const Bytes bytes = PlanBytes(type, from.Data(), kCount);
        EXPECT_EQ(bytes, ReferenceBytes(type, from.Data(), kCount));
        const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
        ASSERT_TRUE(plan.CheckBytes(bytes.data(), bytes.size(), kCount));
        ASSERT_EQ(plan.ReadBytes(bytes.data(), bytes.size(), to.Data(), kCount), bytes.data() + bytes.size());
        Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
        for (size_t i = 0; i < kCount; ++i) {
            ASSERT_TRUE(Typlex::detail::FromBytes(reader, &reference[i], type));
            EXPECT_EQ(to[i].items, from[i].items);
            EXPECT_EQ(to[i].items, reference[i].items);
            EXPECT_EQ(to[i].scratch.size(), reference[i].scratch.size());
            ASSERT_EQ(to[i].stages.size(), reference[i].stages.size());
            for (size_t k = 0; k < to[i].stages.size(); ++k) EXPECT_EQ(to[i].stages[k].value, float(k));
            EXPECT_EQ(to[i].names, reference[i].names);
        }
    }
}

// a fixed array's count is written, and must be its length even where the bytes would back another
TEST(BytePlan, FixedArrayCountsMustBeTheirLength) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<FixedTail>::GetTypeInfo();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    Objects<FixedTail> tail(1);
    const Bytes valid = PlanBytes(type, tail.Data(), 1);
    ASSERT_EQ(valid.size(), 8 + 8 + 2 * sizeof(Padded));
    EXPECT_TRUE(plan.CheckBytes(valid.data(), valid.size(), 1));
    for (const uint64_t count : {uint64_t(1), uint64_t(3)}) {
        // the count's elements, each a copy of the first
        Bytes bytes(valid.begin(), valid.begin() + 16);
        std::memcpy(bytes.data() + 8, &count, sizeof(count));
        for (uint64_t i = 0; i < count; ++i) bytes.insert(bytes.end(), valid.begin() + 16, valid.begin() + 16 + sizeof(Padded));
        EXPECT_FALSE(ReferenceAccepts<FixedTail>(bytes, 1)) << count;
        EXPECT_FALSE(plan.CheckBytes(bytes.data(), bytes.size(), 1)) << count;
    }
}

TEST(BytePlan, MatrixDimensionsNoMatrixTakesAreRefused) {
    const Typlex::TypeInfo& type = *tavik::CActorConvergenceWeights::GetTypeInfo();
    Objects<tavik::CActorConvergenceWeights> weights(1);
    Bytes bytes = PlanBytes(type, weights.Data(), 1);  // 0 rows, then the bool
    ASSERT_EQ(bytes.size(), 9u);
    const uint64_t rows = uint64_t(1) << 40;  // no elements follow, but no matrix has that many rows
    std::memcpy(bytes.data(), &rows, sizeof(rows));
    EXPECT_FALSE(ReferenceAccepts<tavik::CActorConvergenceWeights>(bytes, 1));
    EXPECT_FALSE(Typlex::BytePlan::Of(type).CheckBytes(bytes.data(), bytes.size(), 1));
}

TEST(BytePlan, OneRawRecordIsOneCopyWithPaddingAsZero) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<Padded>::GetTypeInfo();
    Objects<Padded> padded(2);
    padded[0] = {1, 2.0f, 3};
    padded[1] = {4, 5.0f, 6};
    const Bytes bytes = PlanBytes(type, padded.Data(), 2);
    ASSERT_EQ(bytes.size(), 2 * sizeof(Padded));
    for (size_t record = 0; record < 2; ++record) {
        const uint8_t* at = bytes.data() + record * sizeof(Padded);
        EXPECT_EQ(at[1] | at[2] | at[3] | at[10] | at[11], 0);
    }
}

// Records of the sizes written as fixed pieces (32 to 96 bytes) and of others beside them: the
// plan's bytes are the reflection's, the tail padding zero, whatever the count.
template <size_t K>
void ExpectTailedRunsAreTheReflectedForm() {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<Tailed<K>>::GetTypeInfo();
    for (const size_t count : {size_t{1}, size_t{3}, size_t{70}}) {
        Objects<Tailed<K>> records(count);
        for (size_t i = 0; i < count; ++i) {
            for (size_t k = 0; k < K; ++k) records[i].values[k] = double(i) + 0.125 * double(k);
            records[i].last = -float(i);
        }
        const Bytes bytes = PlanBytes(type, records.Data(), count);
        EXPECT_EQ(bytes, ReferenceBytes(type, records.Data(), count)) << sizeof(Tailed<K>) << " x " << count;
        ASSERT_EQ(bytes.size(), count * sizeof(Tailed<K>));
        for (size_t i = 0; i < count; ++i)
            for (size_t b = sizeof(Tailed<K>) - 4; b < sizeof(Tailed<K>); ++b)
                EXPECT_EQ(bytes[i * sizeof(Tailed<K>) + b], 0) << sizeof(Tailed<K>) << " x " << count;
    }
}

TEST(BytePlan, PaddedRecordsOfEverySizeAreCopiedWithTheirPaddingAsZero) {
    static_assert(sizeof(Tailed<3>) == 32 && sizeof(Tailed<11>) == 96);
    ExpectTailedRunsAreTheReflectedForm<3>();
    ExpectTailedRunsAreTheReflectedForm<4>();
    ExpectTailedRunsAreTheReflectedForm<5>();
    ExpectTailedRunsAreTheReflectedForm<7>();
    ExpectTailedRunsAreTheReflectedForm<9>();
    ExpectTailedRunsAreTheReflectedForm<11>();
    ExpectTailedRunsAreTheReflectedForm<15>();
}

}  // namespace byte_plan_test

namespace byte_plan_test {

// Labels from empty to past 128 characters, zero characters among them, and every item of the
// enumerations (a value that names none is refused by the readers).
void Fill(Named& n, int seed) {
    n.shade = seed % 3 == 0 ? Shade::Light : Shade::Dark;
    n.label.assign(size_t(seed * 37 % 150), char('a' + seed % 26));
    if (seed % 4 == 1) n.label.push_back('\0');
    n.padded = {uint8_t(seed), 0.5f * float(seed), uint16_t(seed + 3)};
    n.tiny = Tiny(seed % 2);
    const std::string title = "title " + std::to_string(seed);
    n.title.assign(title.data(), title.size());
    n.on = seed % 2 == 0;
    n.shades.assign(size_t(seed % 3), seed % 2 == 0 ? Shade::Dark : Shade::Light);
}

void Fill(Nest& n, int seed) {
    n.head = uint8_t(seed + 1);
    Fill(n.named, seed);
    n.values.assign(size_t(seed % 4), float(seed) * 0.25f);
    n.column.Resize(seed % 3, 1);
    for (int i = 0; i < seed % 3; ++i) n.column.data()[i] = float(seed - i);
}

void Fill(WithText& t, int seed) {
    t.value = float(seed);
    t.text.assign(size_t(seed * 5), 'x');
}

void Fill(tavik::dbg::protocol::ActorSyncData& a, int seed) {
    a.type = tavik::ActorType::Rigid;
    a.handle.value = uint64_t(seed + 1);
    a.name.assign(size_t(seed), 'n');
    a.position = {float(seed), 1.0f, 2.0f};
    a.rotation = {0, 0, 0, 1};
    a.isStatic = seed % 2 == 1;
}

void Fill(Posed& p, int seed) {
    p.name.assign(size_t(seed % 4) * 9, char('a' + seed % 26));
    p.at = {float(seed), -0.5f, 2.0f};
    p.moving = seed % 2 == 0;
    p.turn = {0.6f, 0, float(seed), 0.8f};
    p.on = seed % 3 == 1;
    p.level = uint8_t(seed * 5);
    p.count = -seed;
}

void Fill(Led& l, int seed) {
    l.at = {float(seed), -float(seed), 0.25f};
    l.padded = {uint8_t(seed + 1), 1.5f * float(seed), uint16_t(seed * 3)};
    l.name.assign(size_t(seed * 7 % 45), char('a' + seed % 26));
}

// The plan of T writes the reflection's form of `count` objects, and reading it back into objects
// of other lengths and counts gives objects whose form it is.
template <typename T>
void ExpectPlannedRoundTrip(size_t count) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<T>::GetTypeInfo();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    ASSERT_TRUE(plan.IsComplete());
    Objects<T> from(count);
    for (size_t i = 0; i < count; ++i) Fill(from[i], int(i));
    const Bytes bytes = PlanBytes(type, from.Data(), count);
    EXPECT_EQ(bytes, ReferenceBytes(type, from.Data(), count));
    Objects<T> to(count);
    for (size_t i = 0; i < count; ++i) Fill(to[i], int(count + 7 - i));
    ASSERT_TRUE(plan.CheckBytes(bytes.data(), bytes.size(), count));
    EXPECT_EQ(plan.ReadBytes(bytes.data(), bytes.size(), to.Data(), count), bytes.data() + bytes.size());
    EXPECT_EQ(ReferenceBytes(type, to.Data(), count), bytes);
}

TEST(BytePlan, RecordsWithStringsAndEnumsGiveTheReflectedForm) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"strings, enums and a raw record", [] { ExpectPlannedRoundTrip<Named>(9); }},
        {"nested record", [] { ExpectPlannedRoundTrip<Nest>(6); }},
        {"nested records past one block", [] { ExpectPlannedRoundTrip<Nest>(150); }},
        {"text after a value", [] { ExpectPlannedRoundTrip<WithText>(4); }},
        {"debugger actor", [] { ExpectPlannedRoundTrip<tavik::dbg::protocol::ActorSyncData>(5); }},
        {"fixed arrays with values after them", [] { ExpectPlannedRoundTrip<Posed>(70); }},
        // the objects before the last few in wide pieces: texts inside and outside their strings
        {"debugger actors past the last few", [] { ExpectPlannedRoundTrip<tavik::dbg::protocol::ActorSyncData>(90); }},
        {"a fixed array first and a text last", [] { ExpectPlannedRoundTrip<Led>(50); }},
    };
    for (const auto& [name, check] : cases) {
        SCOPED_TRACE(name);
        check();
    }
}

// Every count of objects around the last few written step by step: nothing is written past the
// form nor read past the objects (their memory ends where they end).
TEST(BytePlan, EveryCountOfRecordsWithTextsGivesTheReflectedForm) {
    for (size_t count = 1; count <= 12; ++count) {
        SCOPED_TRACE(count);
        ExpectPlannedRoundTrip<Led>(count);
        ExpectPlannedRoundTrip<WithText>(count);
        ExpectPlannedRoundTrip<tavik::dbg::protocol::ActorSyncData>(count);
    }
}

TEST(BytePlan, ChecksOfStringsAndEnumsAcceptExactlyWhatTheReflectionReads) {
    Objects<Named> named(2);
    Fill(named[0], 0);
    Fill(named[1], 4);
    ExpectSameAcceptance<Named>(PlanBytes(*TyplexTypeTraits<Named>::GetTypeInfo(), named.Data(), 2), 2);
    Objects<tavik::dbg::protocol::ActorSyncData> actors(2);
    Fill(actors[0], 0);
    Fill(actors[1], 3);
    ExpectSameAcceptance<tavik::dbg::protocol::ActorSyncData>(
        PlanBytes(*tavik::dbg::protocol::ActorSyncData::GetTypeInfo(), actors.Data(), 2), 2);
}

// A sink without memory of its own: arrays come element by element, field by field.
class PieceWriter final : public Typlex::StreamWriter {
public:
    bool Write(const void* data, size_t numBytes) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        _bytes.insert(_bytes.end(), bytes, bytes + numBytes);
        return true;
    }
    const Bytes& GetBytes() const { return _bytes; }

private:
    Bytes _bytes;
};

// Arrays of records with strings are put in the sinks that have memory of their own through their
// elements' plan: the same bytes as element by element, a sink without room for them all still
// holds every element that fitted, and the bytes read back as the reflection reads them.
TEST(BytePlan, ArraysOfRecordsWithStringsWriteInPlaceTheSameBytes) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<NamedLists>::GetTypeInfo();
    NamedLists lists;
    lists.named.resize(5);
    for (int i = 0; i < 5; ++i) Fill(lists.named[size_t(i)], i + 2);
    lists.nests.resize(3);
    for (int i = 0; i < 3; ++i) Fill(lists.nests[size_t(i)], i + 5);
    lists.texts = {"", "one", std::string(200, 'z'), "four"};
    PieceWriter pieces;
    ASSERT_TRUE(type.SerializeToBytes(&lists, pieces));
    const Bytes& expected = pieces.GetBytes();

    Typlex::VecStreamWriter vec;
    ASSERT_TRUE(type.SerializeToBytes(&lists, vec));
    EXPECT_EQ(Bytes(vec.GetBytes().begin(), vec.GetBytes().end()), expected);
    for (const size_t room : {expected.size(), expected.size() - 1, size_t(100)}) {
        SCOPED_TRACE(room);
        Bytes span(room, kGarbage);
        Typlex::SpanStreamWriter writer(Typlex::Span<uint8_t>(span.data(), span.size()));
        EXPECT_EQ(type.SerializeToBytes(&lists, writer), room == expected.size());
        ASSERT_LE(writer.GetNumBytesWritten(), expected.size());
        EXPECT_GT(writer.GetNumBytesWritten(), 0u);
        EXPECT_TRUE(std::equal(span.begin(), span.begin() + long(writer.GetNumBytesWritten()), expected.begin()));
    }

    NamedLists back;
    back.named.resize(1);
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(expected.data(), expected.size()));
    ASSERT_TRUE(type.DeserializeFromBytes(reader, &back));
    EXPECT_FALSE(reader.HasUnreadBytes());
    Typlex::VecStreamWriter again;
    ASSERT_TRUE(type.SerializeToBytes(&back, again));
    EXPECT_EQ(Bytes(again.GetBytes().begin(), again.GetBytes().end()), expected);
    ASSERT_EQ(back.named.size(), 5u);
    EXPECT_EQ(back.named[4].label, lists.named[4].label);
    EXPECT_EQ(back.nests[2].named.title, lists.nests[2].named.title);
}

}  // namespace byte_plan_test
