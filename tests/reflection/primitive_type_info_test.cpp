/*
 * Checks the type infos of the built-in number and bool kinds: identity, JSON and byte forms,
 * conversion through uint64 and range attributes. GetPrimitiveInfo returns one shared object per
 * kind, whereas MakePrimitiveInfo builds a separate one that a test may alter. JSON cases go
 * through ReadJson, which turns a refusal into its error text, and ToJson, which returns the
 * serialized value. Values are passed by address together with a kind, so the variable must have
 * room for what that kind reads or writes.
 */
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>

#include "support/typlex_io.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace primitive_type_info_test {

using Typlex::GetPrimitiveInfo;
using tavik::test::ExpectThrowText;
using tavik::test::Mismatch;
using tavik::test::ToBytes;

TEST(TyplexPrimitive, OneObjectPerKindWithItsNameSizeAndId) {
    const struct {
        Typlex::CoreType coreType;
        const char* name;
        size_t size;
    } cases[] = {{Typlex::CT_bool, "bool", 1},     {Typlex::CT_uint8, "uint8", 1},   {Typlex::CT_int8, "int8", 1},
                 {Typlex::CT_uint16, "uint16", 2}, {Typlex::CT_int16, "int16", 2},   {Typlex::CT_uint32, "uint32", 4},
                 {Typlex::CT_int32, "int32", 4},   {Typlex::CT_uint64, "uint64", 8}, {Typlex::CT_int64, "int64", 8},
                 {Typlex::CT_float, "float", 4},   {Typlex::CT_double, "double", 8}};
    for (const auto& c : cases) {
        const Typlex::TypeInfo* info = GetPrimitiveInfo(c.coreType);
        ASSERT_NE(info, nullptr);
        // Asking again must return the same object, since type infos are shared and compared by
        // address.
        EXPECT_EQ(GetPrimitiveInfo(c.coreType), info);
        EXPECT_EQ(info->coreType, c.coreType);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_STREQ(info->nameWithNamespace, c.name);
        // The id is a hash of the name alone, so renaming a kind would change its id.
        EXPECT_EQ(info->typeId, Typlex::CityHash64(c.name, std::strlen(c.name)));
        EXPECT_EQ(info->sizeInBytes, c.size);
        EXPECT_EQ(info->alignment, c.size);
        // The object is shared by every user of the kind, so an attribute on it would affect them
        // all.
        EXPECT_TRUE(info->attributes.empty());
        EXPECT_TRUE(info->IsMemCopySafe());
        // a default object is zero
        void* made = info->New();
        EXPECT_EQ(info->ToUInt64(made), 0u);
        info->Delete(made);
    }
}

TEST(TyplexPrimitive, NonPrimitiveKindsAreRefused) {
    ExpectThrowText([] { GetPrimitiveInfo(Typlex::CT_struct); }, "Not a primitive type");
    ExpectThrowText([] { GetPrimitiveInfo(Typlex::X_Invalid); }, "Not a primitive type");
    // The end marker has a message of its own, unlike X_Invalid, which is refused with the same
    // text as a struct.
    ExpectThrowText([] { GetPrimitiveInfo(Typlex::X_Count); }, "Invalid CoreType for GetPrimitiveInfo");
    // A string kind throws here, while the kinds in the loop below give null without an error, so
    // callers of MakePrimitiveInfo have to handle both outcomes.
    ExpectThrowText([] { Typlex::MakePrimitiveInfo(Typlex::CT_string, "string"); },
                    "Expected a primitive CoreType for MakePrimitiveInfo");
    for (Typlex::CoreType coreType : {Typlex::X_Invalid, Typlex::CT_enum, Typlex::CT_struct, Typlex::CT_other})
        EXPECT_EQ(Typlex::MakePrimitiveInfo(coreType, "x"), nullptr);
}

// Reads `text` into a zeroed value of `coreType`; returns the error text or "" and the value's bits.
template <typename T>
std::string ReadJson(Typlex::CoreType coreType, const char* text, T& value) {
    picojson::value json;
    // picojson returns an empty string on success. A syntax error in a test's text fails here and
    // is not mistaken for a refusal by the type.
    const std::string error = picojson::parse(json, text);
    EXPECT_EQ(error, "") << text;
    // Cleared first, so that a refused read can be seen to have left the value at zero.
    value = T();
    int issues = 0;
    try {
        // Only the address is passed on, so T must be at least as large as coreType.
        GetPrimitiveInfo(coreType)->DeserializeInner(json, &value, Typlex::DeserializeFlags::None, issues);
    } catch (const std::runtime_error& e) {
        // Returns before the issue count is checked: a refusal is reported by the exception here.
        return e.what();
    }
    EXPECT_EQ(issues, 0);
    return "";
}

