#pragma once
// Shapes of the optional model kinds: a tetrahedral model with a linear reduced-order basis, and
// a learned Zadu Zuru shape. No build of this library creates either.
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/model_data.h>
#include <tavik/nd_array.h>
#include <tavik/shape_handle.h>
#include <tavik/span.h>

#include <cstdint>
#include <string_view>

namespace tavik {

class Context;

// Where a learned model is evaluated.
enum class NeuralComputeType : int32_t { Cpu = 0, Gpu = 1 };

namespace experimental {

// A learned model's file and the placement of the field it learned.
struct DeepModelParams {
    const char* modelPath = nullptr;
    float scale = 1.0f;
    NdArray<float, 3> offset{};
};

// A tetrahedral shape of `model` carrying the linear reduced-order basis `basis` under
// `romName`. Refused by every build of this library: "Invalid context" for a null context, else
// "ROM shape creation is not supported in this build. To enable, define
// TAVIK_ENABLE_ROM_ACTORS=1"; -DTAVIK_ENABLE_ROM_ACTORS=ON, which sets that define, enables
// reduced-order actors (ExperimentalSoftActorParams::rom) but not this shape. An empty handle
// either way.
TAVIK_API ShapeHandle CreateModelShapeWithLinearRom(Context* context, ModelDataView const& model,
                                                    std::string_view romName, Span<const float> basis, Error& error);

// A Zadu Zuru shape evaluated by the learned model of `params` on `computeType` (`device`: the
// device index it takes). Refused by every build: "Invalid context" for a null context, else
// "... define TAVIK_ENABLE_DEEP_FLOW_ACTORS=1"; no CMake option sets that define, and the
// library has no neural-network runtime to evaluate the model with. An empty handle either way.
TAVIK_API ShapeHandle CreateZaduZuruShape(Context* context, DeepModelParams const& params,
                                          NeuralComputeType computeType, int device, Error& error);

}  // namespace experimental

}  // namespace tavik
