#pragma once
// The small readers of the reduced-order groups of HDF5 model files: rank-checked arrays and
// matrices, scalar attributes, the transform-layer attribute, and the recursive walk over the
// groups below a collection group. Each does nothing and yields an empty result when the error
// already holds a message, and turns HDF5 exceptions into the reported HDF5 error. Callers hold
// the HDF5 lock.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/nd_array.h>

#include <shape/tavik_experimental_model_data.h>

#include <H5Cpp.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::hdf5 {

// A rank-1 dataset, one element per entry in file order ("Array has incorrect number of dimensions.").
template <typename T>
std::optional<DynamicArray<T>> LoadArray(const H5::Group& group, const char* name, Error& error);
std::optional<RomVector> LoadVector(const H5::Group& group, const char* name, Error& error);
// A rank-2 dataset [rows, columns] stored row by row; `rankMessage` for another rank.
std::optional<RomMatrix> LoadMatrix(const H5::Group& group, const char* name, Error& error,
                                    const char* rankMessage = "Dataset has incorrect number of dimensions.");
// A rank-2 dataset [n, N] as n rows of N ints ("Second dimension of array has wrong size.").
template <int N>
std::optional<DynamicArray<NdArray<int, N>>> LoadVectorOfNdArray(const H5::Group& group, const char* name, Error& error);

// The text of a scalar string attribute, fixed or variable length ("Missing required H5
// attribute", "Expected a scalar.").
std::optional<std::string> ReadStringAttribute(const H5::H5Object& object, const char* name, Error& error);
// A scalar numeric attribute into `value`, unchanged on failure (int32_t or float).
template <typename T>
void ReadScalarAttribute(const H5::H5Object& object, const char* name, T& value, Error& error);
// 1 when the optional "transform_layer" is "pivot", 0 when absent or "none" (or on failure).
uint8_t ReadTransformLayer(const H5::Group& group, Error& error);

// Whether `group` has a link `name` (one path component).
bool HasLink(const H5::Group& group, const char* name);
bool HasAttribute(const H5::H5Object& object, const char* name);

// Calls visit(group, key) for every group at any depth below `walked` reached through hard links,
// in the library's native order by name, `key` being the last component of its path. Visits after
// an error return at once; an HDF5 exception of a visit is reported and ends nothing else.
void VisitGroups(const H5::Group& walked, const std::function<void(const H5::Group&, const std::string&)>& visit,
                 Error& error);

}  // namespace tavik::hdf5
