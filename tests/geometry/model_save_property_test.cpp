// Generated models, valid and invalid, through both file forms: every model that validates saves
// as JSON and as HDF5 and loads back as the loaders' auto-correction of itself; every other one is
// refused with the message of its first failed check and leaves no file behind.
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>

#include "support/model_samples.h"
#include "support/scratch_dir.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace model_save_property_test {

using namespace tavik;
namespace fs = std::filesystem;

// Draws models from a fixed seed; each part comes in valid and invalid variants.
class ModelGenerator {
public:
    explicit ModelGenerator(uint32_t seed) : _random(seed) {}

    ModelData Next() {
        ModelData model;
        switch (Pick(5)) {
            case 0: model.box = Box{}; break;
            case 1: model.sphere = Sphere{{0, 1, 0}, 0.5f}; break;
            case 2: model.plane = Plane{}; break;
            default: AddMesh(model); break;
        }
        // now and then a second shape, which no model may hold
        if (Pick(12) == 0) model.sphere = Sphere{{0, 0, 0}, 1};
        if (Pick(4) == 0) AddSdf(model);
        return model;
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_random); }
    float Uniform() { return std::uniform_real_distribution<float>(-1, 1)(_random); }

    // a polyline along a circle (no sharp turns, closable), or random triangles or tetrahedra;
    // sometimes with no elements at all
    void AddMesh(ModelData& model) {
        const int32_t k = 2 + Pick(3);
        const int32_t nodes = k + Pick(5);
        MeshData& mesh = model.mesh.emplace();
        mesh.nodesPerElement = k;
        for (int32_t i = 0; i < nodes; ++i) {
            const float angle = 0.9f * float(i);
            const float point[3] = {std::cos(angle), std::sin(angle), k == 2 ? 0.0f : Uniform()};
            mesh.coordinates.append(point, point + 3);
        }
        const bool empty = Pick(4) == 0;
        int32_t elements = 0;
        if (k == 2 && !empty) {
            const bool closed = Pick(2) == 0;
            elements = closed ? nodes : nodes - 1;
            for (int32_t e = 0; e < elements; ++e) {
                const int32_t pair[2] = {e, (e + 1) % nodes};
                mesh.connectivity.append(pair, pair + 2);
            }
            if (Pick(3) == 0) {
                // the circle lies in z = 0, so z is a unit axis across every element
                model.elementFrameAxes.emplace();
                for (int32_t e = 0; e < elements; ++e) {
                    const float axis[3] = {0, 0, 1};
                    model.elementFrameAxes->append(axis, axis + 3);
                }
            }
        } else if (!empty) {
            elements = 1 + Pick(3);
            for (int32_t e = 0; e < elements * k; ++e) mesh.connectivity.emplace_back(Pick(nodes + (Pick(20) == 0)));
        }
        if (Pick(3) == 0) AddSkinning(mesh.skinning.emplace(), nodes, 1000);
        if (Pick(3) == 0 || (k == 2 && Pick(2) == 0)) AddVisualMesh(model);
        if (Pick(3) == 0) AddBlending(model, nodes);
        if (Pick(4) == 0) {
            model.constrainedNodes.emplace();
            for (int i = Pick(4); i > 0; --i) model.constrainedNodes->emplace_back(Pick(nodes + (Pick(10) == 0)));
        }
        if (Pick(2) == 0) AddMaterial(model, elements);
    }

    // weights that add to one, or now and then to two
    void AddSkinning(SkinningData& skinning, int32_t nodes, int32_t indexBound) {
        skinning.weightsPerNode = 1 + Pick(2);
        const float weight = (Pick(15) == 0 ? 2.0f : 1.0f) / float(skinning.weightsPerNode);
        for (int32_t i = 0; i < nodes * skinning.weightsPerNode; ++i) {
            skinning.weights.emplace_back(weight);
            skinning.indices.emplace_back(Pick(indexBound));
        }
    }

    // one triangle embedded in the first node or element of the simulation mesh
    void AddVisualMesh(ModelData& model) {
        MeshData& visual = model.visualMesh.emplace();
        visual.nodesPerElement = 3;
        visual.coordinates = test::MakeArray<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
        visual.connectivity = test::MakeArray<int32_t>({0, 1, 2});
        if (Pick(6) == 0) return;
        AddSkinning(visual.skinning.emplace(), 3, 1);
    }

    // names that a group can and cannot carry, and names used twice
    void AddBlending(ModelData& model, int32_t nodes) {
        static const char* const kNames[] = {"smile", "frown", "/smile", "a/b", ".", "..", "blink", "smile"};
        model.blending.emplace();
        for (int entries = Pick(3); entries > 0; --entries) {
            model.blending->emplace_back();
            BlendingData& entry = model.blending->back();
            const char* name = kNames[Pick(8)];
            entry.sourceShape.assign(name);
            for (int32_t i = 0; i < 2 * nodes; ++i) {
                entry.weights.emplace_back(0.5f);
                entry.indices.emplace_back(Pick(7));
            }
        }
    }

    // each array absent, one valid value per element, or a single value; the material types use
    // different arrays, so many of these validate with arrays left unused
    void AddMaterial(ModelData& model, int32_t elements) {
        PerElementSoftMaterialData& material = model.material.emplace();
        material.type = SoftMaterialType(Pick(6));
        const auto fill = [&](DynamicArray<float>& values, float value, int32_t perElement) {
            switch (Pick(3)) {
                case 0: break;
                case 1: values.resize(size_t(elements * perElement), value); break;
                default: values.resize(1, value); break;
            }
        };
        fill(material.youngsModulus, 1e5f, 1);
        fill(material.poissonRatio, 0.3f, 1);
        fill(material.anisoAlpha, 0.5f, 1);
        fill(material.anisoLength, 1.0f, 1);
        fill(material.anisoTheta, 0.1f, 1);
        fill(material.anisoPhi, 0.2f, 1);
        fill(material.arapStiffness, 2.0f, 1);
        fill(material.shapeTargetTensor, 0.25f, 6);
    }

    void AddSdf(ModelData& model) {
        GridSdfData& sdf = model.sdf.emplace();
        sdf.dims = {2, 2, 2 + Pick(2)};
        sdf.values.resize(size_t(sdf.dims[0] * sdf.dims[1] * sdf.dims[2]), 0.5f);
        sdf.bounds.min = {-1, -1, -1};
        sdf.bounds.max = {1, 1, 1};
        sdf.negativeValueBounds.min = {-0.5f, -0.5f, -0.5f};
        sdf.negativeValueBounds.max = {0.5f, 0.5f, 0.5f};
        if (Pick(3) == 0) sdf.scale = NdArray<float, 3>{1, 1, 1};  // dropped by auto-correction
        if (Pick(3) == 0) sdf.translation = NdArray<float, 3>{0.25f, 0, 0};
        if (Pick(8) == 0) sdf.values.emplace_back(0.5f);  // one value too many
    }

    std::mt19937 _random;
};

