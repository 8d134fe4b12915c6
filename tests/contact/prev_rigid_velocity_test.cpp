/*
 * Checks the reflection record of CPrevRigidVelocity, which lists no fields and is written and
 * read back as 48 raw bytes.
 */
#include <gtest/gtest.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/utils/state_attributes.h>
#include <typlex/struct_type_info.h>

#include "support/typlex_io.h"

#include <cstring>

namespace tavik {
namespace prev_rigid_velocity_test {

TEST(PrevRigidVelocityRecord, ZeroRawRecordWithoutFields) {
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(*CPrevRigidVelocity::GetTypeInfo());
    EXPECT_STREQ(info.nameWithNamespace, "tavik::CPrevRigidVelocity");
    EXPECT_EQ(info.sizeInBytes, 48u);
    EXPECT_EQ(info.alignment, 16u);
    EXPECT_TRUE(info.fields.empty());
    EXPECT_TRUE(info.IsMemCopySafe());
    EXPECT_EQ(info._copyConstructInPlace, nullptr);
    EXPECT_NE(info.GetAttribute(attribute::CaptureState::GetTypeId()), nullptr);

    auto* fresh = static_cast<CPrevRigidVelocity*>(info.New());
    EXPECT_EQ(tavik::test::ToBytes(info, fresh), tavik::test::Bytes(48, 0));
    // The record has no copy-construct function, so Clone gives null and leaves no second object
    // to delete.
    EXPECT_EQ(info.Clone(fresh), nullptr);

    // the raw bytes carry the velocities
    CPrevRigidVelocity moving;
    moving.linearVelocity = Simd<float, 4>::Set(1, 2, 3, 0);
    const auto bytes = tavik::test::ToBytes(info, &moving);
    EXPECT_TRUE(tavik::test::ReadBytes(info, fresh, bytes));
    // The whole object is compared, so bytes of moving that the test never set must survive the
    // round trip too.
    EXPECT_EQ(std::memcmp(fresh, &moving, sizeof(moving)), 0);
    // The object came from New, so the same record releases it.
    info.Delete(fresh);
}

}  // namespace prev_rigid_velocity_test
}  // namespace tavik
