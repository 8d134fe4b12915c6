/*
 * Runs the shared record checks on CRigidTransformEval, with a default equal to TransformRT{} and
 * a changed value that differs from it, then requires the type to carry the CaptureState
 * attribute.
 */
#include <gtest/gtest.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/utils/state_attributes.h>

#include "support/record_checks.h"

namespace tavik {
namespace rigid_transform_eval_test {

TEST(RigidTransformEvalRecord, IdentityCapturedAndPlain) {
    test::CheckRecord(test::Row<CRigidTransformEval>(
        "tavik::CRigidTransformEval", true, true, [](const CRigidTransformEval& c) { EXPECT_EQ(c.value, TransformRT{}); },
        [](CRigidTransformEval& c) { c.value = {{0, 0, 1, 0}, {0.5f, 0, 0}}; }));
    EXPECT_NE(CRigidTransformEval::GetTypeInfo()->GetAttribute(attribute::CaptureState::GetTypeId()), nullptr);
}

}  // namespace rigid_transform_eval_test
}  // namespace tavik
