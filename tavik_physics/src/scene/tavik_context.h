#pragma once
// The context: worker threads, the scenes and shapes made through it, and the two-phase teardown
// whose order the rest of the engine relies on.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/task_semaphore.h>
#include <shape/tavik_experimental_model_data.h>
#include <scene/tavik_scene_gate.h>
#include <world/tavik_scene_ids.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik {

class Actor;
class AsyncSceneImpl;
class IKSolverImpl;
class NewtonEulerTermsImpl;
class SceneImpl;
class Shape;
class TaskScheduler;

namespace dbg {
class DebugServerInternal;
}

class ContextImpl final : public Context {
public:
    // The back-reference that shape handles keep; it outlives the context while handles exist.
    // Its mutex is taken before the context lock, never inside it.
    struct WeakRef {
        std::mutex mutex;
        ContextImpl* context = nullptr;  // null from the start of the teardown
    };

    // The token every copy of a registered shape handle shares: the last copy releases the id.
    class ShapeHandleAutoCleanup final : public ShapeHandle::AutoCleanup, NoCopy {
    public:
        ShapeHandleAutoCleanup(uint64_t shapeId, std::shared_ptr<WeakRef> weakRef)
            : _shapeId(shapeId), _weakRef(std::move(weakRef)) {}
        ~ShapeHandleAutoCleanup() override;

        // Stops this token from releasing anything; returns the id it held (0 when disarmed).
        uint64_t Disarm() { return _shapeId.exchange(0); }
        // Whether the context behind `weakRef` made this token.
        bool IsOf(const std::shared_ptr<WeakRef>& weakRef) const { return _weakRef == weakRef; }

    private:
        std::atomic<uint64_t> _shapeId;  // 0: disarmed
        std::shared_ptr<WeakRef> _weakRef;
    };

    // One file-cache key: the loaded shape, or the error of the failed load; `ready` is raised
    // while the loading request runs.
    struct FileCacheEntry {
        std::shared_ptr<const Shape> shape;
        Error error;
        TaskSemaphore ready{0};
    };
    using ShapeLoader = std::function<std::shared_ptr<const Shape>(Error&)>;

    // Empty tables, the default worker count; call Initialize before use.
    ContextImpl();
    ~ContextImpl() override;

    // Worker count for a machine with this many physical cores: 1 below 4, else cores - 2; never
    // more than the logical processors less the calling thread's, as a worker sharing the caller's
    // only processor just takes turns with it.
    static int DefaultNumWorkerThreads(int numPhysicalProcessors, int numLogicalProcessors);

    // Sets the worker count, clamped to 0..logical processors; after Initialize only warns.
    void SetNumWorkerThreads(int numWorkerThreads);
    // Starts the task scheduler with the worker count and binds the calling thread to it.
    void Initialize();
    // First teardown phase: empties the context (scenes, shapes); the scheduler keeps running.
    void PreShutDown();
    // Second teardown phase: stops the scheduler.
    void ShutDown();

    void BindThisThread() override;
    void UnbindThisThread() override;
    void SetIsSingleThreaded(bool singleThreaded) override;
    bool IsSingleThreaded() const override;
    int GetNumThreads() const override;

    void ReleaseShape(ShapeHandle shape) override;
    int GetNumShapes() const override;
    // Registers `shape` under a new id and returns a handle whose last copy releases it; an empty
    // handle when `error` is set on entry.
    ShapeHandle RegisterShape(std::shared_ptr<const Shape> shape, Error& error);
    // The shape of a registered id, or null; null also for a handle another context made (its
    // token tells; a bare id cannot), which the second form refuses with a message in `error`.
    std::shared_ptr<const Shape> GetShapeSharedPtr(const ShapeHandle& handle) const;
    std::shared_ptr<const Shape> GetShapeSharedPtr(const ShapeHandle& handle, Error& error) const;

