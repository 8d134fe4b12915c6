/*
 * Checks what creating a soft actor leaves behind: the components on its entity, the warnings
 * logged, or, when creation is refused, an error and nothing else. The fixture registers a shape
 * in the context and hands back parameters that each test alters before calling the public or the
 * experimental creator. Tests then turn the actor's handle into its entity and read the components
 * straight from the scene's registry. None of them steps the scene, so the values seen are those
 * set at creation.
 */
#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_material.h"
#include "support/log_capture.h"
#include <scene/tavik_rom_actor_gate.h>

#include <world/tavik_discretization_components.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_deformable_async_response.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <tavik/actor.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace soft_init_test {

// warning lines that contain `text`
int CountWarnings(const test::LogCapture& log, const std::string& text) {
    // Adds one for a line that contains the text, however often the text occurs in that line.
    int n = 0;
    for (const std::string& line : log.Texts(LogChannel::Warning)) n += line.find(text) != std::string::npos;
    return n;
}

// Gives the tests parameters with a registered shape, and access to the registry behind an actor.
// Params sets nothing but the shape, so the other fields keep their defaults until a test changes
// them.
class SoftCreationTest : public test::SceneFixture {
protected:
    SoftActorParams Params(std::shared_ptr<const Shape> shape) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), std::move(shape));
        return params;
    }
    // The handle's value is narrowed to 32 bits to give the entity, so the actor must not be null.
    entt::entity Entity(const Actor* actor) const { return entt::entity(uint32_t(actor->GetHandle().value)); }
    entt::registry& Registry() { return scene->GetRegistry(); }
    // entities with an actor record: a half-made soft actor would have one
    int Entities() {
        // Counted by walking the view, which visits just the entities that hold a CActorInfo.
        int n = 0;
        for ([[maybe_unused]] entt::entity e : Registry().view<CActorInfo>()) ++n;
        return n;
    }
};

// One refused creation. The name is more than a label: the test compares it, or searches it for a
// prefix or a substring, to decide which parameters to spoil, so renaming a case can change what
// it tests.
struct RefusalCase {
    const char* name;
    const char* message;
};

