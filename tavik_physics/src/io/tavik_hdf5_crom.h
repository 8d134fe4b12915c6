#pragma once
// Reading of the networks of a neural CROM from their model-file groups: the "Linear" layer groups
// ordered by their "index", the standardization group beside them, and the bake of a uniform scale
// into a decoder. Callers hold the HDF5 lock.
#include <tavik/error.h>
#include <shape/tavik_experimental_model_data.h>

#include <H5Cpp.h>

#include <optional>
#include <utility>

namespace tavik::hdf5 {

using NetworkAndStandardization = std::pair<ai::Mlp<float>, RomVector>;

// The decoder of `group` with its "invStandardizeQ" as [mean; std], the scale s baked in: the
// last three input columns of the first layer divided by s, the standardization multiplied by s.
std::optional<NetworkAndStandardization> ReadCromDecoderGroup(const H5::Group& group, float scale, Error& error);
// The encoder of `group` with its "standardizeQ" as [mean; std] multiplied by s; no other change.
std::optional<NetworkAndStandardization> ReadCromEncoderGroup(const H5::Group& group, float scale, Error& error);

}  // namespace tavik::hdf5
