/*
 * Reads and writes a model as a tree of HDF5 groups, one for each part: mesh, visual mesh, SDF,
 * material, box, sphere and plane. The public functions take the global HDF5 mutex, open a reader
 * or writer and pass it down to one helper per group. Names are resolved in the group currently
 * entered, so each helper holds a scope guard that leaves its group on return. Older names and
 * encodings are still accepted on reading, with a warning for the deprecated material ones, while
 * only the current ones are written. The first error stops the work and can leave a partly filled
 * model.
 */
#include <tavik_core/geometry/model_utils_hdf5.h>
#include <tavik_core/materials/soft_material_params_reflection.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/group_rw_h5.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/string_utils.h>

#include <typlex/enum_type_info.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tavik::model {

namespace {

// Unchecked downcast: info must describe an enum, as it does in the two functions below.
const Typlex::EnumTypeInfo& EnumInfo(const Typlex::TypeInfo* info) { return static_cast<const Typlex::EnumTypeInfo&>(*info); }
const Typlex::EnumTypeInfo& MaterialTypeInfo() { return EnumInfo(TyplexTypeTraits<SoftMaterialType>::GetTypeInfo()); }
const Typlex::EnumTypeInfo& PsdStrategyInfo() { return EnumInfo(TyplexTypeTraits<MaterialPsdStrategy>::GetTypeInfo()); }

// The length of dims states the rank the caller expects: two entries for an N x k dataset, one for
// a flat list. It receives the extents, which callers use to check column counts.
template <typename T>
void ReadArray(GroupReader& reader, std::string_view name, DynamicArray<T>& out, Span<uint64_t> dims, Error& error) {
    reader.ReadDataSet<T>(name, out, dims, error);
}

// Shared by the simulation mesh and the visual mesh; the caller has already entered the group.
void ReadMeshDataH5(GroupReader& reader, MeshData& mesh, Error& error) {
    mesh = MeshData();
    uint64_t dims[2] = {};
    ReadArray(reader, "coordinates", mesh.coordinates, dims, error);
    if (error.IsOK() && dims[1] != 3) error.SetFirstError("Mesh coordinates should be an Nx3 dataset for N nodes.", __FILE__, __LINE__);
    // Without a connectivity dataset the mesh is taken as a polyline, two nodes per element.
    // Otherwise the column count decides, so even an empty 0 x 4 dataset still says tetrahedra.
    mesh.nodesPerElement = 2;
    if (reader.HasDataSet("connectivity")) {
        ReadArray(reader, "connectivity", mesh.connectivity, dims, error);
        if (error.IsOK()) mesh.nodesPerElement = static_cast<int32_t>(dims[1]);
    }
    // Our writer uses "embedding" for visual meshes and "skinning" for simulation meshes. Either
    // is accepted for both here, and "embedding" wins if both exist.
    const char* skinningName = reader.HasGroup("embedding") ? "embedding" : "skinning";
    if (!error.IsOK() || !reader.HasGroup(skinningName)) return;
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup(skinningName, error);
    if (!guard) return;
    SkinningData& skinning = mesh.skinning.emplace();
    uint64_t weightDims[2] = {}, indexDims[2] = {};
    ReadArray(reader, "weights", skinning.weights, weightDims, error);
    ReadArray(reader, "indices", skinning.indices, indexDims, error);
    skinning.weightsPerNode = static_cast<int32_t>(weightDims[1]);
    // Shapes are compared rather than total lengths, because 4 x 2 and 2 x 4 both hold eight
    // values but give different widths.
    if (error.IsOK() && (weightDims[0] != indexDims[0] || weightDims[1] != indexDims[1]))
        error.SetFirstError("Skinning weights and indices should be the same size", __FILE__, __LINE__);
}

// Each subgroup is one entry, and its name is the source shape; no separate attribute stores it.
void ReadBlendingH5(GroupReader& reader, DynamicArray<BlendingData>& blending, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("blending", error);
    if (!guard) return;
    const DynamicArray<std::string> names = reader.ListGroups(error);
    blending.resize(names.size());
    for (size_t i = 0; i < names.size() && error.IsOK(); ++i) {
        // Declared inside the loop, so one entry's group is left before the next is entered. Held
        // any longer, the next name would be looked up inside the previous entry.
        GroupScopeGuard<GroupReader> entryGuard = reader.EnterGroup(names[i], error);
        if (!entryGuard) return;
        BlendingData& entry = blending[i];
        entry.sourceShape.assign(names[i].begin(), names[i].end());
        uint64_t weightDims[2] = {}, indexDims[2] = {};
        ReadArray(reader, "weights", entry.weights, weightDims, error);
        ReadArray(reader, "indices", entry.indices, indexDims, error);
        if (!error.IsOK()) return;
        if (weightDims[0] != indexDims[0] || weightDims[1] != indexDims[1])
            error.SetFirstError("Blending dataset dimensions do not match for weights and indices.", __FILE__, __LINE__);
        if (weightDims[1] != 2)
            error.SetFirstError("Blending weights and indices datasets should have dimension Nx2 for N nodes.", __FILE__, __LINE__);
    }
}

// The optional parts are emplaced only when their group or dataset exists, so absent data stays
// unset instead of becoming an empty array.
void ReadMeshGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("mesh", error);
    if (!guard) return;
    ReadMeshDataH5(reader, out.mesh.emplace(), error);
    if (error.IsOK() && reader.HasGroup("blending")) ReadBlendingH5(reader, out.blending.emplace(), error);
    if (error.IsOK() && reader.HasDataSet("constrained_nodes")) {
        uint64_t dims[1] = {};
        ReadArray(reader, "constrained_nodes", out.constrainedNodes.emplace(), dims, error);
    }
    if (error.IsOK() && reader.HasDataSet("element_frame_axes")) {
        uint64_t dims[2] = {};
        ReadArray(reader, "element_frame_axes", out.elementFrameAxes.emplace(), dims, error);
        if (error.IsOK() && dims[1] != 3)
            error.SetFirstError("The element_frame_axes dataset should have dimensions Nx3 for N elements.", __FILE__, __LINE__);
    }
}

void ReadVisualMeshGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("visual_mesh", error);
    if (!guard) return;
    // A group without datasets counts as no visual mesh, so visualMesh stays unset and no missing
    // coordinates are reported.
    if (reader.ListDataSets(error).empty()) return;
    ReadMeshDataH5(reader, out.visualMesh.emplace(), error);
}

void ReadFloats(GroupReader& reader, std::string_view name, float* out, size_t count, Error& error) {
    reader.ReadAttribute(name, Span<float>(out, count), error);
}

void ReadSdfGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("sdf", error);
    if (!guard) return;
    GridSdfData& sdf = out.sdf.emplace();
    uint64_t dims[3] = {};
    ReadArray(reader, "grid", sdf.values, dims, error);
    if (!error.IsOK()) return;
    for (int k = 0; k < 3; ++k) {
        // The model keeps grid sizes as int32_t, whose largest value is 2147483647. Anything from
        // 2^31 up is refused before the cast could change it.
        if (dims[k] >= (uint64_t(1) << 31)) {
            error.SetFirstError("Grid SDF data is too large", __FILE__, __LINE__);
            return;
        }
        sdf.dims[k] = static_cast<int32_t>(dims[k]);
    }
    ReadFloats(reader, "grid_min", sdf.bounds.min.data(), 3, error);
    ReadFloats(reader, "grid_max", sdf.bounds.max.data(), 3, error);
    ReadFloats(reader, "collider_min", sdf.negativeValueBounds.min.data(), 3, error);
    ReadFloats(reader, "collider_max", sdf.negativeValueBounds.max.data(), 3, error);
    if (!error.IsOK()) return;
    // Scale, rotation and translation are optional and stay unset when absent, unlike the bounds
    // above, which are read without asking.
    if (reader.HasAttribute("scale")) {
        NdArray<float, 3>& scale = sdf.scale.emplace();
        // One stored value means a uniform scale: 2 becomes (2, 2, 2). Our writer stores three.
        if (reader.GetAttributeSize("scale", error) == 1) {
            float s = 0;
            reader.ReadSingleAttribute("scale", s, error);
            scale = {s, s, s};
        } else {
            ReadFloats(reader, "scale", scale.data(), 3, error);
        }
    }
    if (reader.HasAttribute("rotation")) {
        float q[4] = {};
        ReadFloats(reader, "rotation", q, 4, error);
        // Stored in the order x, y, z, w, which WriteSdfGroupH5 must match.
        sdf.rotation = Quaternion{q[0], q[1], q[2], q[3]};
    }
    if (reader.HasAttribute("translation")) ReadFloats(reader, "translation", sdf.translation.emplace().data(), 3, error);
}

