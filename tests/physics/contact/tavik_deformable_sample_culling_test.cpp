// The contact samples of soft, shell and rod actors carry sphere trees from 64 samples on, refit
// with every position update: after deformations small and large, detection culled by the tree
// finds exactly the contacts of the unculled one, and the tree lists every sample a brute-force
// scan finds near a point, also after steps of the scene.
#include "physics/contact/sample_culling_fixtures.h"
#include "physics/rod/rod_fixtures.h"
#include "physics/shell/shell_fixtures.h"
#include "physics/soft/soft_fixtures.h"

#include <world/tavik_simulation.h>
#include <shell/tavik_shell_contact.h>
#include <soft/tavik_soft_contact.h>
#include <tavik/actor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace tavik {
namespace deformable_sample_culling_test {

using V3 = NdArray<float, 3>;
using test::ExpectSameContacts;
// a displacement of a node at its rest position
using Field = std::function<V3(const V3&)>;

// For spheres around every seventh sample, the tree lists every sample within the radius.
void ExpectTreeCovers(const ContactSamples& samples, const std::string& name) {
    ASSERT_TRUE(samples.bsh.has_value()) << name;
    ASSERT_EQ(samples.bsh->NumSamplePoints(), samples.GetNumSamples()) << name;
    for (size_t c = 0; c < samples.positions.size(); c += 7) {
        const Sphere query{samples.positions[c], 0.15f};
        DynamicArray<int> listed;
        samples.bsh->GetTree().FindIntersectingElements<true>(query, listed);
        std::vector<bool> found(samples.positions.size(), false);
        for (const int s : listed) found[size_t(s)] = true;
        for (size_t s = 0; s < samples.positions.size(); ++s) {
            double d2 = 0;
            for (size_t i = 0; i < 3; ++i) {
                const double d = double(samples.positions[s][i]) - double(query.center[i]);
                d2 += d * d;
            }
            if (d2 <= double(query.radius) * double(query.radius)) {
                EXPECT_TRUE(found[s]) << name << " " << c << " " << s;
            }
        }
    }
}

class DeformableSampleCullingTest : public test::SampleCullingFixture {
protected:
    // the unit cube of 4^3 cells with its lower corner at `at`
    entt::entity SoftCube(V3 at) {
        SoftActorParams params;
        params.shape = test::Register(Context(), test::CubeShape(4));
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = scene->CreateSoftActor(params, error);
        EXPECT_NE(actor, nullptr) << error.message;
        return actor != nullptr ? test::ActorEntity(actor) : entt::null;
    }
    // the 2 m plate of 8 x 8 squares in the xz plane with its corner at `at`
    entt::entity ShellPlate(V3 at) {
        const test::PlateGrid grid = test::MakePlateGrid(8, 8, 0.25f, true);
        experimental::ShellActorParams params;
        params.shape = test::Register(Context(), test::TriShape(grid.nodes, grid.triangles));
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = experimental::CreateShellActor(scene, params, error);
        EXPECT_NE(actor, nullptr) << error.message;
        return actor != nullptr ? test::ActorEntity(actor) : entt::null;
    }
    // The displacement `u` at every node, then the pass's sample and bounds update.
    void Deform(entt::entity e, const Field& u) {
        const bool shell = R().all_of<TagShellActor>(e);
        const Span<const V3> rest = shell ? R().get<CTriangularMesh>(e).mesh->GetCoordinates()
                                          : R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        ASSERT_EQ(size_t(x.Rows()), 3 * rest.size());
        for (size_t i = 0; i < rest.size(); ++i) {
            const V3 d = u(rest[i]);
            for (int c = 0; c < 3; ++c) x(int(3 * i) + c) = d[size_t(c)];
        }
        if (shell)
            shell::UpdateShellContactGeometry<TimeStep::Current>(R(), {e});
        else
            soft::UpdateSoftContactGeometry<TimeStep::Current>(R(), {e});
    }
    void ExpectCulledAsUnculled(entt::entity e, const std::vector<Slab>& slabs, const std::string& name) {
        for (const Slab& slab : slabs) {
            const ContactDetectionResult culled = Detect(e, slab.actor);
            const ContactDetectionResult all = DetectUnculled(e, slab.actor);
            EXPECT_GT(all.sampleIndices.size(), 0u) << name << " " << slab.name;
            ExpectSameContacts(culled, all, name + " " + slab.name);
        }
    }
};

constexpr float kPi = std::numbers::pi_v<float>;

// A soft cube sunk 0.05 into each slab, at rest, squeezed a little and then deformed far (its top
// spread to 1.6 m and lowered, its bottom waved 0.1 up and down; then folded so that samples 1 m
// up at rest touch).
TEST_F(DeformableSampleCullingTest, ASoftCubeIsCulledExactlyAfterDeformation) {
    const std::vector<Slab> slabs = Slabs();
    const entt::entity cube = SoftCube({-0.5f, -0.05f, -0.5f});
    ASSERT_NE(cube, entt::null);
    EXPECT_GE(Samples(cube).GetNumSamples(), 64);
    ExpectTreeCovers(Samples(cube), "rest");
    ExpectTreeCovers(Samples<TimeStep::StageStart>(cube), "rest, stage start");
    const std::vector<std::pair<std::string, Field>> fields{
        {"rest", [](const V3&) { return V3{0, 0, 0}; }},
        {"squeezed", [](const V3& p) { return V3{0.02f * (p[0] - 0.5f), -0.03f * p[1], 0.02f * (p[2] - 0.5f)}; }},
        {"large",
         [](const V3& p) {
             return V3{0.6f * (p[0] - 0.5f) * p[1], -0.35f * p[1] + 0.1f * std::sin(2 * kPi * p[0]),
                       0.6f * (p[2] - 0.5f) * p[1]};
         }},
        // the top's far edge, 1 m up at rest, pressed into the slabs
        {"folded", [](const V3& p) { return V3{0, -1.05f * p[0] * p[1], 0}; }},
    };
    for (const auto& [name, field] : fields) {
        Deform(cube, field);
        ExpectTreeCovers(Samples(cube), name);
        ExpectCulledAsUnculled(cube, slabs, "soft cube " + name);
    }
}

// A shell plate 0.5 above the slabs, moved down to sink 0.03 into them, then bent into a bowl
// whose middle dips 0.06 under y = 0 and whose rim rises 0.2 over its rest height, and sheared
// sideways.
TEST_F(DeformableSampleCullingTest, AShellPlateIsCulledExactlyAfterDeformation) {
    const std::vector<Slab> slabs = Slabs();
    const entt::entity plate = ShellPlate({-1.0f, 0.5f, -1.0f});
    ASSERT_NE(plate, entt::null);
    EXPECT_GE(Samples(plate).GetNumSamples(), 64);
    ExpectTreeCovers(Samples(plate), "rest");
    const std::vector<std::pair<std::string, Field>> fields{
        {"sunk", [](const V3&) { return V3{0, -0.53f, 0}; }},
        {"bowl",
         [](const V3& p) {
             const float r2 = (p[0] - 1) * (p[0] - 1) + (p[2] - 1) * (p[2] - 1);
             return V3{0.1f * std::sin(kPi * p[2]), 0.35f * r2 - 0.56f, 0};
         }},
    };
    for (const auto& [name, field] : fields) {
        Deform(plate, field);
        ExpectTreeCovers(Samples(plate), name);
        ExpectCulledAsUnculled(plate, slabs, "shell plate " + name);
    }
}

// Dropped 0.25 onto a plane, each kind's trees follow its samples at both states, and its culled
// contacts are the unculled ones.
TEST_F(DeformableSampleCullingTest, TreesFollowTheSamplesThroughSteps) {
    const std::vector<Slab> slabs = Slabs();
    const std::vector<Slab> plane(slabs.begin(), slabs.begin() + 1);
    const entt::entity cube = SoftCube({-0.5f, 0.25f, -0.5f});
    const entt::entity plate = ShellPlate({1.0f, 0.25f, -1.0f});
    for (int step = 0; step < 30; ++step) scene->Step(0.01);
    for (const auto& [e, name] : {std::pair{cube, "soft cube"}, std::pair{plate, "shell plate"}}) {
        ExpectTreeCovers(Samples(e), name);
        ExpectTreeCovers(Samples<TimeStep::StageStart>(e), std::string(name) + ", stage start");
        ExpectCulledAsUnculled(e, plane, name);
    }
}

// Rods get trees as the other kinds do: a long rod has one over its samples, a short one none.
class RodSampleTreeTest : public test::RodSceneFixture {};

TEST_F(RodSampleTreeTest, ALongRodCarriesATree) {
    for (const int elements : {8, 80}) {
        Error error;
        const Actor* rod = Create(Params(test::PolylineOf(test::StraightNodes(elements, 2.0f), false)), error);
        ASSERT_NE(rod, nullptr) << error.message;
        for (const ContactSamples* samples :
             {&Registry().get<CContactSamples<TimeStep::Current>>(test::EntityOf(rod)).samples,
              &Registry().get<CContactSamples<TimeStep::StageStart>>(test::EntityOf(rod)).samples}) {
            EXPECT_EQ(samples->bsh.has_value(), samples->GetNumSamples() >= 64) << elements;
            if (samples->bsh.has_value()) {
                EXPECT_EQ(samples->bsh->NumSamplePoints(), samples->GetNumSamples());
            }
        }
        if (elements == 80) {
            EXPECT_TRUE(Registry().get<CContactSamples<TimeStep::Current>>(test::EntityOf(rod)).samples.bsh.has_value());
        }
    }
}

}  // namespace deformable_sample_culling_test
}  // namespace tavik
