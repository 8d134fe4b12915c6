/*
 * Both creators here refuse: they ignore their shape arguments, record an error and return a
 * default handle.
 */
#include <tavik/experimental_shapes.h>

namespace tavik::experimental {

ShapeHandle CreateModelShapeWithLinearRom(Context* context, ModelDataView const&, std::string_view,
                                          Span<const float>, Error& error) {
    // The null context is reported before the unsupported feature, so the two messages keep a
    // fixed order. There is no early return, as both paths end in the same default handle.
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    error.SetFirstError("ROM shape creation is not supported in this build. To enable, define TAVIK_ENABLE_ROM_ACTORS=1",
                        __FILE__, __LINE__);
    return {};
}

ShapeHandle CreateZaduZuruShape(Context* context, DeepModelParams const&, NeuralComputeType, int, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    error.SetFirstError(
        "Zadu Zuru shape creation is not supported in this build. To enable, define TAVIK_ENABLE_DEEP_FLOW_ACTORS=1",
        __FILE__, __LINE__);
    return {};
}

}  // namespace tavik::experimental