// The item of a fixed-length string attribute; false when the attribute is no such string.
bool ReadEnumName(GroupReader& reader, std::string_view name, std::string& text) {
    // A local error, because failure here is an answer and not a fault: ReadMaterialType then
    // tries the integer encoding. The caller's error must stay untouched for that.
    Error local;
    const uint64_t length = reader.GetStringAttributeLength(name, local);
    if (!local.IsOK()) return false;
    text.assign(static_cast<size_t>(length), '\0');
    reader.ReadStringAttribute(name, Span<char>(text.data(), text.size()), local);
    if (!local.IsOK()) return false;
    // The stored length may count a terminator. A four-character "abc\0" has to become "abc", or
    // the lookup by name would compare the extra character too.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return true;
}

// Accepts two attribute names and two encodings. The name lookup relies on ReadMaterialGroupH5
// having made sure that exactly one of the names is present.
void ReadMaterialType(GroupReader& reader, PerElementSoftMaterialData& material, Error& error) {
    const bool deprecatedName = !reader.HasAttribute("type");
    const char* name = deprecatedName ? "material_type" : "type";
    if (deprecatedName)
        TAVIK_LOG(LogChannel::Warning, "HDF5 attribute ['material']['material_type'] is deprecated. Support will be removed in a future release. Please rename to ['material']['type'] or use model::SaveToFile to re-export the HDF5 file with the new schema.");
    std::string text;
    if (ReadEnumName(reader, name, text)) {
        const Typlex::EnumItem* item = MaterialTypeInfo().FindItemByName(text);
        if (item == nullptr)
            error.SetFirstError("Unknown SoftMaterialType in HDF5 file.", __FILE__, __LINE__);
        else
            material.type = static_cast<SoftMaterialType>(item->value);
        return;
    }
    // Reached when the attribute is not a fixed-length string, so it is tried as the older integer
    // form, which must hold exactly one value.
    if (reader.GetAttributeSize(name, error) != 1) {
        error.SetFirstError("Attribute is not a single value", __FILE__, __LINE__);
        return;
    }
    int32_t value = 0;
    reader.ReadAttribute(name, Span<int32_t>(&value, 1), error);
    if (!error.IsOK()) return;
    material.type = static_cast<SoftMaterialType>(value);
    TAVIK_LOG(LogChannel::Warning, "Integer-based encoding for HDF5 attribute ['material']['%s'] is deprecated. Support will be removed in a future release. Please use model::SaveToFile to re-export the HDF5 file with string-based encoding.", name);
}

// An absent attribute keeps the default strategy. Unlike the material type, this one has no
// integer fallback, so any other encoding is an error.
void ReadMaterialPsdStrategy(GroupReader& reader, PerElementSoftMaterialData& material, Error& error) {
    if (!reader.HasAttribute("psd_strategy")) return;
    std::string text;
    if (!ReadEnumName(reader, "psd_strategy", text)) {
        error.SetFirstError("Integer-based encoding for HDF5 attribute 'psd_strategy' is no longer supported. Please update the HDF5 file to use string-based encoding.", __FILE__, __LINE__);
        return;
    }
    const Typlex::EnumItem* item = PsdStrategyInfo().FindItemByName(text);
    if (item == nullptr)
        error.SetFirstError("Unknown MaterialPsdStrategy in HDF5 file.", __FILE__, __LINE__);
    else
        material.psdStrategy = static_cast<MaterialPsdStrategy>(item->value);
}

