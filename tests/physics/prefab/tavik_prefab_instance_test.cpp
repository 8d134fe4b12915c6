/*
 * Exercises AddToScene end to end: prefab JSON is written to a folder, loaded, placed in a scene,
 * and the resulting actors, constraints and contact switches are compared with values computed
 * independently. The fixture supplies a context, a scene and two linked files; the tests reuse
 * these or write their own files, so names, scale, mass and joint data are followed through nested
 * references. A large part covers refusals, checking the exact message and what the scene holds
 * afterwards. The Error object is shared along a chain of calls and has to be replaced after an
 * expected failure, because AddToScene creates nothing when handed one already set. The last
 * fixture adds a limit on scene entities and checks that whatever does not fit is refused whole.
 */
#include <tavik/actor.h>
#include <tavik/constraint.h>
#include <tavik/context.h>
#include <tavik/prefab_import.h>
#include <tavik/scene.h>

#include <support/context_fixtures.h>
#include <support/cube_mesh.h>
#include <prefab/tavik_prefab_instance.h>
#include <prefab/tavik_prefab_load.h>
#include <scene/tavik_scene.h>
#include <support/prefab_files.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik_prefab_instance_test {

using namespace tavik;
using namespace tavik::prefab;
using tavik::test::ErrorText;
using tavik::test::PrefabFolder;

// Eigen's constructor takes w first, while Quaternion keeps x, y, z, w, so the order changes here.
// Normalizing removes the small length error of float components, which toRotationMatrix and the
// product with a vector would otherwise carry into the result.
Eigen::Quaterniond ToEigen(const Quaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized(); }
Eigen::Vector3d ToEigen(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }
// x, y, z, w of a rotation by `angle` about a unit axis
Quaternion AxisAngle(float angle, float x, float y, float z) {
    // The half angle is what a quaternion stores: a quarter turn about z gives (0, 0, 0.7071,
    // 0.7071). The axis must have length 1, or the result is not a unit quaternion.
    const float s = std::sin(angle / 2);
    return {s * x, s * y, s * z, std::cos(angle / 2)};
}
// Writes x, y, z, w in the order the prefab files use. std::to_string keeps six decimals, so a
// component read back can differ from the one in memory by about 5e-7; the tolerances of the pose
// checks have to leave room for that.
std::string Json(const Quaternion& q) {
    return "[" + std::to_string(q.x) + ", " + std::to_string(q.y) + ", " + std::to_string(q.z) + ", " +
           std::to_string(q.w) + "]";
}

// Two instances of one table prefab joined by a ball joint, a pivot and contact switches, the
// whole scene placed by an instance transform: poses and lengths against an affine composition.
class PrefabInstance : public testing::Test {
protected:
    // Runs before each test of the fixture and of those derived from it. It only writes the files
    // and fills params; nothing is instantiated, so a test starts with an empty scene.
    void SetUp() override {
        scene = owner.context->CreateScene("prefab");
        folder.Write("table.json", R"({"actors": {"rigid": [{"name": "top", "shape": "box.obj", "scale": [2, 2, 2],
            "mass": 2, "centerOfMass": [0.1, 0, 0], "momentOfInertia": [2, 0.1, 0.2, 3, 0.3, 4],
            "rotation": )" + Json(tableRotation) + R"(, "translation": [1, 0, 0]}]}})");
        // Both references lead to the same file, one spelled with a leading ./, but t1 is scaled
        // and turned while t2 is only moved. A mix-up of the two instances therefore shows in
        // pose, mass and joint values alike.
        folder.Write("scene.json", R"({
          "prefabs": [{"name": "t1", "path": "table.json", "scale": 1.5, "rotation": )" + Json(t1Rotation) + R"(,
                       "translation": [0, 1, 0]},
                      {"name": "t2", "path": "./table.json", "translation": [5, 0, 0]}],
          "constraints": {
            "rigidSphericalJoint": [{"actorA": "t1/top", "actorB": "t2/top", "localPosA": [0.5, 0, 0],
                                     "localPosB": [0, 0.5, 0]}],
            "rigidPivotPosition": [{"actor": "t2/top", "targetPosition": [1, 0, 0]}]},
          "scene": {"gravity": [0, 0, -1]},
          "contactFilter": {"layerContactAsymmetric": [{"layers": ["x", "y"], "enable": false}],
                            "actorContactSymmetric": [{"actors": ["t1/top", "t2/top"], "enable": false}]}
        })");
        // Scale, rotation and translation all differ from the identity, so composing them in the
        // wrong order changes the expected poses. A scale of 2 also means these params suit the
        // path overload; the overload taking a loaded prefab accepts scale 1 only.
        params.namePrefix = DynamicString("p");
        params.scale = 2;
        params.rotation = AxisAngle(float(M_PI / 2), 1, 0, 0);
        params.translation = {0, 0, 5};
    }

    // The world frame of a table instance: instance ∘ reference ∘ actor placement.
    Eigen::Affine3d TableFrame(double referenceScale, const Quaternion& referenceRotation,
                               const Eigen::Vector3d& referenceTranslation) const {
        // Each level applies scale, then rotation, then translation, read from right to left. For
        // t2 the table's offset (1, 0, 0) becomes (6, 0, 0) in the reference, (12, 0, 0) after the
        // instance scale, stays there under the turn about x, and ends at (12, 0, 5).
        const Eigen::Affine3d instance = Eigen::Translation3d(ToEigen(params.translation)) *
                                         ToEigen(params.rotation) * Eigen::Scaling(double(params.scale));
        const Eigen::Affine3d reference = Eigen::Translation3d(referenceTranslation) *
                                          ToEigen(referenceRotation) * Eigen::Scaling(referenceScale);
        // The table's own scale of (2, 2, 2) is left out on purpose of this product: it sizes the
        // shape and the mass values but does not move the actor or its frame.
        return instance * reference * Eigen::Translation3d(1, 0, 0) * ToEigen(tableRotation);
    }

    // Members are destroyed in reverse order, so the context goes last and outlives the folder and
    // whatever else in the fixture refers to it.
    tavik::test::ContextOwner owner{0};
    PrefabFolder folder;
    // Not owned here: the context creates it in SetUp and the fixture never destroys it.
    Scene* scene = nullptr;
    PrefabParams params;
    // Both rotations are initialized before SetUp runs, which writes them into the files;
    // TableFrame reads the same members, so file and expectation cannot drift apart.
    const Quaternion tableRotation = AxisAngle(float(M_PI / 2), 0, 0, 1);
    const Quaternion t1Rotation = AxisAngle(0.3f, 0, 1, 0);
};

