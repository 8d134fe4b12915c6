#pragma once
// Scene ids unique in the process. Every handle of a scene's objects carries its scene's id, and
// every context numbered its first scene alike: an id now names one scene of one context however
// many contexts and scenes came before, so a handle of another context or scene never names one
// of this scene's objects.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavik::scene_ids {

// The number of a new context, unique in the process (from 1).
uint64_t NewContextNumber();
// A new scene id of the context numbered `context`, from 1 to kMaxSceneId; 0 once all are spent.
uint64_t Issue(uint64_t context);
// An id for a private scene of the library (a copy none of whose handles leaves it), from the ids
// above kMaxSceneId: given again once its scene ends (ReleasePrivate), so copies spend none of
// the ids for the process's life and no two live scenes share one; 0 while all kNumPrivateSceneIds
// are held. The free ids kept are at most the private scenes that lived at once.
uint64_t IssuePrivate();
// Gives back the id of a private scene that ends.
void ReleasePrivate(uint64_t id);
// Whether `id` is one of the private scenes' ids.
bool IsPrivate(uint64_t id);
// The private ids held now (issued and not given back).
size_t NumPrivateHeld();
// Frees the runs of ids of the context numbered `context`, which ends: the issuer keeps one run
// for each turn between the living contexts that made scenes, however many contexts came and went.
void ForgetContext(uint64_t context);
// The runs the issuer keeps now.
size_t NumRuns();
// The number of the context that was given scene id `id`; 0 for an id never given. An id of an
// ended context answers the context whose run it falls into (never one that is given it again).
uint64_t ContextOf(uint64_t id);
// Whether scene ids `id` and `own` were both given, to different contexts.
bool IsOfAnotherContext(uint64_t id, uint64_t own);

// Handles keep the scene id in 32 bits; the top 2^20 ids are the private scenes' (a million live
// copies at once, each a scene of its own, is more than the memory of a machine holds).
inline constexpr uint64_t kNumPrivateSceneIds = uint64_t(1) << 20;
inline constexpr uint64_t kMaxSceneId = 0xFFFFFFFF - kNumPrivateSceneIds;

// "The <kind> (<value>) was made by another Context; <object> is used only in the Context that
// made it.", the refusal of every handle kind given to a context that did not make it.
std::string ForeignContextMessage(const char* kind, uint64_t value, const char* object);

}  // namespace tavik::scene_ids