// T must be the C++ type of coreType, because the value is read back through its bare address.
// That is why callers cast small integers, as in int8_t(-7).
template <typename T>
std::string ToJson(Typlex::CoreType coreType, T value) {
    picojson::value json;
    GetPrimitiveInfo(coreType)->SerializeInner(&value, json);
    return json.serialize();
}

TEST(TyplexPrimitive, IntegersReadJsonIntegersThatFitOnly) {
    // The range is checked before narrowing: the low 32 bits of 4294967297 are 1, but it is
    // refused rather than read as 1. "1.0" and "1e3" are whole numbers, yet picojson parses them
    // as doubles, so they fail as the wrong kind. The same happens to 18446744073709551615, which
    // does not fit in an int64.
    const struct {
        Typlex::CoreType coreType;
        const char* text;
        int64_t expected;
        std::string error;
    } cases[] = {
        {Typlex::CT_uint8, "255", 255, ""},
        {Typlex::CT_uint8, "300", 0, "Number 300 is out of range for uint8"},
        {Typlex::CT_uint8, "-1", 0, "Number -1 is out of range for uint8"},
        {Typlex::CT_int8, "-128", -128, ""},
        {Typlex::CT_int8, "200", 0, "Number 200 is out of range for int8"},
        {Typlex::CT_int32, "4294967296", 0, "Number 4294967296 is out of range for int32"},
        {Typlex::CT_int32, "4294967297", 0, "Number 4294967297 is out of range for int32"},
        {Typlex::CT_uint32, "4294967295", 4294967295, ""},
        {Typlex::CT_int32, "1", 1, ""},
        {Typlex::CT_int32, "1.0", 0, Mismatch("is<int64_t>()")},
        {Typlex::CT_int32, "1e3", 0, Mismatch("is<int64_t>()")},
        {Typlex::CT_int32, "\"1\"", 0, Mismatch("is<int64_t>()")},
        {Typlex::CT_uint64, "18446744073709551615", 0, Mismatch("is<int64_t>()")},
        {Typlex::CT_int16, "-32769", 0, "Number -32769 is out of range for int16"},
        {Typlex::CT_int64, "-9223372036854775808", std::numeric_limits<int64_t>::min(), ""},
    };
    for (const auto& c : cases) {
        int64_t value = 0;  // wide enough for every kind; only the low bytes are written
        const std::string error = ReadJson(c.coreType, c.text, value);
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.text;
            EXPECT_EQ(value, 0) << c.text;
        } else {
            EXPECT_EQ(error, "") << c.text;
            // ToUInt64 reads just the bytes of the kind and extends the sign, so an int8 of -128
            // comes back as -128 after the cast to int64.
            EXPECT_EQ(int64_t(GetPrimitiveInfo(c.coreType)->ToUInt64(&value)), c.expected) << c.text;
        }
    }
}

TEST(TyplexPrimitive, Uint64AboveTwoTo63IsWrittenNegativeAndReadsBack) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // JSON integers are int64 here, so the 64 one bits of the largest uint64 are written as -1.
    // Reading -1 gives the same bits again, although the narrower uint8 refuses it.
    EXPECT_EQ(ToJson(Typlex::CT_uint64, max), "-1");
    uint64_t back = 0;
    EXPECT_EQ(ReadJson(Typlex::CT_uint64, "-1", back), "");
    EXPECT_EQ(back, max);
    EXPECT_EQ(ToJson(Typlex::CT_int8, int8_t(-7)), "-7");
    // Narrower unsigned kinds always fit in an int64, so they keep their positive form.
    EXPECT_EQ(ToJson(Typlex::CT_uint16, uint16_t(65535)), "65535");
}

TEST(TyplexPrimitive, BoolAcceptsOnlyJsonBooleans) {
    bool value = false;
    EXPECT_EQ(ReadJson(Typlex::CT_bool, "true", value), "");
    EXPECT_TRUE(value);
    // Neither a number nor a string is converted, however clear its meaning.
    for (const char* text : {"1", "\"true\""}) EXPECT_EQ(ReadJson(Typlex::CT_bool, text, value), Mismatch("is<bool>()"));
    EXPECT_EQ(ToJson(Typlex::CT_bool, false), "false");
}