TEST_F(PrefabInstance, NestedPlacementsNamesMassesAndConstraints) {
    Error error;
    const AddToSceneResult result = AddToScene(folder.Path("scene.json"), folder.Dir(), scene, params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The sizes are asserted rather than expected because the code below indexes both lists. It
    // also relies on their order: t1 before t2, and the ball joint before the pivot.
    ASSERT_EQ(result.actors.size(), 2u);
    ASSERT_EQ(result.constraints.size(), 2u);
    EXPECT_STREQ(result.actors[0]->GetName(), "p/t1/top");
    EXPECT_STREQ(result.actors[1]->GetName(), "p/t2/top");
    EXPECT_EQ(scene->GetGravity(), (NdArray<float, 3>{0, 0, -1}));

    const Eigen::Affine3d frames[2] = {TableFrame(1.5, t1Rotation, {0, 1, 0}), TableFrame(1, {}, {5, 0, 0})};
    // Instance scale times reference scale, so 3 for t1 and 2 for t2. It has to match the scales
    // given to TableFrame above, since the rotation is recovered by dividing by it.
    const double levelScale[2] = {2 * 1.5, 2};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Actor& actor = *result.actors[i];
        // The pose carries rotation and translation but no scale, which is why the frame's scale
        // is divided out before the two are compared.
        const TransformRT pose = actor.GetRootTransform();
        // the frame is a similarity: its linear part is scale times the rotation
        const Eigen::Matrix3d rotation = frames[i].linear() / levelScale[i];
        EXPECT_TRUE(ToEigen(pose.rotation).toRotationMatrix().isApprox(rotation, 1e-5));
        EXPECT_TRUE(ToEigen(pose.translation).isApprox(frames[i].translation(), 1e-5));
        // the body's shape was scaled by v = level scale x (2, 2, 2): mass v^3, inertia v^5
        const double v = levelScale[i] * 2;
        // For t1, v is 3 x 2 = 6 and the mass 2 x 216 = 432; for t2, v is 4 and the mass 128. The
        // tolerance is relative, as the two values lie far apart.
        EXPECT_NEAR(actor.GetMass(error), 2 * v * v * v, 1e-5 * 2 * v * v * v);
        const NdArray<float, 3> com = actor.GetCenterOfMass(error);
        // A length, so it grows with v itself: 0.6 for t1 and 0.4 for t2.
        EXPECT_NEAR(com[0], 0.1 * v, 1e-6 * v);
        const NdArray<float, 6> inertia = actor.GetMomentOfInertia(error);
        // The upper triangle row by row: xx, xy, xz, yy, yz, zz.
        const double stored[6] = {2, 0.1, 0.2, 3, 0.3, 4};
        // Inertia is mass times length squared, hence v^3 x v^2: the stored 2 becomes 2 x 7776 =
        // 15552 for t1. The tolerance is taken from the largest entry, 4, so the small
        // off-diagonal terms are judged against the size of the whole tensor.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(inertia[k], stored[k] * std::pow(v, 5), 1e-5 * 4 * std::pow(v, 5)) << k;
        ASSERT_TRUE(error.IsOK()) << error.message;
    }

    // ball joint: each local point scaled by its actor's metric scale, value pA - pB
    const auto world = [&](int i, const Eigen::Vector3d& local) {
        // The pose has no scale, so the caller must pass a local point that is already in scaled
        // lengths.
        const TransformRT pose = result.actors[i]->GetRootTransform();
        return Eigen::Vector3d(ToEigen(pose.rotation) * local + ToEigen(pose.translation));
    };
    // The level scale applies here, without the shape's extra factor of 2: the points become (1.5,
    // 0, 0) on t1 and (0, 1, 0) on t2. The second is turned to (-1, 0, 0) by the two quarter turns
    // and lands at (11, 0, 5).
    const Eigen::Vector3d joint =
        world(0, Eigen::Vector3d(0.5, 0, 0) * levelScale[0]) - world(1, Eigen::Vector3d(0, 0.5, 0) * levelScale[1]);
    const DynamicArray<float> c = result.constraints[0]->Evaluate();
    ASSERT_EQ(c.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], joint[k], 1e-4) << k;
    // pivot target through the top level's transform: (0, 0, 5) + Rx(90)(2, 0, 0) = (2, 0, 5)
    const DynamicArray<float> pivot = result.constraints[1]->Evaluate();
    const Eigen::Vector3d target(2, 0, 5);
    // The file gives no local point for the pivot, so the actor's origin is the point compared.
    // With t2 at (12, 0, 5) the value is about (10, 0, 0): the constraint need not hold for the
    // transform of its target to be checked.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pivot[k], world(1, Eigen::Vector3d::Zero())[k] - target[k], 1e-4) << k;

    // The entry is asymmetric, so it switches off the pair in the order written, x then y, and
    // leaves y then x on. The actor entry checked below is symmetric and must clear both orders.
    EXPECT_FALSE(scene->IsLayerContactEnabled("x", "y"));
    EXPECT_TRUE(scene->IsLayerContactEnabled("y", "x"));
    const SceneImpl& impl = *static_cast<const SceneImpl*>(scene);
    const ActorHandle h1 = result.actors[0]->GetHandle(), h2 = result.actors[1]->GetHandle();
    EXPECT_FALSE(impl.IsActorContactEnabled(h1, h2, error));
    EXPECT_FALSE(impl.IsActorContactEnabled(h2, h1, error));

    // a second instance under another prefix is independent: no name of the first is reachable
    PrefabParams second = params;
    second.namePrefix = DynamicString("q");
    // The same error goes in again. It has to be clear at this point, and the assertion that
    // follows also covers the contact and mass queries made with it above.
    const AddToSceneResult again = AddToScene(folder.Path("scene.json"), folder.Dir(), scene, second, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_STREQ(again.actors[0]->GetName(), "q/t1/top");
    EXPECT_EQ(scene->GetNumActors(), 4);
    // Filter looks through this result alone, so it finds the two tables of the second instance
    // although the scene now holds four.
    EXPECT_EQ(again.Filter(ActorType::Rigid).size(), 2u);
    EXPECT_TRUE(again.Filter(ActorType::Soft).empty());
    EXPECT_EQ(again.Filter(ConstraintType::RigidPivotPosition).size(), 1u);
}

TEST(PrefabMassProperties, ScaledBodyMatchesTheSecondMomentTensor) {
    // reference: M = tr(I)/2 - I is the second-moment tensor; under x -> V x it becomes k V M V
    // (k = |det V|), and the new inertia is tr(M') - M'
    const NdArray<float, 6> stored{2, 0.1f, -0.2f, 3, 0.3f, 4};
    // A pure mirror, a stretch along one axis, and three different factors with one negative.
    // Their determinants are -1, 2 and -3, so k is 1, 2 and 3 and the mass of 2 becomes 2, 4 and
    // 6.
    const NdArray<float, 3> scales[] = {{-1, 1, 1}, {2, 1, 1}, {0.5f, 3, -2}};
    for (const NdArray<float, 3>& v : scales) {
        std::optional<NdArray<float, 3>> com = NdArray<float, 3>{0.1f, 0.2f, 0.3f};
        std::optional<float> mass = 2.0f;
        std::optional<NdArray<float, 6>> inertia = stored;
        // The three optionals are changed in place, which is why they are built anew for each
        // scale.
        prefab::detail::ScaleMassProperties(com, mass, inertia, v);
        Eigen::Matrix3d I;
        // Spreads the six stored numbers over a symmetric matrix; the comma initializer fills it
        // row by row, so each off-diagonal value appears twice.
        I << stored[0], stored[1], stored[2], stored[1], stored[3], stored[4], stored[2], stored[4], stored[5];
        // With a trace of 9 the diagonal of M is 4.5 minus that of I, here 2.5, 1.5 and 0.5, and
        // the off-diagonal terms change sign.
        const Eigen::Matrix3d M = 0.5 * I.trace() * Eigen::Matrix3d::Identity() - I;
        const Eigen::Matrix3d V = Eigen::Vector3d(v[0], v[1], v[2]).asDiagonal();
        // The absolute value keeps mass and inertia positive under a mirror, where the determinant
        // is negative.
        const double k = std::abs(V.determinant());
        const Eigen::Matrix3d Ms = k * V * M * V;
        // For the scale (2, 1, 1), k is 2 and the diagonal of Ms is 20, 3 and 1 with a trace of
        // 24, so the new diagonal is 4, 21 and 23. The xy term goes from 0.1 to 0.4. Under the
        // mirror in x it would only change sign, to -0.1.
        const Eigen::Matrix3d expected = Ms.trace() * Eigen::Matrix3d::Identity() - Ms;
        const double actual[6] = {(*inertia)[0], (*inertia)[1], (*inertia)[2],
                                  (*inertia)[3], (*inertia)[4], (*inertia)[5]};
        const double want[6] = {expected(0, 0), expected(0, 1), expected(0, 2),
                                expected(1, 1), expected(1, 2), expected(2, 2)};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], want[i], 1e-5 * expected.norm()) << v[0] << v[1] << v[2];
        EXPECT_FLOAT_EQ(*mass, float(2 * k));
        // Unlike the mass, the center follows the sign of the scale: the last row, with -2 on z,
        // takes 0.3 to -0.6.
        EXPECT_FLOAT_EQ((*com)[2], 0.3f * v[2]);
    }
    // a unit scale passes the values as stored; absent properties stay absent
    std::optional<NdArray<float, 3>> com;
    std::optional<float> mass = 2.0f;
    std::optional<NdArray<float, 6>> inertia;
    prefab::detail::ScaleMassProperties(com, mass, inertia, {1, 1, 1});
    EXPECT_EQ(*mass, 2.0f);
    // A scale other than 1 with the mass present and the other two empty: scaling one property
    // must not bring the absent ones into being.
    prefab::detail::ScaleMassProperties(com, mass, inertia, {2, 2, 2});
    EXPECT_FALSE(com || inertia);
}

