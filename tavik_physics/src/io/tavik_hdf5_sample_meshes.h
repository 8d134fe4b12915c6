#pragma once
// Readers of one entry group of the "sample_meshes" and "bsh" collections of an HDF5 model file.
// Each stores its entry under `key` unless the key is taken or a check fails. Callers hold the
// HDF5 lock.
#include <tavik/error.h>
#include <tavik_core/geometry/model_data.h>
#include <shape/tavik_experimental_model_data.h>

#include <H5Cpp.h>

#include <string>
#include <unordered_map>

namespace tavik::hdf5 {

// Volume and boundary elements with one finite weight each, the elements of each list distinct.
void ReadSampleMesh(const H5::Group& group, const std::string& key, std::unordered_map<std::string, SampleMeshInfo>& out,
                    Error& error);
// A contact-sample hierarchy whose face ids are relabelled to the boundary triangles of the
// tetrahedral mesh of `model` through "ids_to_triangle_elements".
void ReadContactSamplesBsh(const H5::Group& group, const std::string& key, const ModelData& model,
                           std::unordered_map<std::string, ContactSamplesBsh>& out, Error& error);

}  // namespace tavik::hdf5