void ReadShapeTargetTensor(GroupReader& reader, const char* name, const char* columnsMessage,
                           PerElementSoftMaterialData& material, Error& error) {
    // six values per element as N x 6; a tensor of another length (valid where the material does
    // not use it) is kept as it stands, in one dimension
    if (reader.GetDataSetDims(name, error).size() == 1) {
        uint64_t dims[1] = {};
        ReadArray(reader, name, material.shapeTargetTensor, dims, error);
        return;
    }
    uint64_t dims[2] = {};
    ReadArray(reader, name, material.shapeTargetTensor, dims, error);
    if (error.IsOK() && dims[1] != 6) error.SetFirstError(columnsMessage, __FILE__, __LINE__);
}

void ReadMaterialGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("material", error);
    if (!guard) return;
    PerElementSoftMaterialData& material = out.material.emplace();
    // All conflicts between old and new names are settled before anything is read, so the code
    // below can take whichever name exists without silently preferring one.
    const bool hasType = reader.HasAttribute("type");
    const bool hasOldType = reader.HasAttribute("material_type");
    if (!hasType && !hasOldType) error.SetFirstError("Missing material type.", __FILE__, __LINE__);
    if (hasType && hasOldType)
        error.SetFirstError("Both 'type' and 'material_type' found. Exactly one must be provided.", __FILE__, __LINE__);
    if (reader.HasDataSet("arap_stiffness") && reader.HasDataSet("mu"))
        error.SetFirstError("Both 'arap_stiffness' and 'mu' found. At most one may be provided.", __FILE__, __LINE__);
    if (reader.HasDataSet("shape_target_tensor") && reader.HasDataSet("shape_targets"))
        error.SetFirstError("Both 'shape_target_tensor' and 'shape_targets' found. At most one may be provided.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    ReadMaterialType(reader, material, error);
    if (error.IsOK()) ReadMaterialPsdStrategy(reader, material, error);
    // Pairs each dataset name with the array it fills. A missing dataset leaves its array empty,
    // and after an error the remaining ones are skipped.
    const std::pair<const char*, DynamicArray<float>*> plain[] = {
        {"youngs_modulus", &material.youngsModulus}, {"poisson_ratio", &material.poissonRatio},
        {"aniso_alpha", &material.anisoAlpha},       {"aniso_length", &material.anisoLength},
        {"aniso_theta", &material.anisoTheta},       {"aniso_phi", &material.anisoPhi},
    };
    for (const auto& [name, array] : plain) {
        if (!error.IsOK() || !reader.HasDataSet(name)) continue;
        uint64_t dims[1] = {};
        ReadArray(reader, name, *array, dims, error);
    }
    if (!error.IsOK()) return;
    uint64_t dims[1] = {};
    // Both names fill the same array, and the check above has ruled out that both are present.
    if (reader.HasDataSet("arap_stiffness")) {
        ReadArray(reader, "arap_stiffness", material.arapStiffness, dims, error);
    } else if (reader.HasDataSet("mu")) {
        TAVIK_LOG(LogChannel::Warning, "HDF5 dataset 'mu' for ARAP stiffness is deprecated. Support will be removed in a future release. Please rename to 'arap_stiffness' or use model::SaveToFile to re-export the HDF5 file with the new schema.");
        ReadArray(reader, "mu", material.arapStiffness, dims, error);
    }
    if (!error.IsOK()) return;
    if (reader.HasDataSet("shape_target_tensor")) {
        ReadShapeTargetTensor(reader, "shape_target_tensor", "shape_target_tensor has incorrect number of columns.", material, error);
    } else if (reader.HasDataSet("shape_targets")) {
        TAVIK_LOG(LogChannel::Warning, "HDF5 dataset 'shape_targets' for shape target tensor is deprecated. Support will be removed in a future release. Please rename to 'shape_target_tensor' or use model::SaveToFile to re-export the HDF5 file with the new schema.");
        ReadShapeTargetTensor(reader, "shape_targets", "shape_targets has incorrect number of columns.", material, error);
    }
}

