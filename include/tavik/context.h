#pragma once
// The root object of the library: it owns the worker threads, the scenes and the shapes made
// through it. Logging and assertion handling are process-wide and reachable before any context.
#include <tavik/articulated_shape_info.h>
#include <tavik/bounding_volumes.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/log_channel.h>
#include <tavik/model_data.h>
#include <tavik/model_utils.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/shape_handle.h>
#include <tavik/span.h>

#include <string_view>

namespace tavik {

class AsyncScene;
class DebugServer;
class Scene;

class TAVIK_API Context {
public:
    // Binds the calling thread to the worker pool so that it can add and wait for tasks; nests.
    virtual void BindThisThread() = 0;
    // Undoes one BindThisThread.
    virtual void UnbindThisThread() = 0;
    // Runs all parallel work of every scene inline on the calling thread while on.
    virtual void SetIsSingleThreaded(bool singleThreaded) = 0;
    // True when parallel work runs inline: single-threaded mode, or no worker threads at all.
    virtual bool IsSingleThreaded() const = 0;
    // Worker threads that run parallel work; 0 in single-threaded mode.
    virtual int GetNumThreads() const = 0;
    // Loads a model file (OBJ, PLY, STL, OFF, JSON or HDF5) and registers the shape made from it;
    // an empty handle with the error when the file cannot be used. While the file cache is on, a
    // second load of the same path, scale and transform gives the cached shape under a new id.
    virtual ShapeHandle LoadShapeFromFile(std::string_view path, Error& error) = 0;
    // The same with the scale (three factors of magnitude above 1e-6) and then the transform
    // baked into the model.
    virtual ShapeHandle LoadShapeFromFile(std::string_view path, NdArray<float, 3> const& scale,
                                          TransformRT const& transform, Error& error) = 0;
    // Loads the shape from the bytes of a model file of the declared kind; never cached. Bytes
    // that are not such a file are refused with the reader's error.
    virtual ShapeHandle LoadShapeFromBytes(Span<const char> bytes, MeshFileType type, Error& error) = 0;
    virtual ShapeHandle LoadShapeFromBytes(Span<const char> bytes, MeshFileType type, NdArray<float, 3> const& scale,
                                           TransformRT const& transform, Error& error) = 0;

    // Shapes from data the application holds, copied, auto-corrected and validated first: a mesh
    // (2 nodes per element: a polyline, 3: triangles, 4: tetrahedra), a whole model record, raw
    // tetrahedra or triangles over three floats per node, an implicit sphere or plane. An empty
    // handle with the first error when the data is refused; nothing is registered then.
    virtual ShapeHandle CreateMeshShape(MeshData const& mesh, Error& error) = 0;
    virtual ShapeHandle CreateMeshShape(MeshDataView const& mesh, Error& error) = 0;
    virtual ShapeHandle CreateModelShape(ModelData const& model, Error& error) = 0;
    virtual ShapeHandle CreateModelShape(ModelDataView const& model, Error& error) = 0;
    virtual ShapeHandle CreateTetMeshShape(Span<const float> coordinates, Span<const int> tetrahedra,
                                           Error& error) = 0;
    virtual ShapeHandle CreateTriMeshShape(Span<const float> coordinates, Span<const int> triangles,
                                           Error& error) = 0;
    virtual ShapeHandle CreateSphereShape(NdArray<float, 3> const& center, float radius, Error& error) = 0;
    // The half-space normal . x <= distance; the normal is normalised.
    virtual ShapeHandle CreatePlaneShape(NdArray<float, 3> const& normal, float distance, Error& error) = 0;

    // A shape handle serves only the context that made it: another context's handle is refused
    // here and by the actor creators with the error (ReleaseShape: a warning); a bare id read
    // back from a file carries no maker and cannot be told apart.
    //
    // Views into a registered shape's simulation, surface and visual meshes; they point into the
    // shape and stay valid while it lives (its handle, the file cache or an actor holds it). Empty
    // views for kinds without such a mesh (implicit and articulated shapes).
    virtual MeshDataView GetShapeMesh(ShapeHandle const& shape, Error& error) const = 0;
    virtual MeshDataView GetShapeSurfaceMesh(ShapeHandle const& shape, Error& error) const = 0;
    virtual MeshDataView GetShapeVisualMesh(ShapeHandle const& shape, Error& error) const = 0;
    // The axis-aligned box around the shape; both corners at the origin on failure.
    virtual Aabb GetShapeAabb(ShapeHandle const& shape, Error& error) const = 0;
    // The tables of an articulated body shape, valid while the shape lives; refused for any
    // other kind.
    virtual ArticulatedShapeInfo GetArticulatedShapeInfo(ShapeHandle const& shape, Error& error) const = 0;
    // Drops the context's reference to the shape and disarms every copy of the handle; an id that
    // is not registered is ignored.
    virtual void ReleaseShape(ShapeHandle shape) = 0;
    // Number of registered shape ids.
    virtual int GetNumShapes() const = 0;

