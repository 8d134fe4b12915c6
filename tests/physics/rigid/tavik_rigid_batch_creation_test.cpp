// Rigid actors made together (SceneImpl::CreateRigidActors) against the same records made one by
// one with CreateRigidActor: the same messages, handles, storages in the same order, and the same
// bits after a few steps, also when a record in the middle fails.
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_sdf_collider.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_seam.h>

#include <tavik/actor.h>
#include <tavik/scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/rigid_state_bits.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::rigid_batch_creation_test {

std::string Text(const Error& error) { return error.message != nullptr ? error.message : ""; }

// The entity part of a handle: equal in two scenes that made their entities alike.
uint32_t EntityBits(const Actor* actor) { return static_cast<uint32_t>(actor->GetHandle().value); }

// Every storage of the registry in creation order, as its type id and its entities in packed order.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> Storages(const entt::registry& registry) {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> storages;
    for (auto [id, storage] : registry.storage()) {
        std::vector<uint32_t> entities;
        for (size_t i = 0; i < storage.size(); ++i) entities.push_back(static_cast<uint32_t>(storage.data()[i]));
        storages.emplace_back(static_cast<uint32_t>(id), std::move(entities));
    }
    return storages;
}

// Every contact layer of the registry in storage order, as its id and name.
std::vector<std::pair<int, std::string>> Layers(const entt::registry& registry) {
    std::vector<std::pair<int, std::string>> layers;
    if (const auto* storage = registry.storage<CContactLayer>())
        for (const entt::entity e : *storage) layers.emplace_back(int(storage->get(e).id), storage->get(e).name);
    return layers;
}

class RigidBatchCreationTest : public testing::Test {
protected:
    void SetUp() override {
        MakeScenes();
        ContextImpl& context = owner.Impl();
        cube = test::Register(context, test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.1f})));
        ball = test::Register(context, test::MeshShape(*test::SphereSurface(0.1f, 6, 12)));
        implicitSphere = test::Register(context, test::MakeSphere(0.2f));
        Error error;
        plane = owner.context->CreatePlaneShape({0, 1, 0}, 0, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    void MakeScenes() {
        one = static_cast<SceneImpl*>(owner.context->CreateScene("one by one"));
        batch = static_cast<SceneImpl*>(owner.context->CreateScene("together"));
    }
    // Fresh scenes, errors and lists for another case.
    void Reset() {
        owner.context->DestroyScene(one);
        owner.context->DestroyScene(batch);
        MakeScenes();
        oneError = batchError = Error();
        oneActors.clear();
        batchActors.clear();
    }
    // Dynamic and static records over every collider kind, with and without contact subsampling.
    std::vector<RigidActorParams> Records() const {
        std::vector<RigidActorParams> records;
        const auto add = [&](const char* name, ShapeHandle shape, const std::function<void(RigidActorParams&)>& edit) {
            RigidActorParams params;
            params.name = name;
            params.shape = shape;
            params.worldFromLocal.translation = {0.3f * float(records.size()), 0.3f, 0.05f * float(records.size())};
            edit(params);
            records.push_back(std::move(params));
        };
        add("ground", plane, [](RigidActorParams& p) {
            p.isStatic = true;
            p.worldFromLocal = TransformRT{};
        });
        add("grid cube", cube, [](RigidActorParams& p) { p.linearVelocity = NdArray<float, 3>{0, -1, 0}; });
        add("box ball", ball, [](RigidActorParams& p) { p.colliderType = ColliderType::Box; });
        add("sphere cube", cube, [](RigidActorParams& p) {
            p.colliderType = ColliderType::Sphere;
            p.angularVelocity = NdArray<float, 3>{0, 2, 0};
        });
        add("mesh ball", ball, [](RigidActorParams& p) {
            p.colliderType = ColliderType::Mesh;
            p.layer = "balls";
        });
        add("subsampled cube", cube, [](RigidActorParams& p) {
            p.boundarySubsampling = BoundarySubsamplingParams{0.5f};
            p.mass = 2.0f;
            p.layer = "cubes";
        });
        add("static ball", ball, [](RigidActorParams& p) { p.isStatic = true; });
        add("implicit static", implicitSphere, [](RigidActorParams& p) { p.isStatic = true; });
        add("no gravity cube", cube, [](RigidActorParams& p) {
            p.hasGravity = false;
            p.boundaryElementType = ActorBoundaryElementType::P1Q6;
            p.layer = "balls";
        });
        // runs of one layer name, and a name met again after another
        add("balls cube", cube, [](RigidActorParams& p) { p.layer = "balls"; });
        add("cubes ball", ball, [](RigidActorParams& p) { p.layer = "cubes"; });
        add("unlayered cube", cube, [](RigidActorParams&) {});
        return records;
    }
    // Makes `records` in both scenes: one by one until the first error, and together.
    void CreateBoth(const std::vector<RigidActorParams>& records) {
        for (const RigidActorParams& params : records) {
            Actor* actor = one->CreateRigidActor(params, oneError);
            if (!oneError.IsOK()) break;
            oneActors.push_back(actor);
        }
        batch->CreateRigidActors(records, batchActors, batchError);
    }
    // Both scenes hold the same actors, entities and storages, and step to the same bits.
    void ExpectAlike(const char* name) {
        EXPECT_EQ(Text(oneError), Text(batchError)) << name;
        ASSERT_EQ(oneActors.size(), batchActors.size()) << name;
        EXPECT_EQ(one->GetNumActors(), batch->GetNumActors()) << name;
        for (size_t i = 0; i < oneActors.size(); ++i) {
            ASSERT_NE(batchActors[i], nullptr) << name;
            EXPECT_EQ(EntityBits(oneActors[i]), EntityBits(batchActors[i])) << name << " " << i;
            EXPECT_STREQ(oneActors[i]->GetName(), batchActors[i]->GetName()) << name;
            EXPECT_EQ(batch->GetActor(batchActors[i]->GetHandle()), batchActors[i]) << name;
        }
        EXPECT_EQ(Storages(one->GetRegistry()), Storages(batch->GetRegistry())) << name;
        EXPECT_EQ(Layers(one->GetRegistry()), Layers(batch->GetRegistry())) << name;
        // the released entities come back in the same order with the same versions
        RigidActorParams extra;
        extra.shape = cube;
        extra.worldFromLocal.translation = {0, 0.3f, -1};
        Error error;
        Actor* a = one->CreateRigidActor(extra, error);
        Actor* b = batch->CreateRigidActor(extra, error);
        ASSERT_TRUE(error.IsOK()) << name << ": " << error.message;
        EXPECT_EQ(EntityBits(a), EntityBits(b)) << name;
        for (int step = 0; step < 3; ++step) {
            one->Step(0.01);
            batch->Step(0.01);
        }
        std::vector<uint32_t> oneBits, batchBits;
        for (auto [scene, bits] : {std::pair{one, &oneBits}, std::pair{batch, &batchBits}}) {
            const entt::registry& registry = scene->GetRegistry();
            for (const entt::entity e : registry.view<const CRigidState<TimeStep::Current>>())
                test::AppendRigidStateBits(registry, e, *bits);
        }
        EXPECT_FALSE(oneBits.empty()) << name;
        EXPECT_EQ(oneBits, batchBits) << name;
    }

    test::ContextOwner owner{0};
    SceneImpl* one = nullptr;
    SceneImpl* batch = nullptr;
    ShapeHandle cube, ball, implicitSphere, plane;
    Error oneError, batchError;
    std::vector<Actor*> oneActors, batchActors;
};

