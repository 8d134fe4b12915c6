#pragma once
// The scene's half of the debugger link: one per scene while a client is connected. It paces the
// scene's steps from inside its step callbacks (pause, single step, real time, fast forward),
// restores the initial state on request and sends snapshots of actors, meshes and debug drawing.
// Everything but queueing and the link detach runs on the thread that steps the scene.
#include <tavik/query.h>
#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/net/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tavik {

class SceneImpl;

namespace net {
class Message;
class MessageServer;
}  // namespace net

namespace dbg {

// Bytes of request objects one scene debugger holds waiting for the scene's thread; a request
// beyond is refused.
inline constexpr size_t kMaxQueuedRequestBytes = size_t(1) << 20;

// The queries freed debuggers registered on a scene's actors (actor handle, query), cancelled by
// the scene's next step, whose thread owns the actors. The scene and its debuggers share it, so a
// debugger freed after its scene leaves them with it.
struct RetiredQueries {
    std::mutex mutex;
    DynamicArray<std::pair<uint64_t, QueryHandle>> queries;
};

class SceneDebugger {
public:
    virtual ~SceneDebugger() = default;

    // Handles the queued requests and sends a due automatic sync; on the scene's thread.
    virtual void Update(SceneImpl* scene) = 0;
    virtual StepMode GetStepMode() const = 0;
    // The clock of every time value, in seconds; empty installs a steady clock counting from now.
    virtual void SetClock(std::function<double()> clock) = 0;
    // Takes a step or sync request for the scene; from any thread, never blocking for long.
    // False, the request dropped, when the queue holds kMaxQueuedRequestBytes already or the
    // link has gone.
    virtual bool QueueMessage(std::unique_ptr<net::Message> message) = 0;
    // From the link: sends nothing more, stops pacing the scene and hands back the queued
    // requests, unanswered (the link answers them when the scene goes away). Freed when the last
    // reference goes (the link's and the scene's at once, or the step's that runs it); its
    // queries then go to the scene's RetiredQueries.
    virtual DynamicArray<std::unique_ptr<net::Message>> DetachLink(SceneImpl* scene) = 0;
};

// A paused debugger of `scene` for `client` (not 0), sending through `server`.
std::shared_ptr<SceneDebugger> CreateSceneDebugger(net::ClientId client, SceneImpl* scene, net::MessageServer& server);

}  // namespace dbg
}  // namespace tavik
