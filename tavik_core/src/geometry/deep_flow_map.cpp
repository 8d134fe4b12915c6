/*
 * Builds nothing: both functions record an error naming the build flag they need and return null,
 * so callers must check before dereferencing.
 */
#include <tavik_core/geometry/deep_flow_map.h>

namespace tavik {

std::shared_ptr<ZaduZuru> LoadZaduZuru(const char*, float, NdArray<float, 3>, int, NeuralComputeType, int,
                                       Error& error, bool) {
    error.SetFirstError("ZaduZuru requires libtorch. Compile Tavik with TAVIK_USE_TORCH=1 to enable this feature.",
                        __FILE__, __LINE__);
    return nullptr;
}

// The by-value shared pointer is dropped unused when the call ends, so no reference is kept here.
std::unique_ptr<ZaduZuruMap> CreateZaduZuruMap(std::shared_ptr<ZaduZuru>, float, Error& error) {
    error.SetFirstError(
        "ZaduZuruMap requires libtorch. Compile Tavik with TAVIK_USE_TORCH=1 to enable this feature.", __FILE__,
        __LINE__);
    return nullptr;
}

}  // namespace tavik
