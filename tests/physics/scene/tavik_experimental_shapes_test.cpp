// The creators of the optional shape kinds refuse in this build, with the build option to enable
// them; the learned shape refuses its bounds and its model data.
#include <shape/tavik_shape.h>

#include <tavik/context.h>
#include <tavik/experimental_shapes.h>

#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tavik {
namespace tavik_experimental_shapes_test {

// The tests compare these texts character for character, so rewording a library message, even just
// the build option it names, fails here until the constant follows.
constexpr const char* kRom = "ROM shape creation is not supported in this build. To enable, define TAVIK_ENABLE_ROM_ACTORS=1";
constexpr const char* kZaduZuru =
    "Zadu Zuru shape creation is not supported in this build. To enable, define TAVIK_ENABLE_DEEP_FLOW_ACTORS=1";

class ExperimentalShapesTest : public test::SceneFixture {};

// Two creators, each with a live and a null context, give four cases. The null ones expect
// "Invalid context", so the context has to be checked before the build refusal is reported.
TEST_F(ExperimentalShapesTest, TheOptionalCreatorsRefuse) {
    ModelData model;
    const float basis[3] = {1, 0, 0};
    struct Case {
        Context* context;
        bool rom;
        const char* message;
    };
    // an empty ROM name and an empty model are not what is reported
    for (const Case& c : {Case{context, true, kRom}, Case{nullptr, true, "Invalid context"},
                          Case{context, false, kZaduZuru}, Case{nullptr, false, "Invalid context"}}) {
        // A fresh Error for each case keeps the previous refusal's message from passing for this
        // one.
        Error error;
        const ShapeHandle shape =
            c.rom ? experimental::CreateModelShapeWithLinearRom(c.context, ModelDataView(model), "",
                                                                Span<const float>(basis, 3), error)
                  : experimental::CreateZaduZuruShape(c.context, experimental::DeepModelParams{},
                                                      NeuralComputeType::Gpu, 1, error);
        EXPECT_EQ(shape.value, 0u);
        EXPECT_STREQ(error.message, c.message);
    }
}

// The shape is built directly on a null pointer, so no scene or context is needed.
TEST(ZaduZuruShape, RefusesItsBoundsAndItsModelData) {
    const ZaduZuruShape shape(nullptr);
    Error bounds;
    const BoundingVolume volume = shape.GetBoundingVolume(bounds);
    EXPECT_STREQ(bounds.message, "Bounding volume is not available for a zadu zuru shape.");
    // This is an ASSERT because std::get below throws if the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<Sphere>(volume));
    EXPECT_EQ(std::get<Sphere>(volume).radius, 0.0f);
    Error data;
    const ModelData model = shape.GetModelData(data);
    EXPECT_STREQ(data.message, "Model data export not support for Zadu Zuru shapes.");
    EXPECT_FALSE(model.mesh.has_value());
    // These three getters take no Error, so an empty optional or a null pointer is their only sign
    // that there is nothing to return.
    EXPECT_FALSE(shape.GetVolume().has_value());
    EXPECT_FALSE(shape.GetCentroid().has_value());
    EXPECT_EQ(shape.GetSurfaceMesh(), nullptr);
}

}  // namespace tavik_experimental_shapes_test
}  // namespace tavik
