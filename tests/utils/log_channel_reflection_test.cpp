/*
 * Checks the runtime type description of tavik::LogChannel: its item names and values, its JSON
 * and byte forms, and reading a channel back by name. Both tests fetch the description through
 * ChannelInfo and pass it to the helpers with a pointer to a channel.
 */
#include <tavik_core/utils/log_channel_reflection.h>

#include "support/record_checks.h"

namespace log_channel_reflection_test {

using tavik::LogChannel;
using tavik::test::kReportBoth;
using tavik::test::ReadJson;
using tavik::test::ToBytes;
using tavik::test::ToJson;

// The downcast is unchecked, so it holds only while the traits describe LogChannel as an enum.
const Typlex::EnumTypeInfo& ChannelInfo() {
    return static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<LogChannel>::GetTypeInfo());
}

TEST(LogChannelReflection, ItemsNameTheFourChannels) {
    const Typlex::EnumTypeInfo& info = ChannelInfo();
    EXPECT_STREQ(info.nameWithNamespace, "tavik::LogChannel");
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    const struct {
        LogChannel channel;
        const char* name;
        uint64_t value;
    } rows[] = {{LogChannel::Verbose, "Verbose", 0},
                {LogChannel::Info, "Info", 1},
                {LogChannel::Warning, "Warning", 2},
                {LogChannel::Error, "Error", 3}};
    ASSERT_EQ(info.items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(info.items[i].name, rows[i].name);
        EXPECT_EQ(info.items[i].value, rows[i].value);
        LogChannel channel = rows[i].channel;
        EXPECT_EQ(ToJson(info, &channel), std::string("\"") + rows[i].name + "\"");
        // The int32 value is written as four bytes, lowest first: Warning becomes 2, 0, 0, 0.
        EXPECT_EQ(ToBytes(info, &channel), std::vector<uint8_t>({uint8_t(rows[i].value), 0, 0, 0}));
    }
}

TEST(LogChannelReflection, DefaultIsVerboseAndNamesReadCaseBlind) {
    const Typlex::EnumTypeInfo& info = ChannelInfo();
    // New returns an untyped pointer, and the object goes back through Delete on the same info.
    auto* channel = static_cast<LogChannel*>(info.New());
    EXPECT_EQ(*channel, LogChannel::Verbose);
    EXPECT_EQ(ToJson(info, channel), "\"Verbose\"");
    // The value starts at Verbose, so finding Warning afterwards proves that the read stored it.
    EXPECT_EQ(ReadJson(info, channel, "\"warning\"", kReportBoth), 0);
    EXPECT_EQ(*channel, LogChannel::Warning);
    info.Delete(channel);
}

}  // namespace log_channel_reflection_test