// All three attributes are read without a presence test, as WriteImplicitGroupsH5 writes all of
// them for a box.
void ReadBoxGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("box", error);
    if (!guard) return;
    Box& box = out.box.emplace();
    float q[4] = {0, 0, 0, 1};
    ReadFloats(reader, "center", box.center.data(), 3, error);
    ReadFloats(reader, "half_extents", box.halfExtents.data(), 3, error);
    ReadFloats(reader, "rotation", q, 4, error);
    box.rotation = Quaternion{q[0], q[1], q[2], q[3]};
}

void ReadSphereGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("sphere", error);
    if (!guard) return;
    Sphere& sphere = out.sphere.emplace();
    ReadFloats(reader, "center", sphere.center.data(), 3, error);
    reader.ReadSingleAttribute("radius", sphere.radius, error);
}

void ReadPlaneGroupH5(GroupReader& reader, ModelData& out, Error& error) {
    GroupScopeGuard<GroupReader> guard = reader.EnterGroup("plane", error);
    if (!guard) return;
    Plane& plane = out.plane.emplace();
    ReadFloats(reader, "normal", plane.normal.data(), 3, error);
    reader.ReadSingleAttribute("distance", plane.distance, error);
}

// Clears the model, then runs the step of each group that is present and stops at the first error.
// A new kind of part needs an entry here as well as a writer step.
void ReadModelDataH5(GroupReader& reader, ModelData& out, Error& error) {
    out = ModelData();
    using Step = void (*)(GroupReader&, ModelData&, Error&);
    const std::pair<const char*, Step> groups[] = {
        {"mesh", ReadMeshGroupH5}, {"visual_mesh", ReadVisualMeshGroupH5}, {"sdf", ReadSdfGroupH5},
        {"material", ReadMaterialGroupH5}, {"box", ReadBoxGroupH5}, {"sphere", ReadSphereGroupH5},
        {"plane", ReadPlaneGroupH5},
    };
    for (const auto& [name, step] : groups) {
        if (reader.HasGroup(name)) step(reader, out, error);
        if (!error.IsOK()) return;
    }
    // These groups are only noticed, not loaded. The flag lets callers know the file held more
    // than the model does; WarnIfOverwritingExperimentalDataH5 looks for the same three names.
    const bool rom = reader.HasGroup("rom");
    const bool sampleMeshes = reader.HasGroup("sample_meshes");
    const bool bsh = reader.HasGroup("bsh");
    out.experimentalDataDetected = rom || sampleMeshes || bsh;
}

void WriteFloats(GroupWriter& writer, std::string_view name, const float* values, size_t count, Error& error) {
    writer.WriteAttribute(name, Span<const float>(values, count), error);
}

// Counterpart of ReadMeshDataH5. The flat arrays get their second dimension from the element size
// and the skinning width, which are not stored in any other way.
void WriteMeshDataH5(GroupWriter& writer, const MeshDataView& mesh, bool useEmbeddingName, Error& error) {
    // The element size is a divisor below, so zero has to be refused first.
    if (mesh.nodesPerElement < 1) {
        error.SetFirstError("Mesh data must have at least one node per element.", __FILE__, __LINE__);
        return;
    }
    // Twelve floats become a 4 x 3 dataset, one row per node.
    const uint64_t coordinateDims[2] = {mesh.coordinates.size() / 3, 3};
    writer.WriteDataSet("coordinates", mesh.coordinates, coordinateDims, error);
    // written even when empty ({0, k}): its second dimension is the only record of the mesh's
    // kind, and a reader that finds no connectivity takes the mesh for a polyline
    const uint64_t k = static_cast<uint64_t>(mesh.nodesPerElement);
    const uint64_t connectivityDims[2] = {mesh.connectivity.size() / k, k};
    writer.WriteDataSet("connectivity", mesh.connectivity, connectivityDims, error);
    if (!mesh.skinning || !error.IsOK()) return;
    GroupScopeGuard<GroupWriter> guard = writer.EnterGroup(useEmbeddingName ? "embedding" : "skinning", error);
    if (!guard) return;
    const SkinningDataView& skinning = *mesh.skinning;
    // The same guard for the second divisor, the number of weights per node.
    if (skinning.weightsPerNode < 1) {
        error.SetFirstError("Skinning data must have at least one weight per node.", __FILE__, __LINE__);
        return;
    }
    const uint64_t w = static_cast<uint64_t>(skinning.weightsPerNode);
    const uint64_t weightDims[2] = {skinning.weights.size() / w, w};
    const uint64_t indexDims[2] = {skinning.indices.size() / w, w};
    writer.WriteDataSet("weights", skinning.weights, weightDims, error);
    writer.WriteDataSet("indices", skinning.indices, indexDims, error);
}

