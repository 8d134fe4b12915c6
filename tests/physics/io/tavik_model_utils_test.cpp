/*
 * Runs the same input through functions of `model_utils` and their counterparts in `model`, and
 * expects equal models and messages. Two copies of one sample are changed in step, each change
 * building on the last, with a comparison after each. The final part passes an Error that already
 * holds a failure.
 */
#include <tavik/model_utils.h>
#include <tavik_core/geometry/model_utils.h>

#include <support/model_samples.h>

#include <gtest/gtest.h>

#include <string>

namespace tavik_model_utils_test {

using namespace tavik;

TEST(ModelUtilsFront, SameResultAndErrorAsTheModelLayer) {
    const char json[] = R"({"sphere": {"center": [0, 0, 0], "radius": -1}})";
    // Leaves the terminating NUL out of the JSON.
    const Span<const char> bytes(json, sizeof(json) - 1);
    Error front, layer;
    const ModelData a = model_utils::LoadFromBytes(bytes, MeshFileType::Native, front);
    const ModelData b = model::LoadFromBytes(bytes, MeshFileType::Native, layer);
    EXPECT_STREQ(front.message, layer.message);
    test::ExpectSameModel(a, b);

    ModelData x = test::FullTetModel(), y = test::FullTetModel();
    Error e1, e2;
    model_utils::BakeTransform(x, {2, 2, 2}, Quaternion{}, {1, 0, 0}, e1);
    model::BakeTransform(y, {2, 2, 2}, Quaternion{}, {1, 0, 0}, e2);
    test::ExpectSameModel(x, y);
    model_utils::FlipWindingOrder(x, e1);
    model::FlipWindingOrder(y, e2);
    test::ExpectSameModel(x, y);
    model_utils::BakeCoordinateSpaceTransform(x, {CoordinateSpaceAxes::RUF, 1}, {CoordinateSpaceAxes::FLU, 2}, e1);
    model::BakeCoordinateSpaceTransform(y, {CoordinateSpaceAxes::RUF, 1}, {CoordinateSpaceAxes::FLU, 2}, e2);
    test::ExpectSameModel(x, y);
    EXPECT_TRUE(e1.IsOK() && e2.IsOK());

    // With a failure held, saving returns nothing, and neither call replaces the earlier message.
    Error held;
    held.SetFirstError("earlier", "f", 1);
    EXPECT_TRUE(model_utils::SaveToJsonString(x, held).empty());
    model_utils::AutoCorrect(x, held);
    EXPECT_STREQ(held.message, "earlier");
}

}  // namespace tavik_model_utils_test