TEST_F(RigidBatchCreationTest, RecordsMadeTogetherMatchThemMadeOneByOne) {
    CreateBoth(Records());
    EXPECT_TRUE(batchError.IsOK()) << batchError.message;
    EXPECT_EQ(batchActors.size(), Records().size());
    ExpectAlike("all valid");
}

// A failure before the record's entity exists, one in each step of its creation that places
// components before failing, and one of the last check.
TEST_F(RigidBatchCreationTest, AFailingRecordInTheMiddleEndsAsOneByOne) {
    struct Case {
        const char* name;
        std::function<void(RigidActorParams&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"unknown shape", [](RigidActorParams& p) { p.shape = ShapeHandle{}; }, "Invalid ShapeHandle"},
        {"static with velocity",
         [](RigidActorParams& p) {
             p.isStatic = true;
             p.linearVelocity = NdArray<float, 3>{1, 0, 0};
         },
         "Static actors and articulated links do not allow initial velocity"},
        {"NaN translation", [](RigidActorParams& p) { p.worldFromLocal.translation = {0, NAN, 0}; },
         "RigidActorParams.worldFromLocal values must be finite."},
        {"collider type 8", [](RigidActorParams& p) { p.colliderType = static_cast<ColliderType>(8); },
         "Invalid collider type."},
        {"point cloud", [](RigidActorParams& p) { p.colliderType = ColliderType::PointCloud; },
         "ColliderType::PointCloud is not supported for rigid actors"},
        {"plane collider on a mesh", [](RigidActorParams& p) { p.colliderType = ColliderType::Plane; },
         "ColliderType::Plane requires a ShapeHandle representing an infinite plane."},
        {"dynamic implicit sphere", [this](RigidActorParams& p) { p.shape = implicitSphere; },
         "Unable to create dynamic rigid actor. The shape must have a surface mesh. An implicit sphere "
         "(CreateSphereShape) makes static actors only: make a ball from a triangle-mesh sphere of the same radius "
         "(CreateTriMeshShape or CreateMeshShape), whose surface gives its contact and its mass."},
        {"mass -1", [](RigidActorParams& p) { p.mass = -1.0f; },
         "Unable to create dynamic rigid actor. Mass must be positive and finite."},
        {"NaN spin", [](RigidActorParams& p) { p.angularVelocity = NdArray<float, 3>{0, NAN, 0}; },
         "Unable to create dynamic rigid actor. Angular velocity must be finite."},
        {"subsampling 1.5", [](RigidActorParams& p) { p.boundarySubsampling = BoundarySubsamplingParams{1.5f}; },
         "Boundary subsampling density must be between 0 and 1."},
    };
    for (const Case& c : cases) {
        Reset();
        std::vector<RigidActorParams> records = Records();
        c.edit(records[4]);
        CreateBoth(records);
        EXPECT_EQ(Text(batchError), c.message) << c.name;
        EXPECT_EQ(batchActors.size(), 4u) << c.name;
        ExpectAlike(c.name);
    }
}

