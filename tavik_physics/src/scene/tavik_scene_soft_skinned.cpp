// The scene's soft skinned actor creation: the skeleton's links and compound, one nested soft actor
// per soft body, and the skinning and blending that tie them together.
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_articulated_contact.h>

#include <articulated/tavik_articulated_actor_params.h>
#include <scene/tavik_context.h>
#include <shape/tavik_shape.h>
#include <skinned/tavik_blended.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>

#include <tavik/actor.h>
#include <tavik_core/utils/debug_inl.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace tavik {

namespace scene_soft_skinned {

// Returns the part after the last slash as a view into the caller's characters, so it is good only
// while they live. "robot/left/hand" gives "hand", a name without a slash comes back whole, and
// one ending in a slash gives an empty view.
std::string_view LocalName(std::string_view name) {
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The explicit length of 3 is needed: built from the bare literal, the view would end at the NUL
// and names with an embedded NUL would pass. Slashes must stay out of local names because
// LocalName splits actor names at them.
bool HasForbiddenCharacter(std::string_view name) {
    return name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// Unnamed soft bodies get "soft_<i>", or the first free "soft_<k>" when that is taken.
void NameSoftBodies(SoftSkinnedActorParams& params) {
    // Gathers link names and the soft names already given before generating any, so that a
    // generated name cannot take one that a later body in the list holds explicitly.
    std::set<std::string> taken;
    for (const ArticulatedLinkParams& link : params.skeletonParams.links) {
        TAVIK_ASSERT(!link.name.empty(), "Expected skeleton link names to be autocorrected first.");
        taken.emplace(link.name.c_str());
    }
    for (const SoftActorParams& soft : params.softParams)
        if (!soft.name.empty()) taken.emplace(soft.name.c_str());
    for (size_t i = 0; i < params.softParams.size(); ++i) {
        SoftActorParams& soft = params.softParams[i];
        if (!soft.name.empty()) continue;
        std::string name = "soft_" + std::to_string(i);
        // With bodies named "" and "soft_0", i = 0 first tries "soft_0", which is taken; k = 0
        // tries it again, and k = 1 ends the loop with "soft_1".
        for (int k = 0; taken.count(name) != 0; ++k) name = "soft_" + std::to_string(k);
        soft.name = name.c_str();
        // Recorded at once, so that the next unnamed body sees this name as taken too.
        taken.insert(name);
    }
}

// Links and soft bodies share one set of names, because both become children of the same
// articulation: a body called like a link is a duplicate. Runs after NameSoftBodies, since an
// empty name is an error here.
void CheckLocalNames(const SoftSkinnedActorParams& params, Error& error) {
    // Holds views into the names in `params`, which stay unchanged while this function runs.
    std::set<std::string_view> seen;
    const auto check = [&](std::string_view name) {
        if (!error.IsOK()) return;
        if (name.empty())
            error.SetFirstError("Nested actor local name must be non-empty.", __FILE__, __LINE__);
        else if (HasForbiddenCharacter(name))
            error.SetFirstError("Nested actor local name must not contain '/', '\\', or embedded NUL characters.",
                                __FILE__, __LINE__);
        else if (!seen.insert(name).second)
            error.SetFirstError("Duplicate nested actor local name.", __FILE__, __LINE__);
    };
    for (const ArticulatedLinkParams& link : params.skeletonParams.links)
        check(std::string_view(link.name.data(), link.name.size()));
    for (const SoftActorParams& soft : params.softParams) check(std::string_view(soft.name.data(), soft.name.size()));
}

// Leaves an error already set as it is. An empty list is valid and means that the bodies keep the
// skinning of their own shapes; otherwise entry k names the link that carries soft body k. The
// creation later indexes its attachments by soft body, so the equal sizes checked here are a
// precondition there.
void CheckAttachLinks(const SoftSkinnedActorParams& params, Error& error) {
    if (!error.IsOK() || params.softAttachLinks.empty()) return;
    if (params.softAttachLinks.size() != params.softParams.size()) {
        error.SetFirstError("SoftSkinnedActorParams::softAttachLinks must be empty or 1-to-1 with softParams.",
                            __FILE__, __LINE__);
        return;
    }
    for (const DynamicString& entry : params.softAttachLinks) {
        const std::string_view name(entry.data(), entry.size());
        if (name.empty()) {
            error.SetFirstError("SoftSkinnedActorParams::softAttachLinks entries must be non-empty.", __FILE__,
                                __LINE__);
        } else if (HasForbiddenCharacter(name)) {
            error.SetFirstError("SoftSkinnedActorParams::softAttachLinks entries must not contain '/', '\\', or "
                                "embedded NUL characters.",
                                __FILE__, __LINE__);
        } else {
            bool found = false;
            // Compares against the skeleton's local names by full length, so names are matched
            // whole and with case. Several bodies may name the same link; nothing here requires
            // the entries to differ.
            for (const ArticulatedLinkParams& link : params.skeletonParams.links)
                found = found || std::string_view(link.name.data(), link.name.size()) == name;
            if (!found)
                error.SetFirstError(
                    "SoftSkinnedActorParams::softAttachLinks entry does not match any skeleton link local name.",
                    __FILE__, __LINE__);
        }
        if (!error.IsOK()) return;
    }
}

// The terms on `params` are shared by the nested bodies, while those on `soft` are its own. With
// the three shared terms off, a body with hasInertia set passes and one with neither inertia nor
// stress is refused. Gravity on the body itself is an error even when other terms are on.
void CheckEnergyTerms(const SoftSkinnedActorParams& params, Error& error) {
    for (const SoftActorParams& soft : params.softParams) {
        if (!error.IsOK()) return;
        if (soft.hasGravity) {
            error.SetFirstError("Must disable gravity for underlying soft skinned actors.", __FILE__, __LINE__);
        } else if (!params.hasGravity && !params.hasInertia && !params.hasStress && !soft.hasInertia &&
                   !soft.hasStress) {
            error.SetFirstError("Each underlying soft skinned actor must have at least one energy term enabled: "
                                "gravity, inertia or stress on the SoftSkinnedActorParams (posed), or inertia or "
                                "stress on its SoftActorParams (unposed).",
                                __FILE__, __LINE__);
        }
    }
}

// NaN fails every comparison, so it is refused too.
bool IsIdentity(const TransformRT& t) {
    // An absolute tolerance for each component: 0.0000005 off passes, 0.00001 off does not. The
    // quaternion's w must be near +1, so (0, 0, 0, -1) is refused although it describes the same
    // rotation.
    const auto near = [](float value, float expected) { return std::abs(value - expected) <= 1e-6f; };
    return near(t.rotation.x, 0) && near(t.rotation.y, 0) && near(t.rotation.z, 0) && near(t.rotation.w, 1) &&
           near(t.translation[0], 0) && near(t.translation[1], 0) && near(t.translation[2], 0);
}

// A copy of `shape` sharing everything but its skinning: every node on link `link` with weight 1.
std::shared_ptr<const TetrahedralMeshShape> RigidlyAttached(const TetrahedralMeshShape& shape, int link) {
    // Comes before GetGridSdf is read for the copy below, which takes over the result.
    shape.GetSdfSemaphore().Wait();
    auto skinning = std::make_shared<SkinningData>();
    const int n = shape._mesh->GetNumNodes();
    skinning->weightsPerNode = 1;
    // One index and one weight per node, matching weightsPerNode = 1. For 4 nodes and link 2 this
    // gives indices 2, 2, 2, 2 and weights 1, 1, 1, 1.
    skinning->indices.resize(size_t(n), link);
    skinning->weights.resize(size_t(n), 1.0f);
    return std::make_shared<TetrahedralMeshShape>(shape._mesh, std::move(skinning), shape._constrainedNodes,
                                                  shape._blending, shape._visualMesh, shape._visualMeshEmbedding,
                                                  shape.GetGridSdf(), shape.GetRomData(), shape.GetSampleMeshes(),
                                                  shape.GetContactSamples(), shape._material);
}

}  // namespace scene_soft_skinned

// Runs the experimental creation with default settings, whose empty softParams list means no
// special settings for any body. The entry taken here is still held when that function takes its
// own, so the two nest on this thread.
Actor* SceneImpl::CreateSoftSkinnedActor(SoftSkinnedActorParams const& params, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::CreateSoftSkinnedActor", error);
    if (!entry) return nullptr;
    return experimental::CreateSoftSkinnedActor(this, params, experimental::ExperimentalSoftSkinnedActorParams{},
                                                error);
}

namespace experimental {

// Prepares and checks the parameters, then hands them to CreateSoftSkinnedActorImpl. Nothing is
// created in the scene until that call, so the early returns here have nothing to undo.
Actor* CreateSoftSkinnedActor(Scene* scene, SoftSkinnedActorParams const& params,
                              ExperimentalSoftSkinnedActorParams const& experimentalParams, Error& error) {
    using namespace scene_soft_skinned;
    const SceneGate::Entry entry = EnterScene(scene, "experimental::CreateSoftSkinnedActor", error);
    if (scene == nullptr) error.SetFirstError("Null scene pointer.", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    // Correction, naming and the transform reset below write to this copy; the caller's parameters
    // stay as given.
    SoftSkinnedActorParams copy(params);
    AutoCorrect(copy.skeletonParams, error);
    if (!error.IsOK()) return nullptr;
    // Must follow AutoCorrect, which gives unnamed links their names, and come before
    // CheckLocalNames, which refuses empty ones.
    NameSoftBodies(copy);
    Validate(copy.skeletonParams, error);
    CheckLocalNames(copy, error);
    CheckAttachLinks(copy, error);
    if (!error.IsOK()) return nullptr;
    CheckEnergyTerms(copy, error);
    if (!error.IsOK()) return nullptr;
    for (SoftActorParams& soft : copy.softParams) {
        if (!IsIdentity(soft.worldFromLocal)) {
            error.SetFirstError("SoftActorParams::worldFromLocal must be identity for nested soft actors of a "
                                "soft-skinned actor; the soft actor's shape must be defined directly in the "
                                "articulated actor's reference frame.",
                                __FILE__, __LINE__);
            return nullptr;
        }
        // A transform within the tolerance is replaced by the exact identity, so that its small
        // remainder does not reach the nested actor.
        soft.worldFromLocal = TransformRT{};
    }
    std::shared_ptr<const ArticulatedBodyShape> shape = GetArticulatedShape(copy.skeletonParams, error);
    if (!error.IsOK()) return nullptr;
    return static_cast<SceneImpl*>(scene)->CreateSoftSkinnedActorImpl(copy, experimentalParams, std::move(shape),
                                                                      error);
}

}  // namespace experimental

// Works in two stages. Up to the CreationScope it only looks up shapes and checks, and returns
// null directly. After that it creates the links, the skeleton actor and the soft bodies, then
// ties them together, and each failure goes through fail(). Callers must have named the bodies and
// checked the attach links beforehand.
Actor* SceneImpl::CreateSoftSkinnedActorImpl(SoftSkinnedActorParams const& params,
                                             experimental::ExperimentalSoftSkinnedActorParams const& experimentalParams,
                                             std::shared_ptr<const ArticulatedBodyShape> shape, Error& error) {
    using namespace scene_articulated;
    using namespace scene_soft_skinned;
    if (!error.IsOK()) return nullptr;
    const size_t numSoft = params.softParams.size();
    // Entry k of the experimental settings belongs to soft body k, so a partial list is refused
    // rather than matched by guess.
    if (!experimentalParams.softParams.empty() && experimentalParams.softParams.size() != numSoft) {
        error.SetFirstError("Unexpected number of experimental soft actor params. Expected one for each soft actor or "
                            "zero.",
                            __FILE__, __LINE__);
        return nullptr;
    }
    if (shape == nullptr) {
        error.SetFirstError("Invalid articulated shape.", __FILE__, __LINE__);
        return nullptr;
    }
    const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();
    if (articulated::GetReducedDofsSize(info.dofInfos) == 0) {
        error.SetFirstError("A soft-skinned actor cannot be bound to a zero-DOF skeleton (all joints are Hard).",
                            __FILE__, __LINE__);
        return nullptr;
    }
    const ArticulatedActorParams& skeleton = params.skeletonParams;
    // No skin means looking up a default handle. A null result without an error is a valid case:
    // the actor is then made without a blended skin, and the null is passed on to the skinning and
    // blending steps below.
    std::shared_ptr<const Shape> skinShape =
        LookUpSkinShape(*_context, skeleton.skin.has_value() ? skeleton.skin->shape : ShapeHandle{}, error);
    if (!error.IsOK()) return nullptr;
    if (skinShape == nullptr && skeleton.skin.has_value() && skeleton.skin->boundarySubsampling.has_value()) {
        error.SetFirstError("Do not pass skin subsampling settings to non-blended soft skinned actor", __FILE__,
                            __LINE__);
        return nullptr;
    }
    std::vector<std::shared_ptr<const TetrahedralMeshShape>> softShapes(numSoft);
    for (size_t k = 0; k < numSoft; ++k) {
        std::shared_ptr<const Shape> soft = _context->GetShapeSharedPtr(params.softParams[k].shape, error);
        const Shape* raw = soft.get();
        // Compares the exact type, so a class derived from TetrahedralMeshShape is refused as
        // well; the static cast below relies on this. The null test must come first, since typeid
        // would dereference the pointer.
        if (raw == nullptr || typeid(*raw) != typeid(TetrahedralMeshShape)) {
            error.SetFirstError("Invalid soft shape.", __FILE__, __LINE__);
            return nullptr;
        }
        softShapes[k] = std::static_pointer_cast<const TetrahedralMeshShape>(soft);
        // its constrained nodes are what holds a full-order body to the skeleton: without them it
        // would fall off its links
        const bool reduced = !experimentalParams.softParams.empty() && experimentalParams.softParams[k].rom.has_value();
        const auto& constrained = softShapes[k]->_constrainedNodes;
        if (!reduced && (constrained == nullptr || constrained->nodes.empty())) {
            error.SetFirstError("A soft body of a soft-skinned actor must have constrained nodes: nothing else holds it "
                                "to the skeleton.",
                                __FILE__, __LINE__);
            return nullptr;
        }
    }

    // a failure anywhere below leaves nothing of the actor
    CreationScope scope(*this);
    // Every exit after this point that reports a failure must use this instead of a bare return,
    // or the actors created so far would stay in the scene. The cause stays in `error`.
    const auto fail = [&scope]() -> Actor* {
        scope.Undo();
        return nullptr;
    };
    const size_t numLinks = info.linkParents.size();
    std::vector<ActorHandle> links(numLinks);
    std::vector<ShapeHandle> linkShapes(numLinks);
    // Fills `links` and `linkShapes` through spans, which cannot grow, so both vectors are sized
    // beforehand. The links come before the skeleton actor because that one is built from their
    // handles.
    CreateArticulatedLinkActorsImpl(skeleton.name.c_str(), Span<const ArticulatedLinkParams>(skeleton.links),
                                    params.enableCollidingLinks, shape, skeleton.worldFromRoot,
                                    Span<ActorHandle>(links), Span<ShapeHandle>(linkShapes), error);
    if (!error.IsOK()) return fail();
    Actor* skeletonActor = CreateArticulatedActorImpl(skeleton, false, shape, Span<const ActorHandle>(links),
                                                      skinShape, error);
    if (!error.IsOK() || skeletonActor == nullptr) return fail();

    std::unordered_map<std::string, int> linkByName;
    for (size_t k = 0; k < numLinks; ++k) {
        const Actor* link = GetActor(links[k]);
        TAVIK_ASSERT(link != nullptr, "Invalid actor");
        // Maps the local name to the link's position in `links`, taken from the created actors and
        // not from the order in the parameters. "robot/hand" at position 2 is stored as "hand"
        // with 2.
        if (link != nullptr) linkByName[std::string(LocalName(link->GetName()))] = int(k);
    }
    std::vector<int32_t> attach;
    for (const DynamicString& name : params.softAttachLinks) {
        const auto found = linkByName.find(std::string(name.c_str()));
        if (found == linkByName.end()) {
            error.SetFirstError("Invalid link id", __FILE__, __LINE__);
            return fail();
        }
        // Appended in the order of the soft bodies, so attach[k] is the link index for soft body
        // k. The vector stays empty when no attachment was asked for.
        attach.push_back(found->second);
    }
    // Replaces the pointers held here and leaves the context's shapes alone, so other actors using
    // them keep their own skinning. The copies carry over the constrained nodes checked above.
    if (!attach.empty())
        for (size_t k = 0; k < numSoft; ++k) softShapes[k] = RigidlyAttached(*softShapes[k], attach[k]);

    const std::string articulation =
        skeleton.name.empty() ? std::string("unnamed_articulation") : std::string(skeleton.name.c_str());
    std::vector<ActorHandle> softHandles(numSoft);
    for (size_t k = 0; k < numSoft; ++k) {
        SoftActorParams soft(params.softParams[k]);
        // A body "belly" of the skeleton "robot" becomes "robot/belly"; without a skeleton name it
        // becomes "unnamed_articulation/belly".
        soft.name = (articulation + "/" + params.softParams[k].name.c_str()).c_str();
        experimental::ExperimentalSoftActorParams settings =
            experimentalParams.softParams.empty() ? experimental::ExperimentalSoftActorParams{}
                                                  : experimentalParams.softParams[k];
        // Overrides whatever the caller's settings say: the body's shape is defined in the
        // articulated actor's reference frame, and moving its centre would part the two.
        settings.useRecentering = false;
        Actor* actor = CreateSoftActorImpl(soft, settings, true, softShapes[k], error);
        if (!error.IsOK() || actor == nullptr) return fail();
        softHandles[k] = actor->GetHandle();
        // Matches the check on constrained nodes above: a body with a reduced model may have none
        // and is skipped here.
        if (!settings.rom.has_value()) actor->AddPermanentBoundaryConditionsOnConstrainedNodes(error);
        if (!error.IsOK()) return fail();
    }

    // the links that touch by construction, and each rigidly attached body with its link
    std::vector<ContactNode> nodes;
    std::vector<ContactEdge> edges;
    LinkContactGraph(*shape, info, Span<const ActorHandle>(links), Span<const ShapeHandle>(linkShapes), nodes, edges);
    for (size_t k = 0; k < attach.size(); ++k) {
        nodes.push_back({softHandles[k], true, {}});
        // Uses the link index as a node index, so the links must come first in `nodes` and in
        // order. With three link nodes and bodies attached to links 2 and 0, the bodies become
        // nodes 3 and 4, with edges 3-2 and 4-0.
        AddContactEdge(nodes, edges, isize(nodes) - 1, attach[k], false);
    }
    // Built once the graph is complete, because its flags are sized to the number of nodes at this
    // moment; a node added later would have none.
    ContactWalk walk{*this, nodes, edges, std::vector<bool>(nodes.size(), false), {}, 0};
    walk.Run(error);
    if (!error.IsOK()) return fail();

    ErrorAssert lookup;
    const entt::entity skeletonEntity = GetEntity(_registry, skeletonActor->GetHandle(), lookup);
    // The soft bodies are tied to the skeleton one by one before the blend below takes them
    // together. get_or_emplace leaves a component that is already there untouched and adds a
    // default one otherwise.
    for (size_t k = 0; k < numSoft; ++k) {
        ErrorAssert softLookup;
        const entt::entity e = GetEntity(_registry, softHandles[k], softLookup);
        // the soft body hangs in the skeleton's frame held by its own conditions, if any
        _registry.get_or_emplace<CDofPositionsBC>(e);
        skinned::InitSkinnedActor(_registry, e, params, skinShape == nullptr, skeletonActor->GetHandle(), error);
        if (!error.IsOK()) return fail();
    }
    // the blend's compound with its island
    if (!HasRoomFor(kActorEntities, error)) return fail();
    // Given the skeleton's entity and the handles of its soft bodies. The room is asked for just
    // before, since EntitiesHeld counts a blended actor twice, once as a compound and once for its
    // island.
    blended::InitBlendedActor(_registry, skeletonEntity, skeleton, Span<const ActorHandle>(softHandles), skinShape,
                              error);
    if (!error.IsOK()) return fail();
    // Present only on actors with rigid attachments; element k is the link index of soft body k.
    if (!attach.empty()) _registry.emplace<CSoftAttachmentLinks>(skeletonEntity).value.assign(attach.begin(), attach.end());
    // The skeleton actor stands for the whole; the links and soft bodies remain actors of their
    // own, reached by their handles.
    return skeletonActor;
}

}  // namespace tavik
