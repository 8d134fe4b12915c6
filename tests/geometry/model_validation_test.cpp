/*
 * Checks which models validation accepts, the exact message for the first problem found, and which
 * repairs the automatic correction makes. The table tests start each row from a new model, apply
 * one change to it and compare the resulting message, so rows do not affect each other. Validation
 * reads the model through a view, while correction edits it in place and can record an error yet
 * carry on with other repairs. Limits are probed from both sides, so changing a tolerance or a
 * message in the library means changing the matching rows.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>

#include "support/model_samples.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace model_validation_test {

using namespace tavik;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a polyline of n nodes in the plane z = 0. The closed form goes round a unit square: for n
// = 4 the nodes are (0,0), (1,0), (1,1) and (0,1). A fifth node would fall on the fourth, so
// closed loops need n to be 3 or 4. The open form puts node i at x = i, one unit apart.
MeshData Polyline(int n, bool closed) {
    MeshData mesh;
    mesh.nodesPerElement = 2;
    for (int i = 0; i < n; ++i) {
        // a square loop for closed, a straight line otherwise
        const float x = closed ? float(i == 1 || i == 2) : float(i);
        const float y = closed ? float(i >= 2) : 0.0f;
        for (float v : {x, y, 0.0f}) mesh.coordinates.emplace_back(v);
    }
    // A closed loop has as many elements as nodes, an open line one fewer: for n = 4 that is 8 or
    // 6 connectivity entries, the two sizes that validation accepts besides an empty array.
    const int elements = closed ? n : n - 1;
    for (int e = 0; e < elements; ++e) {
        mesh.connectivity.emplace_back(e);
        // The remainder matters just for the closing element, which for n = 4 becomes (3, 0). In
        // the open form e + 1 stays below n.
        mesh.connectivity.emplace_back((e + 1) % n);
    }
    return mesh;
}

// Calls validation alone, with no correction before it, so a row sees the verdict on the data
// exactly as the change left it.
std::string ValidateMessage(const ModelData& model) {
    Error error;
    model::Validate(ModelDataView(model), error);
    return error.IsOK() ? "" : error.message;
}

// One row of a validation table, shared by two tests that start from different models: the first
// from a complete tetrahedral model, the second from an empty one.
struct ValidateCase {
    const char* name;
    // Edits the starting model in place, and may replace it entirely, as the row with only an SDF
    // does.
    std::function<void(ModelData&)> change;
    const char* message;  // "" when the model passes
};

// Since just the first problem is reported, a row either breaks one thing or fixes the order of
// two checks. The nameless blending source also has a weight too many, so the name must be checked
// before the length. The material row without a mesh removes the other parts that depend on the
// mesh, leaving the material as the one to be reported.
TEST(ModelValidate, ReportsTheFirstProblemWithItsMessage) {
    // Coordinates are flat, so component k of node i sits at 3 * i + k, and the flat tetrahedron
    // sets z to 0 for nodes 4 to 7. The mesh has 8 nodes: skinning index 7 passes and 8 fails.
    // Grid dimensions 1, 2, 4 multiply to 8 like a 2x2x2 grid, so the minimum size is at fault and
    // not the value count. Scale is compared by absolute value, so (2, -2, 2) passes.
    const ValidateCase cases[] = {
        {"full tetrahedral model", [](ModelData&) {}, ""},
        {"no shape", [](ModelData& m) { m.mesh.reset(); }, "Model file must contain exactly one type of shape."},
        {"mesh and box", [](ModelData& m) { m.box.emplace(); }, "Model file must contain exactly one type of shape."},
        {"only an sdf", [](ModelData& m) { m = ModelData(); m.sdf = test::FullTetModel().sdf; },
         "Model file must contain exactly one type of shape."},
        {"element size 5", [](ModelData& m) { m.mesh->nodesPerElement = 5; },
         "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh."},
        {"coordinates not in threes", [](ModelData& m) { m.mesh->coordinates.emplace_back(0.0f); },
         "Mesh coordinates array must be a multiple of 3 (the spatial dimension)."},
        {"non-finite coordinate", [](ModelData& m) { m.mesh->coordinates[4] = kNaN; },
         "Mesh coordinates array contains non-finite values."},
        {"index out of range", [](ModelData& m) { m.mesh->connectivity[2] = 8; },
         "Mesh connectivity array contains one or more indices that are out-of-bounds. Must be greater than zero and less than the number of nodes. Entry 2 is 8; valid indices are 0 to 7."},
        {"negative index", [](ModelData& m) { m.mesh->connectivity[5] = -1; },
         "Mesh connectivity array contains one or more indices that are out-of-bounds. Must be greater than zero and less than the number of nodes. Entry 5 is -1; valid indices are 0 to 7."},
        {"flat tetrahedron", [](ModelData& m) { m.mesh->coordinates[3 * 4 + 2] = 0; m.mesh->coordinates[3 * 7 + 2] = 0; m.mesh->coordinates[3 * 5 + 2] = 0; m.mesh->coordinates[3 * 6 + 2] = 0; },
         "Tetrahedron 0 is flat (zero volume)."},
        {"skinning weights short", [](ModelData& m) { m.mesh->skinning->weights.resize(m.mesh->skinning->weights.size() - 1); },
         "Mesh skinning weights array length is incorrect. Must be the number of nodes times the number of values per node."},
        {"skinning weights not summing to one", [](ModelData& m) { m.mesh->skinning->weights[0] = 0.5f; },
         "Mesh skinning weights should add to one."},
        {"visual skinning beyond the mesh nodes", [](ModelData& m) { m.visualMesh->skinning->indices[0] = 8; },
         "Mesh skinning contains one or more out-of-bounds indices."},
        {"visual skinning on the last node", [](ModelData& m) { m.visualMesh->skinning->indices[0] = 7; }, ""},
        {"visual mesh of tetrahedra", [](ModelData& m) { m.visualMesh = m.mesh; m.visualMesh->skinning.reset(); },
         "Visual mesh must have 3 nodes per element (triangles)."},
        {"blending without name", [](ModelData& m) { (*m.blending)[1].sourceShape.clear(); (*m.blending)[1].weights.emplace_back(1.0f); },
         "Mesh blending must provide a source shape name."},
        {"blending weights 2N + 1", [](ModelData& m) { (*m.blending)[0].weights.emplace_back(0.5f); },
         "Mesh blending weights array length is incorrect. Expected 2 values per node."},
        {"blending negative index", [](ModelData& m) { (*m.blending)[0].indices[3] = -1; },
         "Mesh blending indices cannot be negative."},
        // each source is a group of the hierarchical file named after it
        {"blending name with a slash", [](ModelData& m) { (*m.blending)[1].sourceShape = "/smile"; },
         "Mesh blending source shape name \"/smile\" cannot name a group (it contains '/' or a zero byte, or is '.' or '..')."},
        {"blending name a path", [](ModelData& m) { (*m.blending)[0].sourceShape = "a/b"; },
         "Mesh blending source shape name \"a/b\" cannot name a group (it contains '/' or a zero byte, or is '.' or '..')."},
        {"blending name dot", [](ModelData& m) { (*m.blending)[0].sourceShape = "."; },
         "Mesh blending source shape name \".\" cannot name a group (it contains '/' or a zero byte, or is '.' or '..')."},
        {"blending name dot dot", [](ModelData& m) { (*m.blending)[1].sourceShape = ".."; },
         "Mesh blending source shape name \"..\" cannot name a group (it contains '/' or a zero byte, or is '.' or '..')."},
        {"blending name with a zero byte", [](ModelData& m) { (*m.blending)[1].sourceShape.assign("ab\0c", 4); },
         "Mesh blending source shape name \"ab\\0c\" cannot name a group (it contains '/' or a zero byte, or is '.' or '..')."},
        {"blending name twice", [](ModelData& m) { (*m.blending)[1].sourceShape = "zeta"; },
         "Mesh blending source shape name \"zeta\" appears more than once."},
        {"blending names with dots and blanks", [](ModelData& m) { (*m.blending)[0].sourceShape = "...smile v2"; }, ""},
        {"constrained node out of range", [](ModelData& m) { m.constrainedNodes->emplace_back(8); },
         "Mesh constrained nodes array contains one or more out-of-bounds indices"},
        {"frame axes on a tetrahedral mesh", [](ModelData& m) { m.elementFrameAxes = test::MakeArray<float>({1, 0, 0}); },
         "Model should only have element frame axes if the mesh is a polyline mesh (2 nodes per element)."},
        {"sdf 1x2x2", [](ModelData& m) { m.sdf->dims = {1, 2, 4}; },
         "Model SDF has invalid dimensions. The minimum is 2x2x2."},
        {"sdf value count", [](ModelData& m) { m.sdf->values.resize(7); },
         "Model SDF value array size must be the product of the grid dimensions."},
        {"sdf negative bounds outside", [](ModelData& m) { m.sdf->negativeValueBounds.max[1] = 3; },
         "Model SDF negative value bounds must fit within the overall bounds."},
        {"sdf scale (2, -2, 2)", [](ModelData& m) { m.sdf->scale = NdArray<float, 3>{2, -2, 2}; }, ""},
        {"sdf scale (2, 2, 2.1)", [](ModelData& m) { m.sdf->scale = NdArray<float, 3>{2, 2, 2.1f}; },
         "Model SDF scale must be uniform (by absolute value) on all axes."},
        {"sdf scale zero", [](ModelData& m) { m.sdf->scale = NdArray<float, 3>{0, 0, 0}; },
         "Model SDF scale cannot be zero on any axis. The scale is (0, 0, 0): each component must be above 1e-06 in "
         "magnitude."},
        // not zero, yet at the (excluded) bound: the text names the value and the bound
        {"sdf scale 1e-6", [](ModelData& m) { m.sdf->scale = NdArray<float, 3>{1e-6f, -1e-6f, 1e-6f}; },
         "Model SDF scale cannot be zero on any axis. The scale is (1e-06, -1e-06, 1e-06): each component must be above "
         "1e-06 in magnitude."},
        {"sdf rotation not unit", [](ModelData& m) { m.sdf->rotation = Quaternion{0, 0, 0, 2}; },
         "Model SDF rotation must be a unit quaternion."},
        {"material without mesh", [](ModelData& m) { m.mesh.reset(); m.blending.reset(); m.constrainedNodes.reset(); m.visualMesh.reset(); m.sphere = Sphere{{0, 0, 0}, 1}; },
         "Model has per-element material data, but no simulation mesh."},
        {"material Poisson ratio 0.5", [](ModelData& m) { m.material->poissonRatio[4] = 0.5f; },
         "Invalid material: Poisson ratio array size must match the number of elements. Each value must be in the range (-1, 0.5)."},
        {"material one modulus per node", [](ModelData& m) { for (int i = 0; i < 3; ++i) m.material->youngsModulus.emplace_back(1.0f); },
         "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite and greater than zero."},
        {"material of an unknown type", [](ModelData& m) { m.material->type = SoftMaterialType(6); }, "Unsupported soft material type."},
        {"material of arap kind without stiffness", [](ModelData& m) { m.material->type = SoftMaterialType::Arap; m.material->psdStrategy = MaterialPsdStrategy::None; },
         "Invalid material: ARAP stiffness array must match the number of elements. Each value must also be finite and greater than zero."},
    };
    for (const ValidateCase& c : cases) {
        // Built again for every row because the change is destructive. A shared model would carry
        // the damage of one row into the next.
        ModelData model = test::FullTetModel();
        c.change(model);
        // Compares the whole text, including entry numbers and limits, and prints the row's name
        // on a mismatch.
        EXPECT_EQ(ValidateMessage(model), c.message) << c.name;
    }
}

// Starts from an empty model, so each row supplies its own shape and nothing else can be the cause
// of the message.
TEST(ModelValidate, ImplicitShapesAndPolylines) {
    // The out-of-order polyline has 6 entries, the right size for 4 open nodes, but its second
    // pair is (2, 3) where (1, 2) is expected. Five pairs make 10 entries, neither 8 nor 6. Moving
    // node 2 back to x = 0 makes the path run 0, 1, 0, a full reversal. An axis of length 1.0005
    // is accepted and one of 1.002 refused. Ten open nodes have elements 0 to 8, so embedding
    // index 9 names a node but no element.
    const ValidateCase cases[] = {
        {"box rotation zero", [](ModelData& m) { m.box.emplace().rotation = Quaternion{0, 0, 0, 0}; },
         "Implicit box rotation should be a unit quaternion."},
        {"box flat", [](ModelData& m) { m.box.emplace().halfExtents = {1, 0, 1}; },
         "Implicit box must have positive volume. Its half extents are (1, 0, 1): each must be at least 1.1920929e-07."},
        {"box a rounding thin", [](ModelData& m) { m.box.emplace().halfExtents = {1, 1e-8f, 1}; },
         "Implicit box must have positive volume. Its half extents are (1, 1e-08, 1): each must be at least "
         "1.1920929e-07."},
        {"box at the least half extent", [](ModelData& m) { m.box.emplace().halfExtents = {1, 1.1920929e-7f, 1}; }, ""},
        {"box NaN", [](ModelData& m) { m.box.emplace().center[0] = kNaN; }, "Implicit box data contains non-finite values"},
        {"plane normal of length 2", [](ModelData& m) { m.plane = Plane{{0, 2, 0}, 1}; }, "Implicit plane normal must be unit length"},
        {"sphere radius 0", [](ModelData& m) { m.sphere = Sphere{{0, 0, 0}, 0}; }, "Implicit sphere radius must be greater than zero."},
        {"sphere infinite", [](ModelData& m) { m.sphere = Sphere{{0, 0, 0}, INFINITY}; },
         "Implicit sphere data contains non-finite values."},
        {"open polyline", [](ModelData& m) { m.mesh = Polyline(4, false); }, ""},
        {"closed polyline", [](ModelData& m) { m.mesh = Polyline(4, true); }, ""},
        {"polyline out of order", [](ModelData& m) { m.mesh = Polyline(4, false); m.mesh->connectivity = std::initializer_list<int32_t>{0, 1, 2, 3, 1, 2}; },
         "Polyline connectivity must be sequential: [0,1], [1,2], ..., [n-1,0] (closed loop) or [0,1], ..., [n-2,n-1] (open)."},
        {"polyline five pairs", [](ModelData& m) { m.mesh = Polyline(4, true); for (int v : {0, 1}) m.mesh->connectivity.emplace_back(v); },
         "Polyline connectivity size must be 2 * numNodes (closed loop) or 2 * (numNodes - 1) (open)."},
        {"polyline doubling back", [](ModelData& m) { m.mesh = Polyline(3, false); m.mesh->coordinates[6] = 0; m.mesh->connectivity.clear(); },
         "Consecutive polyline elements cannot have 180-degree tangent rotations"},
        {"polyline empty connectivity", [](ModelData& m) { m.mesh = Polyline(3, false); m.mesh->connectivity.clear(); }, ""},
        {"frame axes of an open 3-node polyline", [](ModelData& m) { m.mesh = Polyline(3, false); m.elementFrameAxes = test::MakeArray<float>({0, 0, 1, 0, 0, 1.0005f}); }, ""},
        {"frame axis of length 1.002", [](ModelData& m) { m.mesh = Polyline(3, false); m.elementFrameAxes = test::MakeArray<float>({0, 0, 1, 0, 0, 1.002f}); },
         "Element frame axes must be unit vectors"},
        {"frame axis along its element", [](ModelData& m) { m.mesh = Polyline(3, false); m.elementFrameAxes = test::MakeArray<float>({1, 0, 0, 0, 0, 1}); },
         "Element frame axes must be orthogonal to elements"},
        {"one axis too few", [](ModelData& m) { m.mesh = Polyline(3, false); m.elementFrameAxes = test::MakeArray<float>({0, 0, 1}); },
         "Element frame axes array size is incorrect. Expected one axis per element."},
        {"polyline visual mesh without skinning", [](ModelData& m) { m.mesh = Polyline(3, false); m.visualMesh = test::FullTetModel().visualMesh; m.visualMesh->skinning.reset(); },
         "Polyline mesh with visual mesh requires skinning data for embedding."},
        {"open 10-node polyline embeds up to element 8", [](ModelData& m) { m.mesh = Polyline(10, false); m.visualMesh = test::FullTetModel().visualMesh; m.visualMesh->skinning->indices[0] = 9; },
         "Mesh skinning contains one or more out-of-bounds indices."},
    };
    for (const ValidateCase& c : cases) {
        // A half extent equal to the stated minimum passes, unlike the SDF scale, whose limit is
        // itself refused.
        ModelData model;
        c.change(model);
        EXPECT_EQ(ValidateMessage(model), c.message) << c.name;
    }
}

TEST(ModelValidate, PolylineGeometryChecks) {
    // The nodes are distinct and one unit apart, so the closed flag is the reason for the refusal:
    // a loop needs a third node.
    const NdArray<float, 3> two[] = {{0, 0, 0}, {1, 0, 0}};
    Error closedPair;
    model::ValidatePolylineGeometry(two, true, closedPair);
    EXPECT_STREQ(closedPair.message, "Closed-loop polyline must have at least 3 nodes");
    // Both nodes sit at the origin, giving a length of exactly 0, which the message must state
    // along with the element and its nodes.
    const NdArray<float, 3> coincident[] = {{0, 0, 0}, {0, 0, 0}};
    Error zero;
    model::ValidatePolylineGeometry(coincident, false, zero);
    EXPECT_STREQ(zero.message, "Polyline elements must have nonzero length (nodes cannot be coincident). Element 0 "
                               "(nodes 0 and 1) is 0 m long, below 1e-06 m.");
    // nodes written 1e-6 m apart are taken wherever their float coordinates put them, and a shorter
    // element is refused naming its length
    struct Case {
        // A vector, since the rows differ in length. The last one has three nodes, so that the
        // short element is the second and the message must say element 1.
        std::vector<NdArray<float, 3>> nodes;
        const char* message;  // empty: taken
    };
    // Near 3 neighbouring floats lie about 2.4e-7 apart, so a step written as 1e-6 becomes four of
    // them, about 9.54e-7. That must pass, although 9e-7 next to the origin, where floats are far
    // finer, must fail. The check therefore has to allow for rounding at the size of the
    // coordinates, and a plain comparison with 1e-6 would refuse the second and third rows.
    const Case cases[] = {
        {{{0, 0, 0}, {1e-6f, 0, 0}}, ""},
        {{{0.1f, 0, 0}, {0.100001f, 0, 0}}, ""},  // 9.98e-7 apart in float
        {{{0, -3, 0}, {0, -3.000001f, 0}}, ""},   // 9.54e-7
        {{{0, 0, 0}, {9e-7f, 0, 0}},
         "Polyline elements must have nonzero length (nodes cannot be coincident). Element 0 (nodes 0 and 1) is 9e-07 m "
         "long, below 1e-06 m."},
        {{{0, 0, 0}, {1, 0, 0}, {1, 0, 5e-7f}},
         "Polyline elements must have nonzero length (nodes cannot be coincident). Element 1 (nodes 1 and 2) is 5e-07 m "
         "long, below 1e-06 m."},
    };
    for (const Case& c : cases) {
        Error error;
        model::ValidatePolylineGeometry(c.nodes, false, error);
        // The rows have no name, so the x of the second node is printed to tell which one failed.
        EXPECT_STREQ(error.IsOK() ? "" : error.message, c.message) << c.nodes[1][0];
    }
    Error held;
    held.SetFirstError("earlier", "f", 1);
    // The coincident nodes would give an error of their own, so the unchanged message shows that
    // the earlier failure is kept.
    model::ValidatePolylineGeometry(coincident, false, held);
    EXPECT_STREQ(held.message, "earlier");
}

// One model carries many repairable faults and one that cannot be repaired, a node whose weights
// are all zero. The first pass must record that error and still do the other repairs. The second
// runs after the weights are filled in and must succeed.
TEST(ModelAutoCorrect, RepairsWithoutGuessing) {
    ModelData model;
    MeshData& mesh = model.mesh.emplace(test::OneTetrahedron());
    // This reference, like those to the mesh and the grid, points into the model and is used again
    // after the correction. That works because the correction edits these parts where they are and
    // does not replace them.
    SkinningData& skin = mesh.skinning.emplace();
    skin.weightsPerNode = 2;
    skin.indices = std::initializer_list<int32_t>{0, 1, 0, 1, 0, 1, 0, 1};
    // With two weights per node the sums are 0.4, 0, 1 and 4. Dividing by them gives 0.5 and 0.5
    // for the first node and 0.75 and 0.25 for the last. The second has nothing to divide by and
    // stays at zero.
    skin.weights = std::initializer_list<float>{0.2f, 0.2f, 0, 0, 0.5f, 0.5f, 3, 1};
    // A visual mesh without any nodes and a blending list without any entries carry no data, so
    // both are expected to be removed instead of being kept as empty parts.
    model.visualMesh.emplace().nodesPerElement = 3;
    model.blending.emplace();
    // Unsorted and with 5 given twice, to show that the correction both orders the nodes and drops
    // the repeat, leaving 1, 3, 5.
    model.constrainedNodes = test::MakeArray<int32_t>({5, 1, 5, 3});
    // Wrong in length and negative in sign. Scaling to unit length alone would give -1 in the last
    // component, and the expected +1 describes the same rotation.
    model.box.emplace().rotation = Quaternion{0, 0, 0, -2};
    // Just the normal is scaled to unit length. The distance of 3 must come through as it is and
    // not be divided by 2.
    model.plane = Plane{{0, 2, 0}, 3};
    GridSdfData& sdf = model.sdf.emplace();
    sdf.scale = NdArray<float, 3>{1, 1, 1};
    // The negated identity quaternion is still no rotation, so it has to be recognised as an
    // identity along with the plain one.
    sdf.rotation = Quaternion{0, 0, 0, -1};
    sdf.translation = NdArray<float, 3>{0, 0, 0};

    Error error;
    model::AutoCorrect(model, error);
    EXPECT_STREQ(error.message, "Skinning weights for each node must be non-zero.");
    // the other nodes are still renormalised
    const float expected[] = {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0.75f, 0.25f};
    // Reads through the reference taken before the call, so it checks the weights stored in the
    // model itself.
    for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(skin.weights[i], expected[i]) << i;
    EXPECT_FALSE(model.visualMesh.has_value());
    EXPECT_FALSE(model.blending.has_value());
    ASSERT_TRUE(model.constrainedNodes.has_value());
    EXPECT_EQ(std::vector<int32_t>(model.constrainedNodes->begin(), model.constrainedNodes->end()),
              (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(model.box->rotation, (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(model.plane->normal, (NdArray<float, 3>{0, 1, 0}));
    EXPECT_EQ(model.plane->distance, 3.0f);
    // the grid's identities are dropped only on a clean record
    EXPECT_TRUE(sdf.scale && sdf.rotation && sdf.translation);

    // Gives the second node a sum of 1, which removes the one cause of the error. The parts
    // corrected in the first pass are already in their final form.
    skin.weights[2] = skin.weights[3] = 0.5f;
    // A new Error is needed, because the earlier one still holds its failure and the grid's
    // identities would then be kept.
    Error clean;
    model::AutoCorrect(model, clean);
    EXPECT_TRUE(clean.IsOK());
    EXPECT_FALSE(sdf.scale || sdf.rotation || sdf.translation);
}

TEST(ModelAutoCorrect, SkinningAndAxesMessages) {
    // Each row breaks a different rule: no weights per node, 4 indices against 2 weights, and 4
    // values that cannot be split into groups of 3. In the first and last rows the two counts
    // agree, so the mismatch message cannot appear there.
    const struct {
        int32_t weightsPerNode;
        int indices;
        int weights;
        const char* message;
    } skinCases[] = {
        {0, 2, 2, "Skinning data must provide at least one weight and one index per node"},
        {2, 4, 2, "Skinning requires the same number of weights and indices"},
        {3, 4, 4, "Skinning weights and indices must be an even multiple of weightsPerNode."},
    };
    for (const auto& c : skinCases) {
        SkinningData skin;
        skin.weightsPerNode = c.weightsPerNode;
        skin.indices.resize(size_t(c.indices));
        // Filled with 0.5 and not zero, so that the error about all-zero weights does not come
        // into play.
        skin.weights.resize(size_t(c.weights), 0.5f);
        Error error;
        model::AutoCorrectSkinning(skin, error);
        EXPECT_STREQ(error.message, c.message);
    }
    ModelData model;
    model.mesh = Polyline(3, false);
    // Five values make one whole axis and a part of a second, so the length is not a multiple of
    // 3.
    model.elementFrameAxes = test::MakeArray<float>({0, 0, 2, 0, 3});
    Error error;
    model::AutoCorrect(model, error);
    EXPECT_STREQ(error.message, "Element frame axes array size must be a multiple of 3");
    // With a bad length no axis is touched, not even the complete first one, which keeps its
    // length of 2.
    EXPECT_EQ((*model.elementFrameAxes)[2], 2.0f);

    // The same axes with the missing value added. (0, 0, 2) and (0, 3, 0) must both shrink to unit
    // length, which shows at positions 2 and 4.
    model.elementFrameAxes = test::MakeArray<float>({0, 0, 2, 0, 3, 0});
    Error clean;
    model::AutoCorrect(model, clean);
    EXPECT_TRUE(clean.IsOK());
    EXPECT_FLOAT_EQ((*model.elementFrameAxes)[2], 1.0f);
    EXPECT_FLOAT_EQ((*model.elementFrameAxes)[4], 1.0f);
}

}  // namespace model_validation_test