class ModelSaveProperty : public ::testing::Test {
protected:
    test::ScratchDir _scratch{"tavik_model_save_property"};
};

TEST_F(ModelSaveProperty, WhatValidatesSavesInBothFormsAndReloadsEqual) {
    ModelGenerator generator(20261218);
    int valid = 0;
    constexpr int kModels = 400;
    for (int i = 0; i < kModels; ++i) {
        const ModelData model = generator.Next();
        SCOPED_TRACE("model " + std::to_string(i) + ": " + test::ModelJson(model));
        Error validation;
        model::Validate(ModelDataView(model), validation);
        ModelData expected = model;
        if (validation.IsOK()) {
            ++valid;
            Error correction;
            model::AutoCorrect(expected, correction);
            ASSERT_TRUE(correction.IsOK()) << correction.message;
        }
        for (const auto& [format, extension] : {std::pair{FileFormat::Json, ".json"}, {FileFormat::Hdf5, ".h5"}}) {
            const std::string path = _scratch.File(std::to_string(i) + extension);
            Error error;
            model::SaveToFile(model, path, format, error);
            if (!validation.IsOK()) {
                EXPECT_STREQ(error.message, validation.message) << extension;
                EXPECT_FALSE(fs::exists(path)) << extension;
                continue;
            }
            ASSERT_TRUE(error.IsOK()) << extension << ": " << error.message;
            const ModelData back = model::LoadFromFile(path, error);
            ASSERT_TRUE(error.IsOK()) << extension << ": " << error.message;
            test::ExpectSameModel(back, expected);
        }
    }
    // both outcomes are well represented
    EXPECT_GT(valid, kModels / 4);
    EXPECT_LT(valid, kModels * 3 / 4);
}

}  // namespace model_save_property_test
