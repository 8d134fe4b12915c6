/*
 * Both queries of this shape record an error and return a default value, so callers must check the
 * error before using the result.
 */
#include <shape/tavik_shape.h>

namespace tavik {

BoundingVolume ZaduZuruShape::GetBoundingVolume(Error& error) const {
    error.SetFirstError("Bounding volume is not available for a zadu zuru shape.", __FILE__, __LINE__);
    return Sphere{};
}

ModelData ZaduZuruShape::GetModelData(Error& error) const {
    error.SetFirstError("Model data export not support for Zadu Zuru shapes.", __FILE__, __LINE__);
    return {};
}

}  // namespace tavik
