#pragma once
// The scene whose captures the capture_blob target restores: two rigid cubes after two steps,
// made the same way every time, so the entity lists of its captures agree between processes. Its
// context has two workers, so that a restore runs over them unless one thread is asked for.
#include <capture/tavik_capture.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik_core/utils/task_scheduler.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavik::fuzz {

class CaptureScene {
public:
    CaptureScene() : _context(CreateContext(2)) {
        _scene = static_cast<SceneImpl*>(_context->CreateScene("capture"));
        Error error;
        const ShapeHandle shape = static_cast<ContextImpl*>(_context)->RegisterShape(
            std::make_shared<TriangularMeshShape>(UnitCube(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), error);
        for (float x : {0.0f, 2.0f}) {
            RigidActorParams params;
            params.shape = shape;
            params.worldFromLocal.translation = {x, 10, 0};
            Actor* actor = _scene->CreateRigidActor(params, error);
            if (actor != nullptr) actor->SetVelocity({1, 0, 0}, {0, 2, 1}, error);
        }
        _scene->Step(0.01);
        _scene->Step(0.01);
    }
    ~CaptureScene() { DestroyContext(_context); }
    CaptureScene(const CaptureScene&) = delete;
    CaptureScene& operator=(const CaptureScene&) = delete;

    entt::registry& Registry() { return _scene->GetRegistry(); }
    // Whether parallel work runs on the calling thread alone.
    static void OneThread(bool on) { TaskScheduler::TryGet()->SetGlobalSingleThreadedMode(on); }
    void Step() { _scene->Step(0.01); }
    std::vector<uint8_t> Capture() {
        DynamicArray<uint8_t> out;
        Error error;
        capture::CaptureState(Registry(), out, error);
        return std::vector<uint8_t>(out.begin(), out.end());
    }

private:
    static std::unique_ptr<TriangularMesh> UnitCube() {
        std::vector<NdArray<float, 3>> x;
        for (int i = 0; i < 8; ++i) x.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
        const std::vector<NdArray<int, 3>> triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
        return std::make_unique<TriangularMesh>(x, triangles);
    }

    Context* _context;
    SceneImpl* _scene = nullptr;
};

}  // namespace tavik::fuzz