// The model must have a mesh, which WriteModelDataH5 checks before calling.
void WriteMeshGroupH5(GroupWriter& writer, const ModelDataView& model, Error& error) {
    GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("mesh", error);
    if (!guard) return;
    WriteMeshDataH5(writer, *model.mesh, false, error);
    // Empty lists are left out, so a list that was present but empty comes back unset after a
    // round trip. The same holds for the constrained nodes and the frame axes below.
    if (error.IsOK() && model.blending && !model.blending->empty()) {
        GroupScopeGuard<GroupWriter> blendingGuard = writer.EnterGroup("blending", error);
        for (const BlendingDataView& entry : *model.blending) {
            if (!error.IsOK()) break;
            // The source shape becomes the group name, which is where ReadBlendingH5 finds it.
            GroupScopeGuard<GroupWriter> entryGuard = writer.EnterGroup(entry.sourceShape, error);
            // One shape serves both datasets, so weights and indices must have equal length: ten
            // of each are written as 5 x 2.
            const uint64_t dims[2] = {entry.weights.size() / 2, 2};
            writer.WriteDataSet("weights", entry.weights, dims, error);
            writer.WriteDataSet("indices", entry.indices, dims, error);
        }
    }
    if (model.constrainedNodes && !model.constrainedNodes->empty()) {
        const uint64_t dims[1] = {model.constrainedNodes->size()};
        writer.WriteDataSet("constrained_nodes", *model.constrainedNodes, dims, error);
    }
    if (model.elementFrameAxes && !model.elementFrameAxes->empty()) {
        const uint64_t dims[2] = {model.elementFrameAxes->size() / 3, 3};
        writer.WriteDataSet("element_frame_axes", *model.elementFrameAxes, dims, error);
    }
}

void WriteSdfGroupH5(GroupWriter& writer, const GridSdfDataView& sdf, Error& error) {
    GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("sdf", error);
    if (!guard) return;
    // Checked before the casts below, where a size of -1 would turn into an enormous unsigned
    // extent.
    if (sdf.dims[0] < 1 || sdf.dims[1] < 1 || sdf.dims[2] < 1) {
        error.SetFirstError("Invalid SDF grid dimensions", __FILE__, __LINE__);
        return;
    }
    const uint64_t dims[3] = {uint64_t(sdf.dims[0]), uint64_t(sdf.dims[1]), uint64_t(sdf.dims[2])};
    writer.WriteDataSet("grid", sdf.values, dims, error);
    WriteFloats(writer, "grid_min", sdf.bounds.min.data(), 3, error);
    WriteFloats(writer, "grid_max", sdf.bounds.max.data(), 3, error);
    WriteFloats(writer, "collider_min", sdf.negativeValueBounds.min.data(), 3, error);
    WriteFloats(writer, "collider_max", sdf.negativeValueBounds.max.data(), 3, error);
    // Written only when set, so the reader can tell an absent value from an identity one.
    if (sdf.scale) WriteFloats(writer, "scale", sdf.scale->data(), 3, error);
    if (sdf.rotation) {
        const float q[4] = {sdf.rotation->x, sdf.rotation->y, sdf.rotation->z, sdf.rotation->w};
        WriteFloats(writer, "rotation", q, 4, error);
    }
    if (sdf.translation) WriteFloats(writer, "translation", sdf.translation->data(), 3, error);
}