// Every refusal reports its message as the first error and creates nothing.
TEST_F(SoftCreationTest, RefusalsCreateNothing) {
    // The combined cases fix which refusal is reported when two apply: the ROM message comes
    // before the Zadu Zuru one, and the missing energy term before the negative density.
    const RefusalCase cases[] = {
        {"null scene", "Invalid scene"},
        {"sphere shape", "Cannot create actor. Requires a TetrahedralMeshShape."},
        {"no shape", "Cannot create actor. Requires a TetrahedralMeshShape."},
        {"rom", "ROM actor creation is not supported in this build. To enable, define TAVIK_ENABLE_ROM_ACTORS=1"},
        {"zadu zuru",
         "Zadu Zuru actor creation is not supported in this build. To enable, define TAVIK_ENABLE_DEEP_FLOW_ACTORS=1"},
        {"rom and zadu zuru",
         "ROM actor creation is not supported in this build. To enable, define TAVIK_ENABLE_ROM_ACTORS=1"},
        {"no energy term", "Soft actors must have at least one of inertia, gravity or stress enabled."},
        {"no energy term and a bad material",
         "Soft actors must have at least one of inertia, gravity or stress enabled."},
        {"mesh collider", "Unsupported ColliderType."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A std::string, so that the comparisons below are by content and not by pointer.
        const std::string name = c.name;
        // a build that creates reduced-order actors has its own tests of them
        if (name.find("rom") == 0 && scene::RomActorCreationEnabled()) continue;
        // Starts from parameters with a valid tetrahedral shape, except in the sphere case; the
        // lines below then spoil what the name asks for.
        SoftActorParams params = Params(name == "sphere shape" ? test::MakeSphere() : test::ReferenceTetShape());
        if (name == "no shape") params.shape = ShapeHandle{};
        experimental::ExperimentalSoftActorParams experimental;
        // A prefix test, so it holds for "rom" and for "rom and zadu zuru". The next line looks
        // for its text anywhere in the name, so the combined case gets both settings.
        if (name.find("rom") == 0) experimental.rom = experimental::RomParams{};
        if (name.find("zadu zuru") != std::string::npos) experimental.zaduZuruShape.value = params.shape.value;
        // The prefix also matches "no energy term and a bad material", which the next line gives a
        // negative density as well.
        if (name.find("no energy term") == 0) params.hasGravity = params.hasInertia = params.hasStress = false;
        if (name == "no energy term and a bad material") params.material.density = -1.0f;
        if (name == "mesh collider") experimental.colliderType = ColliderType::Mesh;
        // Both counts are taken per case, just before the call, so the comparison does not depend
        // on what earlier cases did.
        const int before = scene->GetNumActors();
        const int entities = Entities();
        Error error;
        Actor* actor = experimental::CreateSoftActor(name == "null scene" ? nullptr : scene, params, experimental, error);
        EXPECT_EQ(actor, nullptr);
        // Fatal, because the message is read next; it ends the whole loop, not just this case.
        ASSERT_FALSE(error.IsOK());
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(scene->GetNumActors(), before);
        EXPECT_EQ(Entities(), entities);
    }
}

// An error set before the call is kept and nothing is created.
TEST_F(SoftCreationTest, AnEarlierErrorWins) {
    // The parameters are valid by themselves, so the earlier error is the only reason for the
    // refusal.
    Error error;
    error.SetFirstError("earlier", __FILE__, __LINE__);
    EXPECT_EQ(scene->CreateSoftActor(Params(test::ReferenceTetShape()), error), nullptr);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_EQ(scene->GetNumActors(), 0);
}

// The public creator's defaults: no collider, contact parameters, recentering at rest, three
// contact samples per boundary face, and 3N zero state values.
TEST_F(SoftCreationTest, DefaultComponentSet) {
    Error error;
    Actor* actor = scene->CreateSoftActor(Params(test::CubeShape(1)), error);
    ASSERT_NE(actor, nullptr) << error.message;
    EXPECT_EQ(scene->GetNumActors(), 1);
    const entt::entity e = Entity(actor);
    entt::registry& r = Registry();
    EXPECT_EQ(r.get<CColliderInfo>(e).type, ColliderType::None);
    // The extra parentheses keep the commas of the template argument list from splitting the
    // macro's argument.
    EXPECT_TRUE((r.all_of<ContactParams, CActorAsyncContactSemaphore, CDeformablePointAsyncCollisionsResponse,
                          CSkinnedEnergy, TagUseGravity, TagUseInertia, TagUseStress, TagDeformableActor>(e)));
    EXPECT_FALSE(r.all_of<CCollJacs<CollRole::Collider>>(e));
    const RecenteringParams& recentering = r.get<RecenteringParams>(e);
    EXPECT_TRUE(recentering.useRecentering);
    EXPECT_EQ(recentering.rotationEpsilonDeg, 0.0f);
    EXPECT_EQ(recentering.translationEpsilon, 0.0f);
    // At rest the rigid frame has no rotation, hence w = 1, and its translation is the evaluation
    // point itself.
    const CRigidTransformEval& eval = r.get<CRigidTransformEval>(e);
    EXPECT_EQ(eval.value.rotation.w, 1.0f);
    const NdArray<float, 3>& X = r.get<CRigidTransformEvalPoint>(e).position;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eval.value.translation[i], X[i]);
    // 8 nodes, 12 boundary triangles of three samples each
    const CActorDofInfo& dofs = r.get<CActorDofInfo>(e);
    // Three values to a node: 8 x 3 = 24. The samples below are 12 x 3 = 36.
    EXPECT_EQ(dofs.dofsSize, 24);
    EXPECT_EQ(dofs.posesSize, 24);
    EXPECT_EQ(r.get<CContactSamples<TimeStep::Current>>(e).samples.positions.size(), 36u);
}

// A single tetrahedron's four boundary faces each give a row of its four nodes, and with the
// one-point face rule one contact sample each, at the face centroids.
TEST_F(SoftCreationTest, BoundaryRowsOfASingleTetrahedron) {
    // One tetrahedron has four faces, so the one-point rule gives four samples, few enough to
    // check by hand.
    SoftActorParams params = Params(test::ReferenceTetShape());
    params.boundaryElementType = ActorBoundaryElementType::P1Q1;
    Error error;
    Actor* actor = scene->CreateSoftActor(params, error);
    ASSERT_NE(actor, nullptr) << error.message;
    const entt::entity e = Entity(actor);
    const NodalBasedStructure& boundary = Registry().get<CBoundaryNodalBasedStructure>(e).structure;
    ASSERT_EQ(boundary.elemToNode.NumNodes(), 4);
    for (int f = 0; f < 4; ++f) {
        const Span<const int> row = boundary.elemToNode.NodeTargets(f);
        // A face's row lists the four nodes of the tetrahedron behind it, not just the three on
        // the face. With a single tetrahedron the four rows are therefore equal.
        EXPECT_EQ(std::vector<int>(row.begin(), row.end()), (std::vector<int>{0, 1, 2, 3})) << f;
    }
    const CBoundaryLocal2GlobalMap& map = Registry().get<CBoundaryLocal2GlobalMap>(e);
    // Row 3 is the last face, and local index 11 = 3 x 3 + 2 is the third component of its fourth
    // node. That row is {0, 1, 2, 3}, so local and global indices coincide.
    EXPECT_EQ(map.GetGlobalIndex(3, 11), 11);
    const ContactSamples& samples = Registry().get<CContactSamples<TimeStep::Current>>(e).samples;
    ASSERT_EQ(samples.positions.size(), 4u);
    float area = 0;
    // With one sample to a face, a weight is the area of its face, so the sum is the surface area,
    // about 2.366.
    for (const float w : samples.weights) area += w;
    // three right triangles of area 1/2 and one equilateral one of sqrt(3)/2
    EXPECT_NEAR(area, 1.5f + 0.8660254f, 1e-5f);
    // the slanted face, the largest, has its centroid on x + y + z = 1
    const size_t largest = size_t(std::max_element(samples.weights.begin(), samples.weights.end()) - samples.weights.begin());
    const NdArray<float, 3>& slanted = samples.positions[largest];
    EXPECT_NEAR(slanted[0] + slanted[1] + slanted[2], 1.0f, 1e-6f);
}

