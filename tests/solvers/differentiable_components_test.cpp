/*
 * Checks three gradient components through their type info: identity and attributes, the one field
 * that gets serialized, and whether a clone can be made. The table test works only on type-erased
 * pointers from New, Clone and Delete, while the later tests fill real objects and compare their
 * JSON or their storage. One component is move-only, and that difference runs through the file as
 * a null clone and a copy check made only where copying is offered.
 */
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/solvers/differentiable_components.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <type_traits>

namespace differentiable_components_test {

using tavik::CDiffDerivedStepGrad;
using tavik::CDiffStateGrad;
using tavik::CDiffTargetPoseGrad;
using tavik::test::CopyCheck;
using tavik::test::ExpectRoundTrips;
using tavik::test::ToJson;
namespace attribute = tavik::attribute;

// The compile-time half of the `copyable = false` row below, where Clone has to answer with null.
static_assert(std::is_move_constructible_v<CDiffTargetPoseGrad> && !std::is_copy_constructible_v<CDiffTargetPoseGrad>);

// A vector of `values.size()` floats.
tavik::GradientVector Vector(std::initializer_list<float> values) {
    tavik::GradientVector vector;
    // Sized before the loop, which writes straight through data(). An empty list gives 0 rows and
    // no writes.
    vector.Resize(int(values.size()), 1);
    int i = 0;
    for (float value : values) vector.data()[i++] = value;
    return vector;
}

TEST(DifferentiableComponents, NamesAttributesFieldsAndDefaults) {
    const struct {
        const Typlex::TypeInfo* info;
        const char* name;
        const char* field;
        bool copyable;
        const char* defaultJson;
    } rows[] = {
        {CDiffTargetPoseGrad::GetTypeInfo(), "tavik::CDiffTargetPoseGrad", "propagated", false, R"({"propagated":[]})"},
        {CDiffStateGrad::GetTypeInfo(), "tavik::CDiffStateGrad", "value", true, R"({"value":[]})"},
        {CDiffDerivedStepGrad::GetTypeInfo(), "tavik::CDiffDerivedStepGrad", "value", true, R"({"value":[]})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An unchecked cast: each row must name a struct type, or the reads of `fields` below are
        // undefined.
        const auto& info = static_cast<const Typlex::StructTypeInfo&>(*row.info);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        // The id follows from the qualified name alone, so renaming a component also changes its
        // id.
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_TRUE(info.HasAttribute(attribute::CaptureState::GetTypeId()));
        EXPECT_TRUE(info.HasAttribute(attribute::HasAdjoint::GetTypeId()));
        EXPECT_FALSE(info.HasAttribute(attribute::HasOldTarget::GetTypeId()));
        EXPECT_FALSE(info.IsMemCopySafe());
        // Fatal on a mismatch, because the next line indexes fields[0].
        ASSERT_EQ(info.fields.size(), 1u);
        EXPECT_STREQ(info.fields[0]->name, row.field);
        void* component = info.New();
        EXPECT_EQ(ToJson(info, component), row.defaultJson);
        void* copy = info.Clone(component);
        EXPECT_EQ(copy != nullptr, row.copyable);
        // For the move-only row `copy` is null here, so that row also runs Delete on a null
        // pointer.
        info.Delete(copy);
        info.Delete(component);
    }
}

TEST(DifferentiableComponents, OnlyThePropagatedTargetGradientIsWritten) {
    CDiffTargetPoseGrad grad;
    // Both poses get values so that either one leaking into the JSON would show; left empty, they
    // would prove less.
    grad.newPose = Vector({1, 2});
    grad.oldPose = Vector({3, 4});
    grad.propagated = Vector({5, -6});
    EXPECT_EQ(ToJson(*CDiffTargetPoseGrad::GetTypeInfo(), &grad), R"({"propagated":[5,-6]})");
    ExpectRoundTrips(*CDiffTargetPoseGrad::GetTypeInfo(), &grad, {.copy = CopyCheck::IfOffered});
}

// A deep copy through the type info: its own storage, the source's values.
template <typename Grad>
void ExpectIndependentClone() {
    const Typlex::TypeInfo& info = *Grad::GetTypeInfo();
    SCOPED_TRACE(info.nameWithNamespace);
    Grad grad;
    grad.value = Vector({0.5f, 1.5f, -2});
    ExpectRoundTrips(info, &grad, {.copy = CopyCheck::IfOffered});
    auto* copy = static_cast<Grad*>(info.Clone(&grad));
    ASSERT_NE(copy, nullptr);
    // Changing the source after the clone exposes shared storage: the copy must still read 0.5,
    // not 9.
    grad.value.data()[0] = 9;
    ASSERT_EQ(copy->value.Rows(), 3);
    EXPECT_NE(copy->value.data(), grad.value.data());
    EXPECT_EQ(copy->value.data()[0], 0.5f);
    EXPECT_EQ(copy->value.data()[2], -2.0f);
    info.Delete(copy);
}

TEST(DifferentiableComponents, ClonedGradientsAreIndependent) {
    ExpectIndependentClone<CDiffStateGrad>();
    ExpectIndependentClone<CDiffDerivedStepGrad>();
}

}  // namespace differentiable_components_test