// Stores an enum by name, so files do not depend on its numeric values. The message is marked
// maybe_unused because an assertion macro may expand to nothing.
void WriteEnumName(GroupWriter& writer, std::string_view attribute, const Typlex::EnumTypeInfo& info, int32_t value,
                   [[maybe_unused]] const char* unknownMessage, Error& error) {
    // Widened through int64_t, so a negative value keeps its sign in the 64-bit key used for the
    // lookup.
    const std::string_view name = Typlex::detail::EnumToStringImpl(info, static_cast<uint64_t>(int64_t(value)));
    TAVIK_ASSERT(!name.empty(), "%s", unknownMessage);
    writer.WriteStringAttribute(attribute, Span<const char>(name.data(), name.size()), error);
}

// Writes only the current names and the string encoding, so saving a model that came from an old
// file also updates its schema.
void WriteMaterialGroupH5(GroupWriter& writer, const PerElementSoftMaterialDataView& material, Error& error) {
    GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("material", error);
    if (!guard) return;
    WriteEnumName(writer, "type", MaterialTypeInfo(), static_cast<int32_t>(material.type),
                  "Unknown SoftMaterialType enum value.", error);
    WriteEnumName(writer, "psd_strategy", PsdStrategyInfo(), static_cast<int32_t>(material.psdStrategy),
                  "Unknown MaterialPsdStrategy enum value.", error);
    const std::pair<const char*, Span<const float>> plain[] = {
        {"youngs_modulus", material.youngsModulus}, {"poisson_ratio", material.poissonRatio},
        {"aniso_alpha", material.anisoAlpha},       {"aniso_length", material.anisoLength},
        {"aniso_theta", material.anisoTheta},       {"aniso_phi", material.anisoPhi},
        {"arap_stiffness", material.arapStiffness},
    };
    for (const auto& [name, values] : plain) {
        // The reader leaves an array empty when its dataset is missing, so skipping empty ones
        // loses nothing.
        if (values.empty()) continue;
        const uint64_t dims[1] = {values.size()};
        writer.WriteDataSet(name, values, dims, error);
    }
    const size_t tensorValues = material.shapeTargetTensor.size();
    // Twelve values are written as 2 x 6. Seven do not fill whole rows, so they go out as a flat
    // list, which ReadShapeTargetTensor recognises by its rank.
    if (tensorValues % 6 == 0 && tensorValues != 0) {
        const uint64_t dims[2] = {tensorValues / 6, 6};
        writer.WriteDataSet("shape_target_tensor", material.shapeTargetTensor, dims, error);
    } else if (tensorValues != 0) {
        const uint64_t dims[1] = {tensorValues};
        writer.WriteDataSet("shape_target_tensor", material.shapeTargetTensor, dims, error);
    }
}

// Each block closes its guard before the next opens; with one shared scope, "sphere" would end up
// inside "box".
void WriteImplicitGroupsH5(GroupWriter& writer, const ModelDataView& model, Error& error) {
    if (model.box && error.IsOK()) {
        GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("box", error);
        const Box& box = *model.box;
        const float q[4] = {box.rotation.x, box.rotation.y, box.rotation.z, box.rotation.w};
        WriteFloats(writer, "center", box.center.data(), 3, error);
        WriteFloats(writer, "half_extents", box.halfExtents.data(), 3, error);
        WriteFloats(writer, "rotation", q, 4, error);
    }
    if (model.sphere && error.IsOK()) {
        GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("sphere", error);
        WriteFloats(writer, "center", model.sphere->center.data(), 3, error);
        // Written as an attribute of one value, which ReadSphereGroupH5 reads back as a single
        // attribute.
        WriteFloats(writer, "radius", &model.sphere->radius, 1, error);
    }
    if (model.plane && error.IsOK()) {
        GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("plane", error);
        WriteFloats(writer, "normal", model.plane->normal.data(), 3, error);
        WriteFloats(writer, "distance", &model.plane->distance, 1, error);
    }
}

