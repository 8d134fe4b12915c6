#include <capture/tavik_capture_make_up.h>
#include <capture/tavik_capture_records.h>

#include <ecs/tavik_ecs_register_component.h>

#include <shape/tavik_shape.h>
#include <world/tavik_common_components.h>

#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/log.h>

#include <typlex/city_hash.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tavik::capture::make_up {

namespace {

constexpr char kTag[4] = {'t', 'm', 'k', 'u'};
constexpr uint32_t kStatic = 1;

// One actor as the blob holds it.
struct Entry {
    uint32_t entity;
    int32_t type;       // ActorType
    uint32_t flags;     // kStatic
    uint32_t reserved;  // 0
    uint64_t shape;     // ShapeDigest::value, 0 without a shape
    float size[3];      // extent of the shape's local bounds, 0 without a shape
    float reserved1;    // 0
};
static_assert(sizeof(Entry) == 40);

// What the make-up compares of a shape, worked out once per shape.
struct ShapeDigest {
    uint64_t value = 0;
    NdArray<float, 3> size{};
};

uint64_t Hash(const void* data, size_t bytes) {
    return Typlex::CityHash64(static_cast<const char*>(data), bytes);
}

// The shape's kind, bounds, volume and surface mesh: equal for the same geometry made in any
// context, different for another size or mesh.
ShapeDigest DigestOf(const Shape& shape) {
    ShapeDigest digest;
    Error ignored;
    const Aabb bounds = GetAabb(shape.GetBoundingVolume(ignored));
    for (int a = 0; a < 3; ++a) digest.size[a] = bounds.max[a] - bounds.min[a];
    const char* kind = typeid(shape).name();
    const float volume = shape.GetVolume().value_or(0.0f);
    uint64_t parts[6] = {Hash(kind, std::strlen(kind)), Hash(&bounds.min, sizeof(bounds.min)),
                         Hash(&bounds.max, sizeof(bounds.max)), Hash(&volume, sizeof(volume)), 0, 0};
    if (const auto& mesh = shape.GetSurfaceMesh()) {
        const Span<const NdArray<float, 3>> nodes = mesh->GetCoordinates();
        const Span<const int> triangles = mesh->GetElementConnectivity();
        parts[4] = Hash(nodes.data(), nodes.size() * sizeof(NdArray<float, 3>));
        parts[5] = Hash(triangles.data(), triangles.size() * sizeof(int));
    }
    digest.value = Hash(parts, sizeof(parts)) | 1;  // 0 stands for no shape
    return digest;
}

// The make-up of the registry's actors in the packed order of their CActorInfo storage, with the
// entity lists it was worked out for. A copy starts empty: it belongs to another registry.
struct CMakeUp {
    CMakeUp() = default;
    CMakeUp(const CMakeUp&) {}
    CMakeUp& operator=(const CMakeUp&) {
        *this = CMakeUp();
        return *this;
    }
    CMakeUp(CMakeUp&&) = default;
    CMakeUp& operator=(CMakeUp&&) = default;

