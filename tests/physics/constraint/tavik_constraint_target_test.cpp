/*
 * Checks the reflected type records of the constraint target component, a template over a value
 * type and a time step. One test builds a row for each pairing of four value types with the two
 * time steps, giving the default and a changed value, and hands the rows to a shared checker. The
 * other reads attributes straight from the type info and needs no registry or scene.
 */
#include <gtest/gtest.h>
#include <constraint/tavik_constraint_target.h>

#include "support/record_checks.h"

namespace tavik {
namespace tavik_constraint_target_test {

// Both lambdas capture their value by copy, so a row stays valid after this call returns.
template <typename V, TimeStep S>
test::RecordRow TargetRow(const char* name, V expected, V other) {
    return test::Row<CConstraintTarget<V, S>>(
        name, true, false, [expected](const CConstraintTarget<V, S>& t) { EXPECT_EQ(t.value, expected); },
        [other](CConstraintTarget<V, S>& t) { t.value = other; });
}

TEST(ConstraintTargetRecords, DefaultsAndRoundTrips) {
    using V3 = NdArray<float, 3>;
    // A half turn about y, as w comes last, plus a shift: both parts differ from the default
    // transform.
    const TransformRT moved{{0, 1, 0, 0}, {1, 2, 3}};
    // Each changed value differs from its default, so the two can't be confused. Quaternions must
    // start as the identity {0, 0, 0, 1}, not as zeros.
    const test::RecordRow rows[] = {
        TargetRow<float, TimeStep::Current>("tavik::CConstraintTarget<float,tavik::TimeStep::Current>", 0, 2.5f),
        TargetRow<float, TimeStep::StageStart>("tavik::CConstraintTarget<float,tavik::TimeStep::StageStart>", 0, -1),
        TargetRow<V3, TimeStep::Current>("tavik::CConstraintTarget<tavik::NdArray<float,3>,tavik::TimeStep::Current>",
                                         V3{0, 0, 0}, V3{1, -2, 3}),
        TargetRow<V3, TimeStep::StageStart>(
            "tavik::CConstraintTarget<tavik::NdArray<float,3>,tavik::TimeStep::StageStart>", V3{0, 0, 0}, V3{4, 5, 6}),
        TargetRow<Quaternion, TimeStep::Current>("tavik::CConstraintTarget<tavik::Quaternion,tavik::TimeStep::Current>",
                                                 Quaternion{0, 0, 0, 1}, Quaternion{1, 0, 0, 0}),
        TargetRow<Quaternion, TimeStep::StageStart>(
            "tavik::CConstraintTarget<tavik::Quaternion,tavik::TimeStep::StageStart>", Quaternion{0, 0, 0, 1},
            Quaternion{0, 1, 0, 0}),
        TargetRow<TransformRT, TimeStep::Current>(
            "tavik::CConstraintTarget<tavik::TransformRT,tavik::TimeStep::Current>", TransformRT{}, moved),
        TargetRow<TransformRT, TimeStep::StageStart>(
            "tavik::CConstraintTarget<tavik::TransformRT,tavik::TimeStep::StageStart>", TransformRT{}, moved),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

TEST(ConstraintTargetRecords, StageStartTargetsAreOldTargets) {
    // Tests presence only; the attribute's contents are not compared.
    const auto has = [](const Typlex::TypeInfo* info, Typlex::TypeId id) { return info->GetAttribute(id) != nullptr; };
    const Typlex::TypeInfo* current = TyplexTypeTraits<CConstraintTarget<Quaternion, TimeStep::Current>>::GetTypeInfo();
    const Typlex::TypeInfo* start = TyplexTypeTraits<CConstraintTarget<Quaternion, TimeStep::StageStart>>::GetTypeInfo();
    EXPECT_TRUE(has(current, attribute::CaptureState::GetTypeId()));
    // The old-target mark is what tells the two time steps apart; state capture applies to both.
    EXPECT_FALSE(has(current, attribute::HasOldTarget::GetTypeId()));
    EXPECT_TRUE(has(start, attribute::CaptureState::GetTypeId()));
    EXPECT_TRUE(has(start, attribute::HasOldTarget::GetTypeId()));
    // The record holds the value alone, so an added field that enlarges it fails here.
    EXPECT_EQ(start->sizeInBytes, sizeof(Quaternion));
}

}  // namespace tavik_constraint_target_test
}  // namespace tavik