TEST_F(PrefabInstance, ArticulatedAndSoftActors) {
    // parentLink is an index into the links list, and joints runs parallel to it, one entry per
    // link. The three links thus hang in a chain: base fixed by a Hard joint, slider on a
    // prismatic joint, hinge on a revolute one.
    folder.Write("arm.json", R"({"actors": {
      "articulated": [{"name": "arm", "scale": 2, "translation": [0, 1, 0],
        "links": [{"name": "base", "shape": "box.obj", "mass": 1, "centerOfMass": [0, 0, 0], "momentOfInertia": [1, 0, 0, 1, 0, 1]},
                  {"name": "slider", "parentLink": 0, "shape": "box.obj", "shapeScale": [0.5, 1, 1], "mass": 1, "centerOfMass": [0, 0, 0],
                   "momentOfInertia": [1, 0, 0, 1, 0, 1],
                   "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 0.5, 0]}},
                  {"name": "hinge", "parentLink": 1, "shape": "box.obj", "mass": 1, "centerOfMass": [0, 0, 0],
                   "momentOfInertia": [1, 0, 0, 1, 0, 1],
                   "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 0.5, 0]}}],
        "joints": [{"type": "Hard"},
                   {"type": "Prismatic", "axis": [1, 0, 0], "minLimit": [-0.1, 0, 0],
                    "maxLimit": [0.2, 0, 0],
                    "parentLinkFromJoint": {"rotation": [0, 0, 0, 1], "translation": [0.25, 0, 0]}},
                   {"type": "Revolute", "axis": [0, 0, 1]}]}],
      "soft": [{"name": "jelly", "shape": "tet.json", "translation": [0, 3, 0]}]},
      "constraints": {"articulatedSingleDofTarget": [{"actor": "arm", "jointIndex": 1, "targetValue": 0.1},
                                                     {"actor": "arm", "jointIndex": 2, "targetValue": 0.3}]},
      "controllers": [{"articulatedActor": "arm", "jointTracking": [{"stiffness": 10}]}]
    })");
    // Fresh params in place of the fixture's: without an instance scale or turn, the numbers below
    // show the effect of the actor's own scale of 2 alone.
    PrefabParams unit;
    unit.namePrefix = DynamicString("p");
    Error error;
    const AddToSceneResult result = AddToScene(folder.Path("arm.json"), folder.Dir(), scene, unit, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DynamicArray<Actor*> arms = result.Filter(ActorType::Articulated);
    const DynamicArray<Actor*> softs = result.Filter(ActorType::Soft);
    ASSERT_EQ(arms.size(), 1u);
    ASSERT_EQ(softs.size(), 1u);
    EXPECT_EQ(result.actors.size(), 2u);  // the links are not listed
    EXPECT_STREQ(arms[0]->GetName(), "p/arm");
    EXPECT_STREQ(softs[0]->GetName(), "p/jelly");
    Actor& arm = *arms[0];
    EXPECT_TRUE(arm.HasPoseController(error));

    // joint and link offsets, prismatic limits and link masses follow the actor's scale 2
    std::vector<TransformRT> links(3);
    // The span needs room for one transform per link, in the order of the file, so index 1 is the
    // slider.
    arm.GetLinkTransforms(Span<TransformRT>(links.data(), links.size()), error);
    // The joint sits at 0.25 on its parent, doubled by the actor's scale.
    EXPECT_NEAR(links[1].translation[0], 0.5f, 1e-6f);
    // The actor's own height of 1 is its placement and is not scaled, while the slider's offset of
    // 0.5 from its joint is doubled to 1, giving 2 in all.
    EXPECT_NEAR(links[1].translation[1], 1 + 1.0f, 1e-6f);
    // A Hard joint adds no degree of freedom and the other two add one each, so there are two
    // entries: the prismatic joint first, then the revolute one.
    std::vector<NdArray<float, 2>> limits(size_t(arm.GetNumDofs()));
    arm.GetArticulatedJointLimits(Span<NdArray<float, 2>>(limits.data(), limits.size()), error);
    ASSERT_EQ(limits.size(), 2u);
    // Limits of a prismatic joint are distances: -0.1 and 0.2 along the axis double to -0.2 and
    // 0.4.
    EXPECT_FLOAT_EQ(limits[0][0], -0.2f);
    EXPECT_FLOAT_EQ(limits[0][1], 0.4f);
    // link masses: (2, 2, 2) on the base and the hinge, (1, 2, 2) on the slider with its shape scale
    EXPECT_FLOAT_EQ(arm.GetMass(error), 8 + 4 + 8);
    // the linear DoF target is a length: 0.1 x 2
    const DynamicArray<float> target = result.constraints[0]->Evaluate();
    // Both joints start at zero, so the size of the value is the target itself. std::abs leaves
    // the sign convention of the constraint out of this check.
    EXPECT_NEAR(std::abs(target[0]), 0.2f, 1e-6f);
    // the revolute DoF is an angle: as stored
    EXPECT_NEAR(std::abs(result.constraints[1]->Evaluate()[0]), 0.3f, 1e-6f);
    ASSERT_TRUE(error.IsOK()) << error.message;

    // the links are named below the actor: a controller naming one finds a link, not an articulation
    folder.Write("link.json", R"({"prefabs": [{"name": "a", "path": "arm.json"}],
      "controllers": [{"articulatedActor": "a/arm/slider"}]})");
    AddToScene(folder.Path("link.json"), folder.Dir(), scene, unit, error);
    // An unknown name gives a different message, that the articulated actor was not found. This
    // one therefore shows that a/arm/slider was resolved and then turned down for its type.
    EXPECT_EQ(ErrorText(error), "Failed to attach pose controller. The referenced actor must be articulated.");
}

// A soft-skinned record becomes one actor whose soft part rides on its link: listed once, with the
// part reachable below the skeleton's prefixed name (a controller naming it finds a soft actor).
TEST_F(PrefabInstance, SoftSkinnedActors) {
    folder.Write("rider.json", R"({"actors": {"softSkinned": [{
        "skeletonParams": {"name": "robot", "translation": [0, 2, 0],
          "links": [{"name": "base", "shape": "box.obj", "mass": 1, "centerOfMass": [0, 0, 0],
                     "momentOfInertia": [1, 0, 0, 1, 0, 1]},
                    {"name": "arm", "parentLink": 0, "shape": "box.obj", "mass": 1, "centerOfMass": [0, 0, 0],
                     "momentOfInertia": [1, 0, 0, 1, 0, 1],
                     "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 1, 0]}}],
          "joints": [{"type": "Hard"}, {"type": "Revolute", "axis": [0, 0, 1]}]},
        "softParams": [{"name": "flesh", "shape": "held_tet.json", "hasGravity": false, "hasInertia": false,
                        "hasStress": false}],
        "softAttachLinks": ["arm"], "hasGravity": true, "hasInertia": true, "hasStress": true}]},
      "controllers": [{"articulatedActor": "robot/flesh"}]})");
    PrefabParams unit;
    unit.namePrefix = DynamicString("p");
    Error error;
    const AddToSceneResult result = AddToScene(folder.Path("rider.json"), folder.Dir(), scene, unit, error);
    // The controller is handled once the actors exist, so the refusal leaves the skinned actor in
    // the scene and in the result, and the checks below can use it.
    EXPECT_EQ(ErrorText(error), "Failed to attach pose controller. The referenced actor must be articulated.");
    ASSERT_EQ(result.actors.size(), 1u);
    EXPECT_STREQ(result.actors[0]->GetName(), "p/robot");
    // A second Error, since the first already holds the expected refusal and would mix with what
    // this query reports.
    Error ok;
    const Span<const ActorHandle> softs = result.actors[0]->GetNestedSoftActors(ok);
    ASSERT_EQ(softs.size(), 1u);
    EXPECT_EQ(scene->GetActor(softs[0])->GetType(), ActorType::Soft);
}

