#pragma once
// The learned "Zadu Zuru" model of a shape and the map built from it. Both need a neural-network
// runtime, which this build has none of: loading and mapping refuse with the build's message,
// and nothing ever makes a ZaduZuru or a ZaduZuruMap.
#include <tavik/error.h>
#include <tavik/experimental_shapes.h>
#include <tavik/nd_array.h>

#include <memory>

namespace tavik {

// A learned model of a shape's field; never made in this build.
class ZaduZuru final {
    ZaduZuru() = delete;
};

// The field map a learned model evaluates; never made in this build.
class ZaduZuruMap final {
    ZaduZuruMap() = delete;
};

// The model of the file `modelPath`, placed by `scale` and `offset` and evaluated on
// `computeType` (`device`: the device index); the unnamed settings are the runtime's. This build
// sets "ZaduZuru requires libtorch. ..." (when `error` is still clear) and returns null.
std::shared_ptr<ZaduZuru> LoadZaduZuru(const char* modelPath, float scale, NdArray<float, 3> offset, int,
                                       NeuralComputeType computeType, int device, Error& error, bool);

// The map of `model` at the given setting of the runtime. This build sets "ZaduZuruMap requires
// libtorch. ..." (when `error` is still clear) and returns null.
std::unique_ptr<ZaduZuruMap> CreateZaduZuruMap(std::shared_ptr<ZaduZuru> model, float, Error& error);

}  // namespace tavik