    // The file cache of LoadShapeFromFile, off in a new context; turning it off empties it.
    virtual void EnableFileCache(bool enable) = 0;
    virtual bool IsFileCacheEnabled() const = 0;
    // Drops every cached shape (and cached failure); shapes in use stay alive.
    virtual void ClearFileCache() = 0;
    // Drops the cached loads of this exact path, whatever their scale and transform.
    virtual void ClearFileFromCache(std::string_view path) = 0;

    // A new, empty scene named `name`, with an id that no other scene of the process had (its
    // handles name it alone); null with a warning only after the process made 2^32 - 2^20 - 1
    // scenes (asynchronous scenes count; the private copies of NewtonEulerTerms do not).
    virtual Scene* CreateScene(std::string_view name) = 0;
    // Destroys a scene of this context; null and foreign pointers are ignored, the scene of an
    // asynchronous scene or of an inverse-kinematics solver, and a scene while one of its calls is
    // under way (its Step, from a step callback or on another thread), with a warning: "Cannot
    // destroy scene \"<name>\" while it steps (from one of its step callbacks)." or "... while it
    // steps on another thread.". A destroyed scene's pointer must not be used again:
    // a new scene may take its address, and this call (or IsValidScene) would then name that one.
    virtual void DestroyScene(Scene* scene) = 0;
    // The scene with this handle, or null.
    virtual Scene* GetScene(SceneHandle handle) = 0;
    virtual const Scene* GetScene(SceneHandle handle) const = 0;
    // Whether `scene` is a live scene of this context.
    virtual bool IsValidScene(const Scene* scene) const = 0;

    // A scene stepping on a worker thread of its own, named `name`, created on that thread before
    // this returns; null with the error when called on a worker thread, without a worker thread
    // besides the caller (none, or single-threaded mode), or with an error set before.
    virtual AsyncScene* CreateAsyncScene(std::string_view name, Error& error) = 0;
    // The same, created paused.
    virtual AsyncScene* CreateAsyncScenePaused(std::string_view name, Error& error) = 0;
    // Stops the simulation thread after its current turn and destroys the scene; commands queued
    // after that turn began are dropped. Null, foreign and destroyed pointers are ignored. On the
    // scene's own simulation thread (in one of its commands or step callbacks) it would wait for
    // itself: refused with a warning, the scene runs on.
    virtual void DestroyAsyncScene(AsyncScene* asyncScene) = 0;
    // Whether `asyncScene` is a live asynchronous scene of this context.
    virtual bool IsValidAsyncScene(const AsyncScene* asyncScene) const = 0;

    // The debugger link server, created stopped with the context; null once teardown has begun.
    virtual DebugServer* GetDebugServer() = 0;
    virtual const DebugServer* GetDebugServer() const = 0;

    // Process-wide log and assertion switches (the same as the free functions of log_channel.h).
    // False for a channel number outside 0..3.
    static bool IsLogChannelEnabled(LogChannel channel);
    // Switches a channel; a number outside 0..3 is reported on `Warning` and changes nothing.
    static void EnableLogChannelInternal(LogChannel channel, bool enable);
    // The installed log callback, or the default printer; never empty.
    static LogCallback GetLogCallback();
    // Installs the log callback; an empty one restores the default printer.
    static void SetLogCallbackInternal(LogCallback callback);
    // The installed assertion callback, or the default report; never empty.
    static AssertionFailureCallback GetAssertionFailureCallback();
    // Installs the assertion callback; an empty one restores the default report.
    static void SetAssertionFailureCallbackInternal(AssertionFailureCallback callback);

protected:
    virtual ~Context() = default;
};

// A context with `numWorkerThreads` workers, clamped to the logical processors the process may
// run on (those of its affinity mask, within its cgroup's CPU limit); a negative count picks 1
// below 4 physical cores among them and the core count minus 2 otherwise, none when only one
// processor is there (a worker would only take turns with the calling thread). Null, with
// a message on standard error, only on a processor without AVX2 and FMA.
TAVIK_API Context* CreateContext(int numWorkerThreads = -1);
// Destroys the context with everything it owns; null is allowed. Refused with a warning, leaving
// everything as it is, on a worker thread (an asynchronous scene's command or step callback, which
// the teardown would wait for) and while a call of one of its scenes is under way (a Step, from its
// step callbacks or on another thread): "Cannot destroy the context with its scene \"<name>\" while
// it steps ...".
TAVIK_API void DestroyContext(Context* context);

}  // namespace tavik
