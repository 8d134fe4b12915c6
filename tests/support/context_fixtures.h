#pragma once
// Contexts and scenes for the engine tests: a context owned for one scope, a fixture that gives
// every test a fresh context with one scene, a static ground plane, the sphere shapes those tests
// register, and a probe of when a scene is destroyed.
#include <tavik/actor_params.h>
#include <tavik/error.h>

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

// A context for one test, destroyed at the end of it.
struct ContextOwner {
    explicit ContextOwner(int numWorkerThreads) : context(CreateContext(numWorkerThreads)) {}
    ~ContextOwner() { DestroyContext(context); }
    ContextOwner(const ContextOwner&) = delete;
    ContextOwner& operator=(const ContextOwner&) = delete;
    ContextImpl& Impl() const { return *static_cast<ContextImpl*>(context); }
    Context* context;
};

// Each test gets a context with `numWorkerThreads` workers and its scene `sceneName`; both end
// with the test.
class SceneFixture : public testing::Test {
protected:
    explicit SceneFixture(int numWorkerThreads = 0, std::string sceneName = "scene")
        : _numWorkerThreads(numWorkerThreads), _sceneName(std::move(sceneName)) {}
    void SetUp() override {
        context = CreateContext(_numWorkerThreads);
        scene = static_cast<SceneImpl*>(context->CreateScene(_sceneName));
    }
    void TearDown() override { DestroyContext(context); }

    Context* context = nullptr;
    SceneImpl* scene = nullptr;

private:
    int _numWorkerThreads;
    std::string _sceneName;
};

// Adds the static plane y = 0 to `scene`; a refusal fails the test.
inline void AddGroundPlane(Context& context, Scene& scene) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context.CreatePlaneShape({0, 1, 0}, 0, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_NE(scene.CreateRigidActor(ground, error), nullptr) << error.message;
}

inline std::shared_ptr<const Shape> MakeSphere(float radius = 1) {
    return std::make_shared<ImplicitRigidShape>(Sphere{{0, 0, 0}, radius});
}

// A triangle-mesh shape over a copy of `mesh`, with no skinning, SDF or material.
inline std::shared_ptr<const Shape> MeshShape(const TriangularMesh& mesh) {
    std::vector<NdArray<float, 3>> x(mesh.GetCoordinates().begin(), mesh.GetCoordinates().end());
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < mesh.GetNumElements(); ++t) triangles.push_back(mesh.GetTriangle(t));
    return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Appends the name of `scene` to `order` when the scene's callbacks are destroyed, that is when
// the scene itself is.
inline void AttachDestructionProbe(Scene* scene, std::shared_ptr<std::vector<std::string>> order) {
    struct Probe {
        std::shared_ptr<std::vector<std::string>> order;
        std::string name;
        ~Probe() {
            if (order) order->push_back(name);
        }
    };
    auto probe = std::make_shared<Probe>();
    probe->order = std::move(order);
    probe->name = scene->GetName();
    scene->RegisterPreStepCallback("probe", [probe](const StepInfo&) {}, 0);
}

// Registers `shape` with `context`, which must accept it.
inline ShapeHandle Register(ContextImpl& context, std::shared_ptr<const Shape> shape) {
    Error error;
    ShapeHandle handle = context.RegisterShape(std::move(shape), error);
    EXPECT_TRUE(error.IsOK());
    return handle;
}

}  // namespace tavik::test
