/*
 * Pins what reflection reports for RecordingParams: default values, field names, order and byte
 * layout. The first test hands a row of default checks and edits to the shared record checker; the
 * second reads the type info directly.
 */
#include <gtest/gtest.h>
#include <world/recording_params_reflection.h>
#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <iterator>

namespace tavik {
namespace recording_params_reflection_test {

TEST(RecordingParamsRecord, DefaultsCopiesAndRoundTrips) {
    test::CheckRecord(test::Row<RecordingParams>(
        "tavik::RecordingParams", true, true,
        [](const RecordingParams& p) {
            EXPECT_TRUE(p.recordActorMeshes);
            EXPECT_FALSE(p.recordActorLocalToGlobalMap);
            EXPECT_FALSE(p.recordActorMassMatrix);
            EXPECT_TRUE(p.recordTargetState);
            EXPECT_TRUE(p.recordDynamicActorState);
            EXPECT_FALSE(p.recordStaticActorState);
            EXPECT_FALSE(p.recordContactPoints);
            EXPECT_FALSE(p.recordNodeContactForces);
            EXPECT_FALSE(p.recordSdfDistances);
        },
        [](RecordingParams& p) {
            // Each edit flips a default, so a copy that fell back to defaults would differ.
            p.recordActorMeshes = false;
            p.recordContactPoints = true;
            p.recordSdfDistances = true;
        }));
}

TEST(RecordingParamsRecord, NineFlagsInOrderOneByteEach) {
    const char* names[] = {"recordActorMeshes",       "recordActorLocalToGlobalMap", "recordActorMassMatrix",
                           "recordTargetState",       "recordDynamicActorState",     "recordStaticActorState",
                           "recordContactPoints",     "recordNodeContactForces",     "recordSdfDistances"};
    // The cast is unchecked and relies on RecordingParams being reflected as a struct.
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(*TyplexTypeTraits<RecordingParams>::GetTypeInfo());
    // Stops the test on a wrong count, since the loop would otherwise index past the end of the
    // fields.
    ASSERT_EQ(info.fields.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_STREQ(info.fields[i]->name, names[i]);
        // Offset equals index only while every flag takes one byte without padding.
        EXPECT_EQ(info.fields[i]->offset, i);
    }
    const RecordingParams defaults;
    // The 01 bytes sit at offsets 0, 3 and 4: recordActorMeshes, recordTargetState and
    // recordDynamicActorState.
    EXPECT_EQ(tavik::test::ToBytes(info, &defaults), tavik::test::Hex("01 00 00 01 01 00 00 00 00"));
}

}  // namespace recording_params_reflection_test
}  // namespace tavik
