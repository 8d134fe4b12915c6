/*
 * Hands out scene ids and remembers which context each public one went to. One locked issuer
 * counts public ids upwards without reuse and recycles the private ids above them. Ownership is
 * kept as runs sorted by first id: a run reaches up to the id before the next run's first, and
 * ContextOf finds it by binary search. The value 0 stands for no id or no context.
 */
#include <world/tavik_scene_ids.h>

#include <tavik_core/utils/log.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tavik::scene_ids {

namespace {

// ids in runs given to one context each: contexts that make scenes in turn add one run per turn
struct Run {
    uint64_t first;
    uint64_t context;
};

struct Issuer {
    std::mutex mutex;
    std::vector<Run> runs;
    uint64_t next = 1;
    std::vector<uint32_t> freePrivate;  // ids of ended private scenes
    uint64_t nextPrivate = kMaxSceneId + 1;
};

// never destroyed: contexts may outlive the static objects of the library
Issuer& TheIssuer() {
    static Issuer* const issuer = new Issuer;
    return *issuer;
}

std::atomic<uint64_t> s_lastContext{0};

}  // namespace

uint64_t NewContextNumber() { return s_lastContext.fetch_add(1) + 1; }

uint64_t Issue(uint64_t context) {
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    if (issuer.next > kMaxSceneId) return 0;
    const uint64_t id = issuer.next++;
    // A context that issues again right away extends its last run. Ids 1 and 2 for context 1, 3
    // for context 2 and 4 for context 1 give runs starting at 1, 3 and 4.
    if (issuer.runs.empty() || issuer.runs.back().context != context) issuer.runs.push_back({id, context});
    return id;
}

uint64_t IssuePrivate() {
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    if (!issuer.freePrivate.empty()) {
        const uint64_t id = issuer.freePrivate.back();
        issuer.freePrivate.pop_back();
        return id;
    }
    if (issuer.nextPrivate > kMaxSceneId + kNumPrivateSceneIds) return 0;
    return issuer.nextPrivate++;
}

void ReleasePrivate(uint64_t id) {
    // This also ignores the 0 that IssuePrivate returns when it has no id left. An id must be
    // given back once only, since the free list is not searched for duplicates.
    if (!IsPrivate(id)) return;
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    issuer.freePrivate.push_back(static_cast<uint32_t>(id));
}

bool IsPrivate(uint64_t id) { return id > kMaxSceneId && id <= kMaxSceneId + kNumPrivateSceneIds; }

size_t NumPrivateHeld() {
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    return size_t(issuer.nextPrivate - (kMaxSceneId + 1)) - issuer.freePrivate.size();
}

void ForgetContext(uint64_t context) {
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    std::vector<Run>& runs = issuer.runs;
    // its ids fall to the run before (whose context never made their scenes): runs of one context
    // that now meet become one
    std::vector<Run> kept;
    kept.reserve(runs.size());
    for (const Run& run : runs) {
        if (run.context == context) continue;
        // With runs at 1, 3 and 4 of contexts 1, 2 and 1, forgetting context 2 leaves just the run
        // at 1, and id 3 then answers context 1.
        if (!kept.empty() && kept.back().context == run.context) continue;
        kept.push_back(run);
    }
    runs.swap(kept);
}

size_t NumRuns() {
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    return issuer.runs.size();
}

uint64_t ContextOf(uint64_t id) {
    Issuer& issuer = TheIssuer();
    std::lock_guard lock(issuer.mutex);
    if (id == 0 || id >= issuer.next) return 0;
    const auto after = std::upper_bound(issuer.runs.begin(), issuer.runs.end(), id,
                                        [](uint64_t value, const Run& run) { return value < run.first; });
    // The run before the first one that starts above the id holds it; there is none when the runs
    // at the front were forgotten.
    return after == issuer.runs.begin() ? 0 : std::prev(after)->context;
}

// A private id has no context in the runs, so it is never reported as foreign.
bool IsOfAnotherContext(uint64_t id, uint64_t own) {
    const uint64_t context = ContextOf(id);
    const uint64_t ownContext = ContextOf(own);
    return context != 0 && ownContext != 0 && context != ownContext;
}

std::string ForeignContextMessage(const char* kind, uint64_t value, const char* object) {
    return Format("The %s (%llu) was made by another Context; %s is used only in the Context that made it.", kind,
                  static_cast<unsigned long long>(value), object);
}

}  // namespace tavik::scene_ids
