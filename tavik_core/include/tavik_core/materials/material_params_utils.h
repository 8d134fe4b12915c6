#pragma once
// Checks of soft material records before a body uses them.
#include <tavik/error.h>
#include <tavik/soft_material_params.h>
#include <tavik/per_element_material_data.h>

namespace tavik {

// Sets the first error of an invalid uniform material: unknown type, density, damping, then the
// parameters of the selected type only. Warns when a St. Venant-Kirchhoff material pairs a
// negative Poisson ratio with the Fast projection.
void ValidateSoftMaterialParams(const SoftMaterialParams& params, Error& error);

// Sets the first error of invalid per-element data for a body of `numElements` elements: every
// array the type uses holds one valid value per element (six for the shape target tensor). Warns
// about non-empty arrays the type does not use.
void ValidateSoftMaterialParams(const PerElementSoftMaterialDataView& data, int numElements, Error& error);

}  // namespace tavik
