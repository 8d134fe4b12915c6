#pragma once
// Model records the model-file tests share: a one-tetrahedron model, a five-tetrahedron cube that
// carries every part a tetrahedral model can carry, and a field-by-field comparison through the
// reflected JSON form (every field but `experimentalDataDetected`).
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <gtest/gtest.h>
#include <typlex/json.h>

#include <initializer_list>
#include <string>

namespace tavik::test {

template <typename T>
DynamicArray<T> MakeArray(std::initializer_list<T> values) {
    DynamicArray<T> array;
    array = values;
    return array;
}

MeshData OneTetrahedron();

// OneTetrahedron with a one-triangle visual mesh in the plane z = 0.1, each of its nodes embedded
// by its barycentric weights, so that the embedding reproduces the rest positions.
ModelData TetWithVisualTriangle();

// The unit cube of five tetrahedra with skinning, a one-triangle visual mesh embedded in the
// first tetrahedron, two blending sources, constrained nodes, a transformed 2x2x2 grid and a
// linear-elastic material per element.
ModelData FullTetModel();

std::string ModelJson(const ModelData& model);

void ExpectSameModel(const ModelData& actual, const ModelData& expected);

}  // namespace tavik::test