    // Loads a model file or model bytes, bakes the scale and then the transform into it and
    // registers the shape built from it. Files go through the file cache while it is on.
    ShapeHandle LoadShapeFromFile(std::string_view path, Error& error) override;
    ShapeHandle LoadShapeFromFile(std::string_view path, const NdArray<float, 3>& scale, const TransformRT& transform,
                                  Error& error) override;
    ShapeHandle LoadShapeFromBytes(Span<const char> bytes, MeshFileType type, Error& error) override;
    ShapeHandle LoadShapeFromBytes(Span<const char> bytes, MeshFileType type, const NdArray<float, 3>& scale,
                                   const TransformRT& transform, Error& error) override;
    // Turning a cache that is on off drops every entry.
    void EnableFileCache(bool enable) override;
    bool IsFileCacheEnabled() const override;
    void ClearFileCache() override;
    // Drops every scale and transform variant of the path.
    void ClearFileFromCache(std::string_view path) override;
    // Runs `loader` once per key while the cache is on: concurrent and later requests for the key
    // wait for that one load and get its shape under a new id, or its error. A loader that throws
    // is a failed load like any other.
    ShapeHandle LoadShapeWithFileCache(std::string key, const ShapeLoader& loader, Error& error);

    // Shapes from model records, corrected and validated first.
    ShapeHandle CreateMeshShape(const MeshData& mesh, Error& error) override;
    ShapeHandle CreateMeshShape(const MeshDataView& mesh, Error& error) override;
    ShapeHandle CreateModelShape(const ModelData& model, Error& error) override;
    ShapeHandle CreateModelShape(const ModelDataView& model, Error& error) override;
    ShapeHandle CreateTetMeshShape(Span<const float> coordinates, Span<const int> tetrahedra, Error& error) override;
    ShapeHandle CreateTriMeshShape(Span<const float> coordinates, Span<const int> triangles, Error& error) override;
    ShapeHandle CreateSphereShape(const NdArray<float, 3>& center, float radius, Error& error) override;
    ShapeHandle CreatePlaneShape(const NdArray<float, 3>& normal, float distance, Error& error) override;
    // The shape kind by the first part present: box, plane, sphere, then mesh. Validates nothing.
    // A tetrahedral mesh shape keeps the reduced-order tables of `experimental`; others drop them.
    std::shared_ptr<const Shape> CreateShapeFromModelData(ModelData&& model, Error& error);
    std::shared_ptr<const Shape> CreateShapeFromModelData(ModelData&& model, ExperimentalModelData&& experimental,
                                                          Error& error);

    // Views into the registered shape's meshes, valid while the shape lives; empty for kinds
    // without the mesh asked for.
    MeshDataView GetShapeMesh(const ShapeHandle& shape, Error& error) const override;
    MeshDataView GetShapeSurfaceMesh(const ShapeHandle& shape, Error& error) const override;
    MeshDataView GetShapeVisualMesh(const ShapeHandle& shape, Error& error) const override;
    // The box enclosing the shape's bounding volume; both corners at the origin on failure.
    Aabb GetShapeAabb(const ShapeHandle& shape, Error& error) const override;
    // Views of an articulated body shape's tables, valid while the shape lives; all empty for any
    // other kind.
    ArticulatedShapeInfo GetArticulatedShapeInfo(const ShapeHandle& shape, Error& error) const override;

    Scene* CreateScene(std::string_view name) override;
    // A scene of the library's own (a copy whose handles never leave it), with an id of its own
    // range given again when the scene ends (scene_ids::IssuePrivate): GetScene and the debug
    // server never show it, and DestroyScene ends it. Null with the error set while all such ids
    // are held.
    SceneImpl* CreatePrivateScene(std::string_view name, Error& error);
    void DestroyScene(Scene* scene) override;
    Scene* GetScene(SceneHandle handle) override;
    const Scene* GetScene(SceneHandle handle) const override;
    bool IsValidScene(const Scene* scene) const override;

    AsyncScene* CreateAsyncScene(std::string_view name, Error& error) override;
    AsyncScene* CreateAsyncScenePaused(std::string_view name, Error& error) override;
    void DestroyAsyncScene(AsyncScene* asyncScene) override;
    bool IsValidAsyncScene(const AsyncScene* asyncScene) const override;
    DebugServer* GetDebugServer() override;
    const DebugServer* GetDebugServer() const override;
    // The same as the internal interface, for an in-process debugger; null once teardown began.
    dbg::DebugServerInternal* GetDebugServerInternal();
    // The body of both creators; null when called on a worker thread, without another worker
    // thread, or with `error` set on entry.
    AsyncSceneImpl* CreateAsyncSceneImpl(std::string_view name, bool paused, Error& error);