TEST_F(PrefabInstance, RotationTargetsTurnWithTheInstance) {
    // the body is placed with rotation q(v); its target v, carried by the instance rotation, is the
    // body's world rotation, so the constraint holds; a target left as stored would not
    const float v[3] = {0.2f, -0.4f, 0.5f};
    // The target is a rotation vector: its direction is the axis and its length the angle, here
    // sqrt(0.45), about 0.67 radians. It must not be zero, as the next line divides by it.
    const float angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const Quaternion q = AxisAngle(angle, v[0] / angle, v[1] / angle, v[2] / angle);
    // Orientation and target are written with six decimals each, so they agree only to that
    // precision; the tolerance of 2e-6 at the end of the loop allows for it.
    folder.Write("turn.json", R"({"actors": {"rigid": [{"name": "box", "shape": "box.obj", "rotation": )" + Json(q) +
                                  R"(}]}, "constraints": {"rigidPivotRotation": [{"actor": "box", "targetRotation": [)" +
                                  std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
                                  "]}]}}");
    // No turn, a half turn about x, and a general angle about the unit axis (0, 0.6, 0.8).
    for (const Quaternion& instance : {Quaternion{}, AxisAngle(float(M_PI), 1, 0, 0), AxisAngle(2.5f, 0, 0.6f, 0.8f)}) {
        // No prefix is set, and each pass adds one more actor called box to the same scene. Names
        // in a constraint are looked up within the instance being made, so the earlier boxes do
        // not make them ambiguous.
        PrefabParams turned;
        turned.rotation = instance;
        Error error;
        const AddToSceneResult result = AddToScene(folder.Path("turn.json"), folder.Dir(), scene, turned, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const DynamicArray<float> c = result.constraints[0]->Evaluate();
        for (float value : c) EXPECT_NEAR(value, 0, 2e-6f) << instance.x << " " << instance.w;
    }
}

TEST_F(PrefabInstance, RefusedParametersCreateNothing) {
    Error loadError;
    // Loaded once, for the rows that use the in-memory overload; the others read the file through
    // its path.
    const ScenePrefab loaded = LoadFromFile(folder.Path("scene.json"), folder.Dir(), owner.context, loadError);
    ASSERT_TRUE(loadError.IsOK()) << loadError.message;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const char* kOverload =
        "This AddToScene overload is only supported for PrefabParams::scale = 1. To instantiate with a different "
        "scale, use the prefabPath-based AddToScene overload or a nested PrefabReference::scale.";
    // the fixed text, then the scale given: a positive 1e-7 is refused by the bound, not its sign
    const auto scale = [](const char* given) {
        return std::string("PrefabParams::scale must be strictly positive and finite. Negative or zero scale is not "
                           "supported. The scale given is ") +
               given + "; it must be finite and above 1e-06.";
    };
    const char* kPlacement =
        "PrefabParams rotation quaternion must be finite and non-zero, and translation must be finite.";
    const struct {
        // Selects the overload: true goes through the file path, false through the prefab already
        // loaded. The scale message depends on it, because the in-memory overload turns down any
        // scale noticeably different from 1, NaN included, with its own text.
        bool byPath;
        // The bound itself is refused: the row with 1e-6 expects the same text as the smaller
        // 1e-7.
        float scale;
        Quaternion rotation;
        NdArray<float, 3> translation;
        std::string message;
    } rows[] = {
        {false, 1.00001f, {}, {}, kOverload},
        {false, nan, {}, {}, kOverload},
        {true, 0, {}, {}, scale("0")},
        {true, -1, {}, {}, scale("-1")},
        {true, 1e-7f, {}, {}, scale("1e-07")},
        {true, 1e-6f, {}, {}, scale("1e-06")},
        {true, inf, {}, {}, scale("inf")},
        {false, 1, {0, 0, 0, 0}, {}, kPlacement},
        {true, 1, {nan, 0, 0, 1}, {}, kPlacement},
        {false, 1, {}, {0, inf, 0}, kPlacement},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        PrefabParams refused;
        refused.scale = row.scale;
        refused.rotation = row.rotation;
        refused.translation = row.translation;
        // Counted anew for each row, right before the call, so the comparison below concerns this
        // call alone.
        const int shapes = owner.context->GetNumShapes();
        Error error;
        const AddToSceneResult result = row.byPath
                                            ? AddToScene(folder.Path("scene.json"), folder.Dir(), scene, refused, error)
                                            : AddToScene(loaded, scene, refused, error);
        EXPECT_EQ(ErrorText(error), row.message);
        EXPECT_TRUE(result.actors.empty() && result.constraints.empty());
        EXPECT_EQ(scene->GetNumActors(), 0);
        EXPECT_EQ(scene->GetNumConstraints(), 0);
        // This is the scene's gravity before any prefab is added. The file asks for (0, 0, -1), so
        // finding it unchanged shows that the scene settings were not applied either.
        EXPECT_EQ(scene->GetGravity(), (NdArray<float, 3>{0, -9.8f, 0}));
        // Picks the path rows refused for their scale. That check comes before the file is read,
        // so not even a shape may have been added to the context.
        if (row.byPath && row.scale != 1) {
            EXPECT_EQ(owner.context->GetNumShapes(), shapes);  // nothing loaded
        }
    }
    // a scale within 1e-6 of 1 is taken as exactly 1; a rotation of any length as its direction
    PrefabParams nearOne;
    // Floats near 1 are about 1.2e-7 apart, so this stays a value above 1, by roughly 5e-7. The
    // first row of the table, 1.00001, is outside the tolerance and is refused.
    nearOne.scale = 1.0000005f;
    // Length 2 along w, which normalizes to no rotation at all. A zero quaternion has no direction
    // and is refused above.
    nearOne.rotation = {0, 0, 0, 2};
    Error error;
    AddToScene(loaded, scene, nearOne, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(scene->GetNumActors(), 2);
    // an error set before: nothing
    Error before;
    before.SetFirstError("earlier", __FILE__, __LINE__);
    // The call returns an empty result without touching the scene, so the two actors of the
    // previous instance remain the only ones.
    EXPECT_TRUE(AddToScene(loaded, scene, PrefabParams(), before).actors.empty());
    EXPECT_EQ(scene->GetNumActors(), 2);
}

// Records refused while the instantiation runs: the message, and what was created before stays.
TEST_F(PrefabInstance, RefusedRecordsStopTheInstantiation) {
    // Most rows carry these two boxes so that the counts reveal how far the work got. Nested
    // prefabs come before a level's own actors, rigid actors before soft and skinned ones, and
    // constraints, controllers and actor contact entries after the actors. Scene settings come
    // first: a bad solver value leaves no actor behind.
    const std::string two = R"("rigid": [{"name": "a", "shape": "box.obj"}, {"name": "b", "shape": "box.obj"}])";
    // For rows whose JSON alone brings about the refusal.
    const auto keep = [](ScenePrefab&) {};
    const struct {
        std::string json;
        std::function<void(ScenePrefab&)> change;  // after the load: values the shape stage would refuse
        const char* message;
        int actors;       // left in the scene
        int constraints;  // left in the scene
    } rows[] = {
        {R"({"prefabs": [{"path": "table.json"}]})", [](ScenePrefab& p) { p.prefabs[0].scale = 0; },
         "PrefabReference::scale must be strictly positive and finite. Negative or zero scale is not supported. The "
         "scale given is 0; it must be finite and above 1e-06.",
         0, 0},
        {R"({"prefabs": [{"path": "table.json", "rotation": [0, 0, 0, 0]}]})", keep,
         "PrefabReference rotation quaternion must be finite and non-zero, and translation must be finite.", 0, 0},
        // the nested level's composed scale 0.001 x 0.0009 is refused there
        {R"({"prefabs": [{"path": "table.json", "scale": 0.001}, {"path": "small.json", "scale": 0.001}],
            "actors": {)" + two + "}}", keep,
         "PrefabParams::scale must be strictly positive and finite. Negative or zero scale is not supported. The "
         "scale given is 9.0000003e-07; it must be finite and above 1e-06.",
         1, 0},
        {R"({"prefabs": [{"path": "table.json"}, {"path": "table.json"}],
            "constraints": {"rigidPivotPosition": [{"actor": "top"}]}})", keep,
         "Ambiguous prefab actor name referenced by a constraint, pose controller, or contact filter.", 2, 0},
        {R"({"actors": {)" + two + R"(}, "constraints": {"rigidPivotPosition": [{"actor": "a"}, {"actor": "c"}]}})",
         keep, "Failed to find actor referenced by constraint.", 2, 1},
        {R"({"actors": {)" + two + R"(, "soft": [{"shape": "tet.json"}]}})",
         [](ScenePrefab& p) { p.actors.soft[0].scale = {1, 2, 0}; },
         "SoftActorPrefab::scale must be strictly positive and finite. Negative or zero scale is not supported. The "
         "scale given is (1, 2, 0); each component must be finite and above 1e-06.",
         2, 0},
        {R"({"actors": {)" + two + R"(, "soft": [{"shape": "tet.json"}]}})",
         [](ScenePrefab& p) {
             // Two values are needed for this row: the flow file and a scale that is valid by
             // itself. (1, 1, 1.1) passes the test for positive, finite components, so it is the
             // rule about flow files that answers.
             p.actors.soft[0].flowFile = DynamicString("flow.bin");
             p.actors.soft[0].scale = {1, 1, 1.1f};
         },
         "SoftActorPrefab::scale must be (1, 1, 1) when SoftActorPrefab::flowFile is set.", 2, 0},
        {R"({"actors": {)" + two + R"(, "softSkinned": [{"softParams": [{"shape": "tet.json"}]}]}})",
         [](ScenePrefab& p) { p.actors.softSkinned[0].softParams[0].scale = {2, 2, 2.5f}; },
         "SoftSkinnedActorPrefab::softParams[].scale must be uniform.", 2, 0},
        {R"({"actors": {)" + two + R"(, "softSkinned": [{"softParams": [{"shape": "tet.json"}]}]}})",
         [](ScenePrefab& p) { p.actors.softSkinned[0].softParams[0].scale = {0, 0, 0}; },
         "SoftSkinnedActorPrefab::softParams[].scale must be strictly positive and finite. Negative or zero scale is "
         "not supported. The scale given is (0, 0, 0); each component must be finite and above 1e-06.",
         2, 0},
        {R"({"actors": {)" + two + "}}", [](ScenePrefab& p) { p.actors.rigid[1].scale = {1, 1e-7f, 1}; },
         "RigidActorPrefab::scale must be non-zero and finite on all 3 axes. The scale given is (1, 1e-07, 1); each "
         "component must be finite and above 1e-06 in magnitude.",
         1, 0},
        // refused by the scene's creation: the records before it stay, its own entity goes
        {R"({"actors": {)" + two + "}}", [](ScenePrefab& p) { p.actors.rigid[1].mass = -1.0f; },
         "Unable to create dynamic rigid actor. Mass must be positive and finite.", 1, 0},
        {R"({"actors": {)" + two + "}}",
         [](ScenePrefab& p) { p.actors.rigid[0].colliderType = ColliderType::PointCloud; },
         "ColliderType::PointCloud is not supported for rigid actors", 0, 0},
        {R"({"actors": {"articulated": [{"scale": -2}]}})", keep,
         "ArticulatedActorPrefab::scale must be strictly positive and finite. Negative or zero scale is not supported. "
         "The scale given is -2; it must be finite and above 1e-06.",
         0, 0},
        {R"({"actors": {"articulated": [{"links": [{"shape": "box.obj"}]}]}})",
         [](ScenePrefab& p) { p.actors.articulated[0].links[0].shapeScale = {1, 0, 1}; },
         "ArticulatedLinkPrefab::shapeScale must be non-zero and finite on all 3 axes. The scale given is (1, 0, 1); "
         "each component must be finite and above 1e-06 in magnitude.",
         0, 0},
        {R"({"controllers": [{}]})", keep, "Pose controller must specify the name of an articulated actor to control.",
         0, 0},
        {R"({"actors": {)" + two + R"(}, "controllers": [{"articulatedActor": "z"}]})", keep,
         "Failed to find articulated actor referenced by pose controller.", 2, 0},
        {R"({"actors": {)" + two + R"(}, "controllers": [{"articulatedActor": "a"}]})", keep,
         "Failed to attach pose controller. The referenced actor must be articulated.", 2, 0},
        {R"({"contactFilter": {"layerContactAsymmetric": [{"layers": ["x", "y"]}],
            "layerContactSymmetric": [{"layers": ["x", "y", "z"]}], "actorContactSymmetric": [{"actors": []}]}})",
         keep, "LayerContactEntry must have exactly 2 layers.", 0, 0},
        {R"({"contactFilter": {"layerContactSymmetric": [{"layers": ["x", ""]}]}})", keep,
         "Layer names cannot be empty", 0, 0},
        {R"({"actors": {)" + two + R"(}, "contactFilter": {"actorContactAsymmetric": [{"actors": ["a"]}]}})", keep,
         "ActorContactEntry must have exactly 2 actors.", 2, 0},
        {R"({"actors": {)" + two + R"(}, "contactFilter": {"actorContactAsymmetric": [{"actors": ["c", "d"]}]}})",
         keep, "Failed to find actor referenced by contact filter.", 2, 0},
        {R"({"scene": {"solver": {"nonLinearSolver": {"maxIter": 0}}}, "actors": {)" + two + "}}", keep,
         "At least 1 non-linear solver iteration (NonLinearSolverParams::maxIter) is required.", 0, 0},
    };
    // Needed by the row that nests two small scales. It is written once, while refused.json is
    // overwritten for each row.
    folder.Write("small.json", R"({"prefabs": [{"path": "table.json", "scale": 0.0009}]})");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        // A scene per row makes the expected counts absolute, with no leftovers from the row
        // before.
        Scene* fresh = owner.context->CreateScene("refusals");
        folder.Write("refused.json", row.json);
        Error error;
        ScenePrefab loaded = LoadFromFile(folder.Path("refused.json"), folder.Dir(), owner.context, error);
        // The load has to succeed, so that the message compared below comes from the instantiation
        // and not from reading the file.
        ASSERT_TRUE(error.IsOK()) << error.message;
        row.change(loaded);
        const AddToSceneResult result = AddToScene(loaded, fresh, PrefabParams(), error);
        EXPECT_EQ(ErrorText(error), row.message);
        EXPECT_EQ(fresh->GetNumActors(), row.actors);
        // What stays in the scene is also listed in the result, so a caller can still reach the
        // actors made before the refusal.
        EXPECT_EQ(int(result.actors.size()), row.actors);
        EXPECT_EQ(fresh->GetNumConstraints(), row.constraints);
        EXPECT_EQ(int(result.constraints.size()), row.constraints);
        owner.context->DestroyScene(fresh);
    }
    // a reference back to the description being instantiated, in memory
    ScenePrefab looped;
    // Built by hand: looped refers to an inner prefab, and that prefab refers to itself. The
    // loadedPrefab pointers are set directly, with no file behind them.
    looped.prefabs.emplace_back();
    looped.prefabs[0].loadedPrefab = std::make_shared<ScenePrefab>();
    looped.prefabs[0].loadedPrefab->prefabs.emplace_back();
    looped.prefabs[0].loadedPrefab->prefabs[0].loadedPrefab = looped.prefabs[0].loadedPrefab;
    Error error;
    AddToScene(looped, scene, PrefabParams(), error);
    EXPECT_EQ(ErrorText(error), "A prefab references itself, directly or indirectly.");
    // The inner prefab holds a shared_ptr to itself and would never be freed. Clearing its list
    // breaks the cycle; the outer reference keeps it alive while that happens.
    looped.prefabs[0].loadedPrefab->prefabs.clear();
}