TEST(TyplexPrimitive, FloatingPointJsonForms) {
    float f = 0;
    // "3" parses as an integer, and floating-point kinds must accept it, since whole doubles are
    // written without a fraction.
    EXPECT_EQ(ReadJson(Typlex::CT_float, "3", f), "");
    EXPECT_EQ(f, 3.0f);
    // a number that would round to an infinite float is refused
    EXPECT_EQ(ReadJson(Typlex::CT_float, "1e39", f), "Number 1e+39 is out of range for float");
    EXPECT_EQ(ReadJson(Typlex::CT_float, "-1e39", f), "Number -1e+39 is out of range for float");
    // Slightly below the largest float, but nearer to it than to the next lower one, so it rounds
    // to the maximum and is not refused.
    EXPECT_EQ(ReadJson(Typlex::CT_float, "3.4028234e38", f), "");
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    // an infinity (a setting that turns a test off) is written as a string that reads back to it;
    // a NaN has no form. Infinite values were refused when written: no setting could be saved
    // that a setter took as "infinity: no test".
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(ToJson(Typlex::CT_float, inf), "\"inf\"");
    EXPECT_EQ(ToJson(Typlex::CT_float, -inf), "\"-inf\"");
    EXPECT_EQ(ToJson(Typlex::CT_double, -std::numeric_limits<double>::infinity()), "\"-inf\"");
    for (const char* text : {"\"inf\"", "\"-inf\""}) {
        f = 0;
        EXPECT_EQ(ReadJson(Typlex::CT_float, text, f), "") << text;
        // text[1] is the first character after the opening quote, so a minus there selects the
        // negative infinity.
        EXPECT_EQ(f, text[1] == '-' ? -inf : inf) << text;
        double d = 0;
        EXPECT_EQ(ReadJson(Typlex::CT_double, text, d), "") << text;
        EXPECT_EQ(d, text[1] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    // only those two strings, and only for floating-point kinds
    for (const char* text : {"\"Inf\"", "\"infinity\"", "\"+inf\"", "\"nan\"", "\"1\"", "\" inf\"", "\"\""})
        EXPECT_EQ(ReadJson(Typlex::CT_float, text, f), Mismatch("is<double>()")) << text;
    int32_t i = 0;
    EXPECT_EQ(ReadJson(Typlex::CT_int32, "\"inf\"", i), Mismatch("is<int64_t>()"));
    bool b = false;
    EXPECT_EQ(ReadJson(Typlex::CT_bool, "\"inf\"", b), Mismatch("is<bool>()"));
    // A NaN is refused while writing, so a value that could not be read back never reaches the
    // JSON.
    tavik::test::ExpectThrowText<std::overflow_error>(
        [&] { ToJson(Typlex::CT_float, std::numeric_limits<float>::quiet_NaN()); }, "json: !finite");
    tavik::test::ExpectThrowText<std::overflow_error>(
        [&] { ToJson(Typlex::CT_double, std::numeric_limits<double>::quiet_NaN()); }, "json: !finite");
    EXPECT_EQ(ReadJson(Typlex::CT_float, "true", f), Mismatch("is<double>()"));
    // The float is widened to double before printing, so the digits show the exact stored value
    // rather than 0.1.
    EXPECT_EQ(ToJson(Typlex::CT_float, 0.1f), "0.10000000149011612");
    EXPECT_EQ(ToJson(Typlex::CT_double, 2.0), "2");
    // a negative zero (as "-0e39" reads) is written as the 0 that reads back to the same text
    EXPECT_EQ(ReadJson(Typlex::CT_float, "-0e39", f), "");
    // signbit is needed because -0.0 == 0.0 is true, and a comparison could not tell them apart.
    EXPECT_TRUE(std::signbit(f));
    EXPECT_EQ(ToJson(Typlex::CT_float, f), "0");
    EXPECT_EQ(ToJson(Typlex::CT_double, -0.0), "0");
    double d = 0;
    EXPECT_EQ(ReadJson(Typlex::CT_double, "-0.25", d), "");
    EXPECT_EQ(d, -0.25);
    // an integer value is read without turning the caller's JSON into a double
    const picojson::value integer(int64_t(5));
    int issues = 0;
    GetPrimitiveInfo(Typlex::CT_double)->DeserializeInner(integer, &d, Typlex::DeserializeFlags::None, issues);
    EXPECT_EQ(d, 5.0);
    // picojson's own get<double>() changes an int64 value into a double in place, even through a
    // const reference. The integer must therefore be read as int64 first, or the caller's JSON
    // would change its type.
    EXPECT_TRUE(integer.is<int64_t>());
}

TEST(TyplexPrimitive, ConversionsThroughUInt64) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const int8_t minusOne = -1;
    // The sign is extended to 64 bits, so -1 becomes all ones rather than 255.
    EXPECT_EQ(GetPrimitiveInfo(Typlex::CT_int8)->ToUInt64(&minusOne), max);
    int16_t i16 = 0;
    GetPrimitiveInfo(Typlex::CT_int16)->FromUInt64(max, &i16);
    // Only the low 16 bits are kept, and 0xFFFF is -1 as an int16.
    EXPECT_EQ(i16, -1);
    bool b = false;
    GetPrimitiveInfo(Typlex::CT_bool)->FromUInt64(2, &b);
    // Any nonzero number becomes true. Keeping just the lowest bit would turn 2 into false.
    EXPECT_TRUE(b);
    uint8_t u8 = 0;
    GetPrimitiveInfo(Typlex::CT_uint8)->FromUInt64(0x1234, &u8);
    EXPECT_EQ(u8, 0x34);
    double d = 0;
    GetPrimitiveInfo(Typlex::CT_double)->FromUInt64(max, &d);
    // A double cannot hold 2^64 - 1, so the nearest value, 2^64, is stored.
    EXPECT_EQ(d, 18446744073709551616.0);

    // Fractions are cut toward zero: 2.9 gives 2, and -2.9 gives the bits of -2. Out-of-range
    // values are clamped, because a plain C++ cast of them is undefined: 1e30 and infinity give
    // the largest uint64, -1e30 gives the bits of the smallest int64, and NaN gives 0. 2^63 is too
    // big for an int64 but must still convert exactly.
    const struct {
        double value;
        uint64_t expected;
    } floats[] = {
        {2.9, 2},
        {-2.9, uint64_t(-2)},
        {std::nan(""), 0},
        {1e30, max},
        {-1e30, uint64_t(1) << 63},
        {9223372036854775808.0, uint64_t(1) << 63},
        {std::numeric_limits<double>::infinity(), max},
    };
    for (const auto& c : floats) {
        EXPECT_EQ(GetPrimitiveInfo(Typlex::CT_double)->ToUInt64(&c.value), c.expected) << c.value;
        // Each case is repeated as a float. Rounding to float does not change any of the expected
        // results.
        const float f = float(c.value);
        EXPECT_EQ(GetPrimitiveInfo(Typlex::CT_float)->ToUInt64(&f), c.expected) << c.value;
    }
}

TEST(TyplexPrimitive, RangeChecksUseTheGivenListWithBoundsNarrowedToTheType) {
    const Typlex::AttributeList unit{{Typlex::Attribute_FloatRange::GetTypeId(), new Typlex::Attribute_FloatRange(0, 1)}};
    const Typlex::TypeInfo* f = GetPrimitiveInfo(Typlex::CT_float);
    // Both bounds are inclusive. NaN passes as well, being neither below 0 nor above 1.
    for (float v : {0.0f, 1.0f, 0.5f, std::nanf("")}) EXPECT_TRUE(f->IsValidInner(&v, unit)) << v;
    for (float v : {-0.0001f, 1.5f}) EXPECT_FALSE(f->IsValidInner(&v, unit)) << v;

    const Typlex::AttributeList bytes{{Typlex::Attribute_UIntRange::GetTypeId(), new Typlex::Attribute_UIntRange(0, 300)}};
    const Typlex::TypeInfo* u8 = GetPrimitiveInfo(Typlex::CT_uint8);
    // The upper bound 300 is narrowed to uint8 before the comparison: 300 - 256 = 44. So 44 is the
    // last valid value and 45 is refused.
    const uint8_t v44 = 44, v45 = 45;
    EXPECT_TRUE(u8->IsValidInner(&v44, bytes));
    EXPECT_FALSE(u8->IsValidInner(&v45, bytes));

    // For a bool the range works on 0 and 1, so a lower bound of 1 permits true alone.
    const Typlex::AttributeList onlyTrue{{Typlex::Attribute_UIntRange::GetTypeId(), new Typlex::Attribute_UIntRange(1, 1)}};
    const bool yes = true, no = false;
    EXPECT_TRUE(GetPrimitiveInfo(Typlex::CT_bool)->IsValidInner(&yes, onlyTrue));
    EXPECT_FALSE(GetPrimitiveInfo(Typlex::CT_bool)->IsValidInner(&no, onlyTrue));

    const Typlex::AttributeList signedRange{{Typlex::Attribute_IntRange::GetTypeId(), new Typlex::Attribute_IntRange(-3, 3)}};
    // -3 sits exactly on the lower bound and is valid; -4 is the first value below it.
    const int32_t m3 = -3, m4 = -4;
    EXPECT_TRUE(GetPrimitiveInfo(Typlex::CT_int32)->IsValidInner(&m3, signedRange));
    EXPECT_FALSE(GetPrimitiveInfo(Typlex::CT_int32)->IsValidInner(&m4, signedRange));
    // a range of another kind, or a null entry, is not consulted
    EXPECT_TRUE(GetPrimitiveInfo(Typlex::CT_int32)->IsValidInner(&m4, bytes));
    // The id matches the kind here, so the null pointer itself has to be skipped instead of
    // followed.
    const Typlex::AttributeList nullEntry{{Typlex::Attribute_IntRange::GetTypeId(), nullptr}};
    EXPECT_TRUE(GetPrimitiveInfo(Typlex::CT_int32)->IsValidInner(&m4, nullEntry));
}

TEST(TyplexPrimitive, ByteForms) {
    const int32_t minusTwo = -2;
    // Two's complement with the lowest byte first. A double follows the same byte order: 1.0 is
    // 0x3FF0000000000000, so its F0 3F comes last.
    EXPECT_EQ(ToBytes(*GetPrimitiveInfo(Typlex::CT_int32), &minusTwo), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    const double one = 1.0;
    EXPECT_EQ(ToBytes(*GetPrimitiveInfo(Typlex::CT_double), &one),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    const bool yes = true;
    EXPECT_EQ(ToBytes(*GetPrimitiveInfo(Typlex::CT_bool), &yes), (std::vector<uint8_t>{1}));

    // One byte for each bool, then a uint16 stored low byte first. The single reader moves on with
    // every call, so the three reads must keep this order.
    const uint8_t stored[] = {2, 0, 0x34, 0x12};
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(stored, 4));
    bool a = false, b = true;
    uint16_t c = 0;
    ASSERT_TRUE(GetPrimitiveInfo(Typlex::CT_bool)->DeserializeFromBytes(reader, &a));
    ASSERT_TRUE(GetPrimitiveInfo(Typlex::CT_bool)->DeserializeFromBytes(reader, &b));
    ASSERT_TRUE(GetPrimitiveInfo(Typlex::CT_uint16)->DeserializeFromBytes(reader, &c));
    unsigned char aByte;
    // Copies out the raw byte, because a comparison with true might not reveal a stored 2.
    std::memcpy(&aByte, &a, 1);
    EXPECT_EQ(aByte, 1);  // a stored 2 becomes a proper true
    EXPECT_FALSE(b);
    EXPECT_EQ(c, 0x1234);
    // All four bytes are used up by now, so further reads return false, and c keeps its earlier
    // value.
    EXPECT_FALSE(GetPrimitiveInfo(Typlex::CT_bool)->DeserializeFromBytes(reader, &a));
    EXPECT_FALSE(GetPrimitiveInfo(Typlex::CT_uint16)->DeserializeFromBytes(reader, &c));
    EXPECT_EQ(c, 0x1234);
}

TEST(TyplexPrimitive, DoNotSerializeMakesAPrimitiveUnsafeToCopyRaw) {
    // Builds its own type info, because an attribute added to the shared float object would stay
    // there for all later tests.
    Typlex::TypeInfo* info = Typlex::MakePrimitiveInfo(Typlex::CT_float, "typlex_test::HiddenFloat");
    EXPECT_TRUE(info->IsMemCopySafe());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DoNotSerialize());
    // The answer changes as soon as the attribute is added, so it must not be remembered from
    // before: a raw copy would carry a value that is marked as not to be serialized.
    EXPECT_FALSE(info->IsMemCopySafe());
    // The short name is the part after the namespace.
    EXPECT_STREQ(info->name, "HiddenFloat");
}

}  // namespace primitive_type_info_test