    // Newton-Euler terms objects of actors of this context, kept in creation order: null with the
    // constructor's error; destroying a foreign pointer does nothing.
    NewtonEulerTermsImpl* CreateNewtonEulerTerms(Actor* actor, Error& error);
    void DestroyNewtonEulerTerms(const experimental::NewtonEulerTerms* terms);
    bool IsValidNewtonEulerTerms(const experimental::NewtonEulerTerms* terms) const;

    // Inverse-kinematics solvers on scenes of this context, kept in creation order: null with the
    // constructor's error, for a scene of another context or one another solver has taken;
    // destroying a foreign pointer does nothing.
    IKSolverImpl* CreateIKSolver(Scene* scene, Error& error);
    // Refused through `error` while a call of the solver's scene is under way (DestroyRefusal).
    void DestroyIKSolver(const experimental::IKSolver* solver, Error& error);
    bool IsValidIKSolver(const experimental::IKSolver* solver) const;

    // The scheduler started by Initialize; valid until ShutDown.
    TaskScheduler& GetTaskScheduler() const { return *_scheduler; }

    // Whether DestroyContext must leave the context as it is (with a warning): called on a worker
    // thread, or while a call of one of its scenes (an asynchronous scene's aside) is under way.
    bool RefusesToDestroyContext() const;

private:
    // Whether `scene` must not be destroyed now, with the warning "<refusal> \"<name>\" while ...":
    // a call of it is under way, below the caller (a Step's callback) or on another thread. Else
    // its gate is taken for the teardown (SceneGate::TakeForTeardown).
    static bool RefusesToDestroy(const SceneImpl& scene, const char* refusal);
    // Then waits for the reads of `scene` under way; false, with the warning and the gate given
    // back, when the calling thread cannot wait.
    static bool AwaitsReads(const SceneImpl& scene, const char* refusal);
    // The text of a refusal under `holder`, empty for None.
    static std::string DestroyRefusal(const SceneImpl& scene, SceneGate::Holder holder, const char* refusal);
    // The next shape id; the first is 2.
    uint64_t NewId() { return _idCounter.fetch_add(1) + 1; }
    SceneImpl* FindScene(SceneHandle handle) const;

    mutable std::recursive_mutex _mutex;  // guards every table below and the flags
    bool _initialized = false;
    bool _preShutDownDone = false;
    bool _shutDownDone = false;
    bool _shapeAutoRelease = true;
    std::atomic<bool> _fileCacheEnabled{false};
    int32_t _numWorkerThreads;
    std::atomic<uint64_t> _idCounter{1};
    const uint64_t _number = scene_ids::NewContextNumber();  // gives this context's scenes their ids
    std::unordered_map<uint64_t, std::shared_ptr<const Shape>> _shapes;
    std::vector<std::unique_ptr<SceneImpl>> _scenes;  // creation order
    std::vector<std::unique_ptr<AsyncSceneImpl>> _asyncScenes;  // creation order
    std::vector<std::unique_ptr<NewtonEulerTermsImpl>> _newtonEulerTerms;  // creation order
    std::vector<std::unique_ptr<IKSolverImpl>> _ikSolvers;  // creation order
    std::unique_ptr<TaskScheduler> _scheduler;        // from Initialize to ShutDown
    std::shared_ptr<WeakRef> _weakRefToThis;
    std::unique_ptr<dbg::DebugServerInternal> _debugServer;  // from Initialize to PreShutDown
    std::unordered_map<std::string, std::shared_ptr<FileCacheEntry>> _fileCache;
};

namespace detail {

// CreateContext for a processor with (`hasAvx2AndFma`) or without the vector instructions the
// library is built for; without them it writes a message to standard error and returns null.
Context* CreateContextIfSupported(int numWorkerThreads, bool hasAvx2AndFma);

}  // namespace detail

}  // namespace tavik