// The values, dims and closedness of a grid as bits.
std::vector<uint32_t> GridBits(const GridSdf& grid) {
    const DenseGrid3D<float>& dense = *grid.GetDistanceGrid();
    std::vector<uint32_t> bits(dense.values.size() + 4);
    std::memcpy(bits.data(), dense.values.data(), dense.values.size() * sizeof(float));
    for (int a = 0; a < 3; ++a) bits[dense.values.size() + size_t(a)] = uint32_t(dense.dims[a]);
    bits.back() = grid.meshIsClosed;
    return bits;
}

// Shapes over copies of one surface (as from copies of one file) take the grid the first of them
// built in the batch when the settings are the same; every actor's grid has the bits of a grid
// built alone from its own shape and settings.
TEST_F(RigidBatchCreationTest, CopiesOfOneSurfaceShareTheGridBuiltFirst) {
    const std::shared_ptr<TriangularMesh> box = test::BoxSurface({0.1f, 0.1f, 0.1f});
    std::vector<std::shared_ptr<const Shape>> shapes{test::MeshShape(*box), test::MeshShape(*box),
                                                     test::MeshShape(*box),
                                                     test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.12f}))};
    GridSdfParams fine;
    fine.resolutionMode = GridSdfResolutionMode::Explicit;
    fine.resolutionDelta = {0.02f, 0.02f, 0.02f};
    struct Record {
        int shape;
        GridSdfParams grid;
        int sharesWith;  // the record whose grid object it takes, or -1
    };
    const Record table[] = {{0, {}, -1}, {1, {}, 0}, {2, fine, -1}, {3, {}, -1}, {1, {}, 0}, {2, {}, 0}};
    std::vector<ShapeHandle> handles;
    for (const auto& shape : shapes) handles.push_back(test::Register(owner.Impl(), shape));
    std::vector<RigidActorParams> records;
    for (const Record& r : table) {
        RigidActorParams params;
        params.name = "copy";
        params.shape = handles[size_t(r.shape)];
        params.colliderType = ColliderType::Sdf;
        params.sdf = r.grid;
        params.worldFromLocal.translation = {0.5f * float(records.size()), 0.3f, 0};
        records.push_back(std::move(params));
    }
    batch->CreateRigidActors(records, batchActors, batchError);
    ASSERT_TRUE(batchError.IsOK()) << batchError.message;
    ASSERT_EQ(batchActors.size(), std::size(table));
    std::vector<const GridSdf*> grids;
    for (const Actor* actor : batchActors)
        grids.push_back(GetColliderGridSdf(batch->GetRegistry(), static_cast<entt::entity>(EntityBits(actor))));
    for (size_t i = 0; i < grids.size(); ++i) {
        ASSERT_NE(grids[i], nullptr) << i;
        const Record& r = table[i];
        if (r.sharesWith >= 0)
            EXPECT_EQ(grids[i], grids[size_t(r.sharesWith)]) << i;
        else
            for (size_t j = 0; j < i; ++j) EXPECT_NE(grids[i], grids[j]) << i << " " << j;
        // a shape keeps a grid for each settings its actors asked for: the last one's is not the fine one
        const auto& shape = static_cast<const GridSdfShape&>(*shapes[size_t(r.shape)]);
        Error error;
        const std::shared_ptr<const GridSdf> alone = BuildGridSdf(shape.GetSurfaceMesh(), r.grid, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(GridBits(*grids[i]), GridBits(*alone)) << i;
    }
    EXPECT_NE(GridBits(*grids[2]), GridBits(*grids[0]));
    EXPECT_NE(GridBits(*grids[3]), GridBits(*grids[0]));
}

TEST_F(RigidBatchCreationTest, AnErrorSetBeforeMakesNothing) {
    batchError.SetFirstError("earlier", __FILE__, __LINE__);
    batch->CreateRigidActors(Records(), batchActors, batchError);
    EXPECT_EQ(Text(batchError), "earlier");
    EXPECT_TRUE(batchActors.empty());
    EXPECT_EQ(batch->GetNumActors(), 0);
}

}  // namespace tavik::rigid_batch_creation_test