// Recentering is on by default, so it has to be turned off through the experimental parameters.
// any_of makes the check fail if even one of the four components is present.
TEST_F(SoftCreationTest, WithoutRecenteringThereIsNoRigidFrame) {
    experimental::ExperimentalSoftActorParams experimental;
    experimental.useRecentering = false;
    Error error;
    Actor* actor = experimental::CreateSoftActor(scene, Params(test::CubeShape(1)), experimental, error);
    ASSERT_NE(actor, nullptr) << error.message;
    EXPECT_FALSE((Registry().any_of<CRigidTransformEval, CRigidTransformEvalPoint, CMeshPivot, RecenteringParams>(
        Entity(actor))));
}

// One warning for a damping its term cannot use; none for a zero coefficient.
TEST_F(SoftCreationTest, InactiveDampingWarnsOnce) {
    SoftActorParams params = Params(test::ReferenceTetShape());
    // Gravity and stress stay on, so creation still passes the check for at least one energy term,
    // and only the mass damping loses the term it acts on.
    params.hasInertia = false;
    params.material.massDampingCoefficient = 0.1f;
    // Capturing starts before the creation that is expected to warn.
    test::LogCapture log;
    Error error;
    ASSERT_NE(scene->CreateSoftActor(params, error), nullptr) << error.message;
    EXPECT_EQ(CountWarnings(log, "Nonzero soft mass damping inactive because hasInertia is false."), 1);
    // The stiffness damping coefficient is left untouched, so this is the case of the zero
    // coefficient.
    EXPECT_EQ(CountWarnings(log, "Nonzero soft stiffness damping inactive because hasStress is false."), 0);
}

// Per-element data of the actor's type replaces the uniform material; another type is left aside
// with one warning.
TEST_F(SoftCreationTest, PerElementMaterialOfTheShape) {
    // The arrays have one entry because the shape has one tetrahedron.
    auto data = std::make_shared<PerElementSoftMaterialData>();
    data->type = SoftMaterialType::NeoHookean;
    data->youngsModulus.resize(1, 2e5f);
    data->poissonRatio.resize(1, 0.25f);
    // Builds a new one-tetrahedron shape for the given material, so the two actors below differ in
    // their per-element data alone.
    const auto tet = [&](std::shared_ptr<const PerElementSoftMaterialData> material) {
        return test::TetShape({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2, 3}}, std::move(material));
    };
    Error error;
    Actor* same = scene->CreateSoftActor(Params(tet(data)), error);
    ASSERT_NE(same, nullptr) << error.message;
    // Reads the parameters back for element 0, the single tetrahedron, so they show what the actor
    // uses and not what was passed in.
    SoftMaterialParams field = experimental::GetSoftMaterialParamsField(same, 0, error);
    EXPECT_NEAR(field.neoHookean.youngsModulus, 2e5f, 1.0f);
    EXPECT_NEAR(field.neoHookean.poissonRatio, 0.25f, 1e-6f);

    // Arap data, while the actor's own type stays at its default, NeoHookean. The mismatch is not
    // an error: the actor is created and the warning is the sign that the data was left aside.
    auto other = std::make_shared<PerElementSoftMaterialData>();
    other->type = SoftMaterialType::Arap;
    other->arapStiffness.resize(1, 5.0f);
    test::LogCapture log;
    Actor* different = scene->CreateSoftActor(Params(tet(other)), error);
    ASSERT_NE(different, nullptr) << error.message;
    EXPECT_EQ(CountWarnings(log, "per-element material type"), 1);
    field = experimental::GetSoftMaterialParamsField(different, 0, error);
    EXPECT_EQ(field.type, SoftMaterialType::NeoHookean);
    // Compared with a default-constructed parameter struct instead of a number, so the test
    // follows the default if that changes.
    EXPECT_NEAR(field.neoHookean.youngsModulus, SmithNeoHookeanMaterialParams{}.youngsModulus, 1.0f);
}

}  // namespace soft_init_test
}  // namespace tavik