TEST_F(PrefabInstance, SavedDescriptionInstantiatesToTheSameState) {
    Error error;
    const ScenePrefab loaded = LoadFromFile(folder.Path("scene.json"), folder.Dir(), owner.context, error);
    SaveToJsonFile(loaded, folder.Path("saved/scene.json"), error);
    // The saved scene still refers to table.json by a relative path, so a copy must stand beside
    // it. From that folder the box lies one level up, hence the changed shape path; the other
    // values repeat those of SetUp.
    folder.Write("saved/table.json", R"({"actors": {"rigid": [{"name": "top", "shape": "../box.obj", "scale": [2, 2, 2],
            "mass": 2, "centerOfMass": [0.1, 0, 0], "momentOfInertia": [2, 0.1, 0.2, 3, 0.3, 4],
            "rotation": )" + Json(tableRotation) + R"(, "translation": [1, 0, 0]}]}})");
    PrefabParams unit = params;
    // The in-memory overload requires a scale of 1. The second scene gets the same params, or the
    // two states could not be compared.
    unit.scale = 1;
    AddToScene(loaded, scene, unit, error);
    Scene* other = owner.context->CreateScene("saved");
    AddToScene(folder.Path("saved/scene.json"), folder.Path("saved"), other, unit, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    DynamicArray<uint8_t> first, second;
    scene->CaptureStateToBytes(first, error);
    other->CaptureStateToBytes(second, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The bytes must match exactly, without a tolerance, so the numbers in the saved file have to
    // read back as the same floats and both scenes must create their objects in the same order.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), std::vector<uint8_t>(second.begin(), second.end()));
}

// A contact entry with includeNestedActors switches the links of an articulated actor it names
// as well (both directions for a symmetric entry); without it only the actor's own pair.
TEST_F(PrefabInstance, ContactEntriesWithNestedActorsReachTheLinks) {
    // Both passes share the fixture's scene, so the file name and the prefix change with the flag,
    // and each pass checks only the actors in its own result.
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "with nested actors" : "without");
        const std::string name = nested ? "nested.json" : "alone.json";
        folder.Write(name, std::string(R"({"actors": {
          "rigid": [{"name": "floor", "shape": "box.obj", "isStatic": true}],
          "articulated": [{"name": "arm", "translation": [0, 2, 0],
            "links": [{"name": "base", "shape": "box.obj"},
                      {"name": "tip", "parentLink": 0, "shape": "box.obj",
                       "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 1, 0]}}],
            "joints": [{"type": "Free"}, {"type": "Revolute", "axis": [0, 0, 1]}]}]},
          "contactFilter": {"actorContactSymmetric": [{"actors": ["arm", "floor"], "enable": false,
                                                       "includeNestedActors": )") +
                                   (nested ? "true" : "false") + "}]}}");
        // Hides the fixture's member of the same name, so its scale, turn and offset do not apply
        // here.
        PrefabParams params;
        params.namePrefix = DynamicString(nested ? "n" : "a");
        Error error;
        const AddToSceneResult result = AddToScene(folder.Path(name), folder.Dir(), scene, params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const DynamicArray<Actor*> arms = result.Filter(ActorType::Articulated);
        const DynamicArray<Actor*> rigid = result.Filter(ActorType::Rigid);
        ASSERT_EQ(arms.size(), 1u);
        ASSERT_EQ(rigid.size(), 1u);
        const ActorHandle arm = arms[0]->GetHandle(), floor = rigid[0]->GetHandle();
        const SceneImpl& impl = *static_cast<SceneImpl*>(scene);
        EXPECT_FALSE(impl.IsActorContactEnabled(arm, floor, error));
        EXPECT_FALSE(impl.IsActorContactEnabled(floor, arm, error));
        const Span<const ActorHandle> links = arms[0]->GetNestedLinkActors(error);
        ASSERT_EQ(links.size(), 2u);
        for (const ActorHandle link : links) {
            // The expectation flips with the flag: with nested actors the contact of both links
            // with the floor is off, without them it stays on. The arm's own pair with the floor
            // is off in either pass.
            EXPECT_EQ(impl.IsActorContactEnabled(link, floor, error), !nested);
            EXPECT_EQ(impl.IsActorContactEnabled(floor, link, error), !nested);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
}

}  // namespace tavik_prefab_instance_test

namespace tavik_prefab_instance_test {

// Files d0 .. d<levels> where each names the next twice and the last holds one rigid box.
void WriteDoublingChain(const PrefabFolder& folder, int levels) {
    // For 3 levels this writes d0, d1 and d2 with two references each; the file after the loop,
    // d3, holds the box. The number of files grows by one per level while the number of boxes
    // doubles.
    for (int i = 0; i < levels; ++i) {
        const std::string next = R"({"path": "d)" + std::to_string(i + 1) + R"(.json"})";
        folder.Write("d" + std::to_string(i) + ".json", R"({"prefabs": [)" + next + "," + next + "]}");
    }
    folder.Write("d" + std::to_string(levels) + ".json", R"({"actors": {"rigid": [{"shape": "box.obj"}]}})");
}

TEST_F(PrefabInstance, DoublingChainsAreRefusedAtTheBoundBeforeAnythingIsMade) {
    // a chain of n levels makes 2^n boxes and 2 + 4 + ... + 2^n instances: 3 * 2^n - 2 objects
    const struct {
        int levels;
        // For 3 levels: 8 boxes and 2 + 4 + 8 = 14 instances, 22 in all. Nineteen levels would
        // come to 1572862, but the count stops one above the bound, which is enough to refuse and
        // keeps it from growing further.
        int64_t objects;
    } rows[] = {{3, 22}, {18, 786430}, {19, kMaxInstantiatedObjects + 1}};
    for (const auto& row : rows) {
        PrefabFolder chain;
        WriteDoublingChain(chain, row.levels);
        Error error;
        const ScenePrefab loaded = LoadFromFile(chain.Path("d0.json"), chain.Dir(), owner.context, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(prefab::detail::CountInstantiatedObjects(loaded), row.objects) << row.levels;
    }
    // the three-level chain is made whole; the nineteen-level one not at all
    WriteDoublingChain(folder, 3);
    Error error;
    AddToSceneResult made = AddToScene(folder.Path("d0.json"), folder.Dir(), scene, PrefabParams(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(made.actors.size(), 8u);
    Scene* other = owner.context->CreateScene("chain");
    // Written over the three-level chain in the same folder: d3.json, which held the box, now
    // refers to d4. The earlier instance is already made, and a second scene keeps its eight
    // actors out of the count.
    WriteDoublingChain(folder, 19);
    const AddToSceneResult refused = AddToScene(folder.Path("d0.json"), folder.Dir(), other, PrefabParams(), error);
    EXPECT_EQ(ErrorText(error),
              "Prefab instantiates more than 1048576 actors, links, constraints, pose controllers and nested instances "
              "in all; nothing was created.");
    EXPECT_TRUE(refused.actors.empty());
    EXPECT_EQ(other->GetNumActors(), 0);
}

}  // namespace tavik_prefab_instance_test

namespace tavik_prefab_instance_test {

// The limits of an x hinge given to a z hinge: refused with the joint's name, nothing made.
TEST_F(PrefabInstance, LimitsOffTheJointAxisAreRefused) {
    folder.Write("hinge.json", R"({"actors": {"articulated": [{"name": "door",
        "links": [{"name": "frame", "shape": "box.obj"}, {"name": "leaf", "parentLink": 0, "shape": "box.obj"}],
        "joints": [{"type": "Hard"}, {"name": "hinge", "type": "Revolute", "axis": [0, 0, 1],
                    "minLimit": [-0.5, 0, 0], "maxLimit": [0.5, 0, 0]}]}]}})");
    Error error;
    const AddToSceneResult result = AddToScene(folder.Path("hinge.json"), folder.Dir(), scene, PrefabParams(), error);
    // Both limits lie along x, and the message reports minLimit. By the rule it states, half a
    // radian each way about this axis is written as (0, 0, -0.5) and (0, 0, 0.5).
    EXPECT_EQ(ErrorText(error),
              "Joint \"hinge\" has minLimit (-0.5, 0, 0) off its axis (0, 0, 1): a prismatic or revolute joint moves "
              "along or about its axis only, so its limits are the distance or angle along that axis times the axis.");
    EXPECT_TRUE(result.actors.empty());
    EXPECT_EQ(scene->GetNumActors(), 0);
}

}  // namespace tavik_prefab_instance_test

namespace tavik_prefab_instance_test {

// What a refusal for want of room leaves: the limit's message, and the scene's actors, constraints
// and live entities as they were.
class SceneRoom : public PrefabInstance {
protected:
    struct Counts {
        int32_t actors;
        int32_t constraints;
        size_t entities;
        // Compares the three counts member by member, which is what EXPECT_EQ on two Counts relies
        // on.
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    // The registry's live count also covers entities that are not actors or constraints, so
    // something half made and left behind shows up even when the other two numbers agree.
    Counts Now() const {
        return {scene->GetNumActors(), scene->GetNumConstraints(), Impl().GetRegistry().alive()};
    }
    SceneImpl& Impl() const { return *static_cast<SceneImpl*>(scene); }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message carries numbers that differ between cases. The counts in before must
    // be taken ahead of the refused call.
    void ExpectRefused(const Error& error, const Counts& before) const {
        EXPECT_EQ(ErrorText(error).rfind(kNoRoomMessage, 0), 0u) << ErrorText(error);
        EXPECT_EQ(Now(), before);
    }
};

// A scene filled to its limit with dynamic boxes refuses one more, a batch of two, a soft body, a
// joint between two of its boxes and a prefab instance, each with the limit's message and nothing
// made; it steps on, the islands and compounds the step makes fitting in what it kept.
TEST_F(SceneRoom, AFullSceneRefusesEveryCreationAndStepsOn) {
    constexpr size_t kLimit = 64;
    // Set while the scene is still empty. The limit counts entities, of which a dynamic box takes
    // more than one, so far fewer than 64 boxes fit.
    Impl().GetRegistry().set_entity_limit(kLimit);
    Error error;
    const ShapeHandle box = tavik::test::CubeMesh(*owner.context, 0.5f, error);
    const ShapeHandle tet = owner.context->LoadShapeFromFile(folder.Path("tet.json"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    RigidActorParams rigid;
    rigid.shape = box;
    std::vector<Actor*> boxes;
    // the scene's own entity and the island that may merge all take two; each box two more
    for (int i = 0; i < 40 && error.IsOK(); ++i) {
        rigid.worldFromLocal.translation = {float(i), 0, 0};
        if (Actor* actor = scene->CreateRigidActor(rigid, error)) boxes.push_back(actor);
    }
    // 62 entities at two each make 31 boxes. The loop may run 40 times, so it ends by the refusal
    // of the 32nd box, which is the error examined next.
    ASSERT_EQ(boxes.size(), (kLimit - 2) / 2);
    EXPECT_EQ(ErrorText(error),
              std::string(kNoRoomMessage) + ": it needs 2 entities, and 0 of the scene's 64 are left; nothing was created.");
    const Counts full = Now();

    // Cleared before each attempt; otherwise the refusal of the previous one would still be set
    // and could pass for a new one.
    error = Error();
    std::vector<Actor*> created;
    const RigidActorParams batch[2] = {rigid, rigid};
    Impl().CreateRigidActors(Span<const RigidActorParams>(batch, 2), created, error);
    EXPECT_TRUE(created.empty());
    ExpectRefused(error, full);

    error = Error();
    SoftActorParams soft;
    soft.shape = tet;
    EXPECT_EQ(scene->CreateSoftActor(soft, error), nullptr);
    ExpectRefused(error, full);

    error = Error();
    RigidSphericalJointConstraintParams joint;
    // The first two boxes are used because the ones destroyed further down are taken from the
    // back, so both handles stay valid when the joint is tried again.
    joint.actorA = boxes[0]->GetHandle();
    joint.actorB = boxes[1]->GetHandle();
    EXPECT_EQ(scene->CreateRigidSphericalJointConstraint(joint, error), nullptr);
    ExpectRefused(error, full);

    error = Error();
    // A static box takes a single entity, less than any other kind in the table of the next test,
    // and even that no longer fits.
    folder.Write("ground.json", R"({"actors": {"rigid": [{"shape": "box.obj", "isStatic": true}]}})");
    const AddToSceneResult instance = AddToScene(folder.Path("ground.json"), folder.Dir(), scene, PrefabParams(), error);
    EXPECT_TRUE(instance.actors.empty());
    ExpectRefused(error, full);

    // the room one box gives back is too little for a joint; that of two holds one
    scene->DestroyActor(boxes.back()->GetHandle());
    // The pointer refers to an actor that has just been destroyed, so it leaves the list at once.
    boxes.pop_back();
    error = Error();
    // A joint takes 3 entities. One destroyed dynamic box frees 2, which is not enough; the second
    // brings the room to 4, and the same joint is then made.
    EXPECT_EQ(scene->CreateRigidSphericalJointConstraint(joint, error), nullptr);
    EXPECT_EQ(ErrorText(error).rfind(kNoRoomMessage, 0), 0u);
    scene->DestroyActor(boxes.back()->GetHandle());
    boxes.pop_back();
    error = Error();
    ASSERT_NE(scene->CreateRigidSphericalJointConstraint(joint, error), nullptr) << error.message;
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    EXPECT_EQ(scene->GetNumActors(), int32_t(boxes.size()));
    // EntitiesHeld is the figure measured against the limit. Stepping must not push it past 64,
    // although the scene is nearly full and the boxes may be regrouped.
    EXPECT_LE(Impl().EntitiesHeld(), int64_t(kLimit));
}

// The room a description is counted to take is room enough: with exactly that much left it is
// made whole (no creation inside it runs out), with one entity less it is refused, nothing made.
TEST_F(SceneRoom, EachKindIsMadeInTheRoomItIsCountedToTake) {
    // Shared by the last two rows, so their difference is the cost of the controller alone.
    const std::string arm = R"({"name": "arm", "links": [{"name": "base", "shape": "box.obj"},
        {"name": "tip", "parentLink": 0, "shape": "box.obj",
         "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 1, 0]}}],
        "joints": [{"type": "Free"}, {"type": "Revolute", "axis": [0, 0, 1]}]})";
    const struct {
        const char* name;
        std::string json;
        // Written as a sum of parts in the table. Joined boxes cost 2 for each dynamic box and 3
        // for the joint, 7 in all; the articulated actor comes to 12, and to 30 with its
        // controller.
        int64_t entities;
    } rows[] = {
        {"static box", R"({"actors": {"rigid": [{"shape": "box.obj", "isStatic": true}]}})", 1},
        {"dynamic box", R"({"actors": {"rigid": [{"shape": "box.obj"}]}})", 2},
        {"soft body", R"({"actors": {"soft": [{"shape": "tet.json"}]}})", 2},
        {"joined boxes", R"({"actors": {"rigid": [{"name": "a", "shape": "box.obj"}, {"name": "b", "shape": "box.obj",
            "translation": [2, 0, 0]}]}, "constraints": {"rigidSphericalJoint": [{"actorA": "a", "actorB": "b"}]}})",
         2 + 2 + 3},
        {"articulated actor", R"({"actors": {"articulated": [)" + arm + "]}}", 2 * 3 + 3 * 2},
        {"with a pose controller", R"({"actors": {"articulated": [)" + arm + R"(]},
            "controllers": [{"articulatedActor": "arm"}]})", 2 * 3 + 3 * 2 + 3 * 3 * 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        folder.Write("kind.json", row.json);
        Error error;
        const ScenePrefab loaded = LoadFromFile(folder.Path("kind.json"), folder.Dir(), owner.context, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(prefab::detail::CountInstantiatedEntities(loaded), row.entities);
        // First one entity too few, then exactly enough, each in a new scene but from the same
        // loaded description.
        for (const int64_t shortBy : {1, 0}) {
            Scene* fresh = owner.context->CreateScene("room");
            SceneImpl& impl = *static_cast<SceneImpl*>(fresh);
            // The limit is relative to what an empty scene already holds. With 2 held, a dynamic
            // box is tried at a limit of 3, where it is refused, and then of 4, where it fits.
            impl.GetRegistry().set_entity_limit(size_t(impl.EntitiesHeld() + row.entities - shortBy));
            const AddToSceneResult made = AddToScene(loaded, fresh, PrefabParams(), error);
            EXPECT_EQ(error.IsOK(), shortBy == 0) << ErrorText(error);
            EXPECT_EQ(made.actors.empty(), shortBy == 1);
            if (shortBy == 1) EXPECT_EQ(fresh->GetNumActors(), 0);
            // Stepped in both cases: after a refusal, to show that the scene still works, and
            // after a full fit, to show that a step needs no room beyond what was counted.
            fresh->Step(0.01);
            EXPECT_LE(impl.EntitiesHeld(), int64_t(impl.GetRegistry().entity_limit()));
            owner.context->DestroyScene(fresh);
            // The refusal with one entity too few is expected, but left in place it would make the
            // next AddToScene do nothing.
            error = Error();
        }
    }
}

// Files a0 .. a<levels> where each names the next `copies` times and the last holds `boxes` boxes.
void WriteFanOut(const PrefabFolder& folder, int levels, int copies, int boxes, bool isStatic) {
    // The boxes multiply by the number of copies at each level, so the last file's boxes appear
    // copies^levels times.
    for (int i = 0; i < levels; ++i) {
        std::string list;
        for (int c = 0; c < copies; ++c)
            list += std::string(c ? "," : "") + R"({"path": "a)" + std::to_string(i + 1) + R"(.json"})";
        folder.Write("a" + std::to_string(i) + ".json", R"({"prefabs": [)" + list + "]}");
    }
    // A unit step along x gives each box of the file its own position. Static boxes cost one
    // entity and dynamic ones two, which is why the callers choose.
    std::string list;
    for (int b = 0; b < boxes; ++b)
        list += std::string(b ? "," : "") + R"({"shape": "box.obj", "isStatic": )" + (isStatic ? "true" : "false") +
                R"(, "translation": [)" + std::to_string(b) + ", 0, 0]}";
    folder.Write("a" + std::to_string(levels) + ".json", R"({"actors": {"rigid": [)" + list + "]}}");
}

// A description that fits three times is refused on the fourth, with nothing of it made.
TEST_F(SceneRoom, ADescriptionAddedUntilItNoLongerFitsIsRefusedWhole) {
    // two levels of two references over four static boxes: 16 boxes, an entity each
    WriteFanOut(folder, 2, 2, 4, true);
    // 2 for the empty scene, 48 for three instances and 15 more, one short of the 16 a fourth
    // needs: 65 in all.
    Impl().GetRegistry().set_entity_limit(2 + 3 * 16 + 15);
    Error error;
    const ScenePrefab loaded = LoadFromFile(folder.Path("a0.json"), folder.Dir(), owner.context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // 2 x 2 x 4 boxes. The six nested instances add nothing, as a reference takes no entity of its
    // own, though it does count as an object.
    EXPECT_EQ(prefab::detail::CountInstantiatedEntities(loaded), 16);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(AddToScene(loaded, scene, PrefabParams(), error).actors.size(), 16u);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    const Counts before = Now();
    // The error is still clear from the third instance, so the refusal comes from the lack of
    // room. None of the 15 entities left may be used for a part of the description.
    const AddToSceneResult fourth = AddToScene(loaded, scene, PrefabParams(), error);
    EXPECT_TRUE(fourth.actors.empty());
    EXPECT_EQ(ErrorText(error), std::string(kNoRoomMessage) +
                                    ": it needs 16 entities, and 15 of the scene's 65 are left; nothing was created.");
    EXPECT_EQ(Now(), before);
    scene->Step(0.01);
}

// Three levels of twenty references over 66 dynamic boxes: 528,000 boxes and 8,420 instances,
// within the bound on objects, ask for 1,056,000 entities (each box with its island), more than a
// scene holds: refused before anything is made, at the production limit.
TEST_F(SceneRoom, ASmallFileThatAsksForMoreThanASceneHoldsIsRefusedBeforeAnythingIsMade) {
    WriteFanOut(folder, 3, 20, 66, false);
    Error error;
    const ScenePrefab loaded = LoadFromFile(folder.Path("a0.json"), folder.Dir(), owner.context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // 20^3 = 8000 copies of 66 boxes, and 20 + 400 + 8000 instances. The sum, 536420, is below the
    // bound of 1048576 on objects, so that check lets the description through and the one on
    // entities has to stop it.
    EXPECT_EQ(prefab::detail::CountInstantiatedObjects(loaded), 528000 + 8420);
    EXPECT_EQ(prefab::detail::CountInstantiatedEntities(loaded), 2 * 528000);
    // Confirms that this scene runs with the default limit and not one set by a test. The figures
    // in the message below, 1048573 left of 1048575, depend on it and on the 2 entities an empty
    // scene holds.
    ASSERT_EQ(Impl().GetRegistry().entity_limit(), size_t(kMaxSceneEntities));
    const Counts before = Now();
    const AddToSceneResult refused = AddToScene(folder.Path("a0.json"), folder.Dir(), scene, PrefabParams(), error);
    EXPECT_TRUE(refused.actors.empty());
    EXPECT_EQ(ErrorText(error), std::string(kNoRoomMessage) +
                                    ": it needs 1056000 entities, and 1048573 of the scene's 1048575 are left; "
                                    "nothing was created.");
    EXPECT_EQ(Now(), before);
}

}  // namespace tavik_prefab_instance_test