    // captures share the scene as readers: one at a time works the make-up out or copies it
    struct Guard {
        Guard() = default;
        Guard(const Guard&) {}
        Guard& operator=(const Guard&) { return *this; }
        std::mutex mutex;
    } guard;
    bool known = false;
    uint64_t lists[3] = {};  // hashes of the actors', static actors' and shapes' entity lists
    std::vector<Entry> entries;
    uint64_t digest = 0;  // of the entries' bytes; 0 for none
};

using Storage = entt::basic_sparse_set<entt::entity>;

uint64_t ListHash(const Storage* storage) { return storage == nullptr ? 0 : records::HashEntities(*storage); }

void Fill(const entt::registry& registry, CMakeUp& made) {
    const auto& actors = *registry.storage<CActorInfo>();
    const Storage* statics = registry.storage<TagStaticActor>();
    const auto* shapes = registry.storage<CShape>();
    made.entries.resize(actors.size());
    // actors mostly share their shapes: the last shape's digest is kept at hand
    const Shape* lastShape = nullptr;
    std::shared_ptr<const ShapeDigest> lastDigest;
    for (size_t i = 0; i < actors.size(); ++i) {
        const entt::entity e = actors.data()[i];
        Entry& entry = made.entries[i];
        entry = Entry{};
        entry.entity = entt::to_integral(e);
        entry.type = static_cast<int32_t>(actors.element_at(i).type);
        entry.flags = statics != nullptr && statics->contains(e) ? kStatic : 0;
        const CShape* owner = shapes != nullptr ? shapes->try_get(e) : nullptr;
        if (owner == nullptr || owner->shape == nullptr) continue;
        if (owner->shape.get() != lastShape) {
            lastShape = owner->shape.get();
            lastDigest = lastShape->GetDerived<ShapeDigest>(
                0, [&] { return std::make_shared<const ShapeDigest>(DigestOf(*lastShape)); });
        }
        entry.shape = lastDigest->value;
        for (int a = 0; a < 3; ++a) entry.size[a] = lastDigest->size[a];
    }
    made.digest = made.entries.empty() ? 0 : Hash(made.entries.data(), made.entries.size() * sizeof(Entry));
}

// The make-up of the registry's actors now: the kept one while the lists it was worked out for are
// unchanged, else worked out again; the caller holds the guard of `made`, the registry's own.
const CMakeUp& Current(const entt::registry& view, CMakeUp* made) {
    const uint64_t lists[3] = {ListHash(view.storage<CActorInfo>()), ListHash(view.storage<TagStaticActor>()),
                               ListHash(view.storage<CShape>())};
    if (made->known && std::memcmp(made->lists, lists, sizeof(lists)) == 0) return *made;
    made->known = false;
    if (view.storage<CActorInfo>() == nullptr)
        made->entries.clear();
    else
        Fill(view, *made);
    std::memcpy(made->lists, lists, sizeof(lists));
    made->known = true;
    return *made;
}

const char* TypeName(int32_t type) {
    switch (static_cast<ActorType>(type)) {
        case ActorType::Rigid:
            return "rigid";
        case ActorType::Soft:
            return "soft";
        case ActorType::Articulated:
            return "articulated";
        case ActorType::Shell:
            return "shell";
        case ActorType::Rod:
            return "rod";
        default:
            return "unknown";
    }
}

std::string ActorName(const entt::registry& registry, entt::entity e) {
    const CActorInfo& info = registry.get<CActorInfo>(e);
    if (info.name.empty()) return Format("The actor (entity %u)", entt::to_integral(e));
    return Format("The actor \"%s\" (entity %u)", info.name.c_str(), entt::to_integral(e));
}

std::string Difference(const entt::registry& registry, const Entry& now, const Entry& captured) {
    const entt::entity e = static_cast<entt::entity>(now.entity);
    const std::string actor = ActorName(registry, e);
    if (now.type != captured.type)
        return Format("%s is a %s actor; the state was captured from a %s actor.", actor.c_str(), TypeName(now.type),
                      TypeName(captured.type));
    if (now.flags != captured.flags)
        return Format("%s is %s; the state was captured from a %s one.", actor.c_str(),
                      (now.flags & kStatic) ? "static" : "dynamic", (captured.flags & kStatic) ? "static" : "dynamic");
    if (now.shape == 0 || captured.shape == 0)
        return Format("%s %s a shape; the state was captured from an actor %s one.", actor.c_str(),
                      now.shape == 0 ? "has no" : "has", captured.shape == 0 ? "without" : "with");
    if (now.shape == captured.shape && std::memcmp(now.size, captured.size, sizeof(now.size)) == 0)
        return Format("%s differs from the captured one in its make-up record.", actor.c_str());
    return Format("%s has another shape (bounds %g x %g x %g m) than the one captured (bounds %g x %g x %g m).",
                  actor.c_str(), now.size[0], now.size[1], now.size[2], captured.size[0], captured.size[1],
                  captured.size[2]);
}

void Refuse(Error& error, const std::string& what) {
    error.SetFirstError("Unable to restore state because the scene's actors are not the ones captured: " + what,
                        __FILE__, __LINE__);
}

// The registry's kept make-up, made with the registry (InitializeOnce), so that captures beside
// one another find it there.
CMakeUp* Kept(entt::registry& registry) {
    CMakeUp* made = registry.ctx().find<CMakeUp>();
    return made != nullptr ? made : &registry.ctx().emplace<CMakeUp>();
}

}  // namespace