// Writes the parts in a fixed order and stops at the first error. The caller must discard the
// incomplete file then, as SaveThroughTemporary does.
void WriteModelDataH5(GroupWriter& writer, const ModelDataView& model, Error& error) {
    if (model.mesh) WriteMeshGroupH5(writer, model, error);
    if (!error.IsOK()) return;
    if (model.visualMesh) {
        GroupScopeGuard<GroupWriter> guard = writer.EnterGroup("visual_mesh", error);
        // True selects the group name "embedding" for the skinning of the visual mesh.
        if (guard) WriteMeshDataH5(writer, *model.visualMesh, true, error);
    }
    if (!error.IsOK()) return;
    if (model.sdf) WriteSdfGroupH5(writer, *model.sdf, error);
    if (!error.IsOK()) return;
    if (model.material) WriteMaterialGroupH5(writer, *model.material, error);
    if (!error.IsOK()) return;
    WriteImplicitGroupsH5(writer, model, error);
}

}  // namespace

void LoadFromFileUncheckedH5(ModelData& out, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    // The lock is declared before the reader, so the reader is destroyed, and its file closed,
    // while the mutex is still held. Swapping the two would let HDF5 calls run outside the lock.
    std::lock_guard lock(hdf5::GetMutex());
    std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, error);
    if (reader) ReadModelDataH5(*reader, out, error);
}

void LoadFromBytesUncheckedH5(ModelData& out, Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return;
    std::lock_guard lock(hdf5::GetMutex());
    std::unique_ptr<GroupReader> reader = CreateGroupReaderFromBytesHDF5(bytes, error);
    // Without a reader nothing is touched, and the model stays as the caller passed it.
    if (reader) ReadModelDataH5(*reader, out, error);
}

// Writes straight to path and leaves a partial file on failure; SaveModel therefore passes a
// temporary path and renames it afterwards.
void SaveToFileH5(const ModelDataView& model, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    std::lock_guard lock(hdf5::GetMutex());
    std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(path, error);
    if (!writer) return;
    WriteModelDataH5(*writer, model, error);
    // what the library held back reaches the file only now: a full disk fails the save here
    writer->Close(error);
}

// Only warns and never fails the save. It takes the HDF5 mutex itself and releases it on return,
// before SaveToFileH5 locks it again.
void WarnIfOverwritingExperimentalDataH5(std::string_view path) {
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(std::filesystem::path(path), ec).type();
    // Without an existing file there is nothing to lose, and the lock and the attempt to open it
    // are skipped.
    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::not_found) return;

    std::lock_guard lock(hdf5::GetMutex());
    // the lock keeps every other thread out of HDF5, so its printing switch is ours meanwhile; the
    // log channel stays on for other threads, only this thread's reports are silenced
    H5E_auto2_t printFunction = nullptr;
    void* printData = nullptr;
    // The current print settings are saved first, so they can be put back exactly as they were,
    // whatever the application had chosen.
    H5::Exception::getAutoPrint(printFunction, &printData);
    H5::Exception::dontPrint();
    std::vector<std::string> found;
    {
        // Declared before the reader so that it outlives it, keeping reports quiet while the file
        // is closed as well.
        hdf5::QuietReportsScope quiet;
        // A local error, because the old file may not be HDF5 at all. Then no reader is created,
        // nothing is found and the save goes on.
        Error local;
        std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, local);
        if (reader) {
            for (const char* name : {"rom", "sample_meshes", "bsh"})
                if (reader->HasGroup(name)) found.emplace_back(name);
        }
    }
    // Restored only after the inner scope has closed the reader, so no HDF5 message from this
    // check can reach the output.
    H5::Exception::setAutoPrint(printFunction, printData);
    if (!found.empty())
        TAVIK_LOG(LogChannel::Warning,
                  "Model file \"%.*s\" is being overwritten in a way that will lose data. The file previously contained the following data types, which will not be preserved because they are not supported by the ModelData struct: %s. If this was a mistake, then revert the change.",
                  static_cast<int>(path.size()), path.data(), Join(Span<const std::string>(found), ", ").c_str());
}

}  // namespace tavik::model