void Append(entt::registry& registry, DynamicArrayStreamWriter& writer, Error& error) {
    CMakeUp* kept = Kept(registry);
    const std::lock_guard lock(kept->guard.mutex);
    const CMakeUp& made = Current(registry, kept);
    const uint32_t count = static_cast<uint32_t>(made.entries.size());
    writer.Write(kTag, sizeof(kTag), error);
    writer.Write(&count, sizeof(count), error);
    writer.Write(&made.digest, sizeof(made.digest), error);
    if (count != 0) writer.Write(made.entries.data(), uint64_t{count} * sizeof(Entry), error);
}

void Check(entt::registry& registry, uint32_t version, SpanStreamReader& reader, Error& error) {
    char tag[4];
    uint32_t count = 0;
    uint64_t digest = 0;
    reader.Read(tag, sizeof(tag), error);
    reader.Read(&count, sizeof(count), error);
    if (version >= 2) reader.Read(&digest, sizeof(digest), error);
    if (!error.IsOK() || std::memcmp(tag, kTag, sizeof(kTag)) != 0 || reader.GetNumBytesRemaining() / sizeof(Entry) < count) {
        error.SetFirstError("Capture data is malformed. Expected the actors' make-up after the records.", __FILE__,
                            __LINE__);
        return;
    }
    CMakeUp* kept = Kept(registry);
    const std::lock_guard lock(kept->guard.mutex);
    const CMakeUp& now = Current(registry, kept);
    // the same actors as now, in the same order: their digest tells
    if (version >= 2 && count == now.entries.size() && digest == now.digest)
        return reader.Skip(uint64_t{count} * sizeof(Entry), error);
    // actors made since (a ground added, say) carry no captured values and may stay, and whether
    // the captured entities are all there is the records' to tell (an actor made during a step
    // holds no captured value): the make-up compares the actors both have
    const Storage* actors = std::as_const(registry).storage<CActorInfo>();
    std::vector<uint8_t> seen(now.entries.size(), 0);
    std::vector<uint32_t> gone;
    for (uint32_t i = 0; i < count && error.IsOK(); ++i) {
        Entry captured{};
        reader.Read(&captured, sizeof(captured), error);
        if (!error.IsOK()) return;
        const size_t at =
            actors != nullptr ? actors->try_index(static_cast<entt::entity>(captured.entity)) : Storage::npos;
        if (at == Storage::npos) {
            gone.push_back(captured.entity);
            continue;
        }
        if (seen[at]++ != 0) break;
        if (std::memcmp(&now.entries[at], &captured, sizeof(Entry)) != 0)
            return Refuse(error, Difference(registry, now.entries[at], captured));
    }
    std::sort(gone.begin(), gone.end());
    if (std::adjacent_find(gone.begin(), gone.end()) != gone.end() ||
        std::any_of(seen.begin(), seen.end(), [](uint8_t times) { return times > 1; }))
        error.SetFirstError("Capture data is malformed. An actor appears twice in the actors' make-up.", __FILE__,
                            __LINE__);
}

bool Skip(uint32_t version, SpanStreamReader& reader) {
    Error error;
    char tag[4];
    uint32_t count = 0;
    uint64_t digest = 0;
    reader.Read(tag, sizeof(tag), error);
    reader.Read(&count, sizeof(count), error);
    if (version >= 2) reader.Read(&digest, sizeof(digest), error);
    reader.Skip(uint64_t{count} * sizeof(Entry), error);
    return error.IsOK() && std::memcmp(tag, kTag, sizeof(kTag)) == 0;
}

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CMakeUp>(registry);
    registry.ctx().emplace<CMakeUp>();
}

}  // namespace tavik::capture::make_up
