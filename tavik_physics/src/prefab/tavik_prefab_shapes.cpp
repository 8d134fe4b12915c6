// The shape stage of a description load: every shape file the actors of the tree name is loaded
// into the context, with the record's placement and the tree's scale baked in, and its handle
// goes into the record's hidden shape member.
#include <tavik/context.h>
#include <tavik/prefab_import.h>

#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>
#include <typlex/json.h>

#include "io/prefab_record_builder.h"
#include "prefab/tavik_prefab_instance.h"
#include "prefab/tavik_prefab_load.h"
#include "prefab/tavik_prefab_shape_key.h"

#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tavik::prefab {

namespace detail {

const Typlex::TypeInfo* TavikShapeKey::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = MakeRecord<TavikShapeKey>("TavikShapeKey", [](auto& record) {
        record.Field("fullPath", &TavikShapeKey::fullPath)
            .Field("shapeScale", &TavikShapeKey::shapeScale)
            .Field("shapeRotation", &TavikShapeKey::shapeRotation)
            .Field("shapeTranslation", &TavikShapeKey::shapeTranslation)
            .Units("m");
    });
    return s_typeInfo;
}

}  // namespace detail

namespace {

using detail::Times;
using detail::V3;

// Where a shape comes from and how it is placed.
struct ShapeSource {
    std::string_view path;  // as written in the description
    V3 scale;
    Quaternion rotation;
    V3 translation;
};

// A shape as written in one description: the path before it is made full, and the bits of its
// placement. Equal sources have equal cache keys, so the key's text is made once per distinct
// source rather than once per record.
struct SourceKey {
    std::string_view path;
    std::array<uint32_t, 10> bits;

    bool operator==(const SourceKey&) const = default;
};

SourceKey KeyOf(const ShapeSource& source) {
    SourceKey key{source.path, {}};
    float values[10] = {source.scale[0],      source.scale[1],      source.scale[2],      source.rotation.x,
                        source.rotation.y,    source.rotation.z,    source.rotation.w,    source.translation[0],
                        source.translation[1], source.translation[2]};
    std::memcpy(key.bits.data(), values, sizeof(values));
    return key;
}

struct SourceKeyHash {
    size_t operator()(const SourceKey& key) const {
        size_t hash = std::hash<std::string_view>()(key.path);
        for (uint32_t bits : key.bits) hash = (hash ^ bits) * 1099511628211ull;
        return hash;
    }
};

// One shape stage over a tree. A description reached again with the same scale factor (a nested
// file shared by several references) has its shapes already.
class ShapeStage {
public:
    ShapeStage(std::string_view basePath, Context* context, detail::LoadMode mode)
        : _basePath(basePath), _context(context), _mode(mode) {}

    void Visit(ScenePrefab& prefab, float s, Error& error) {
        if (std::find(_visitStack.begin(), _visitStack.end(), &prefab) != _visitStack.end()) {
            error.SetFirstError(detail::kSelfReferenceMessage, __FILE__, __LINE__);
            return;
        }
        if (int(_visitStack.size()) > kMaxNestingDepth) {
            error.SetFirstError(detail::kTooDeepMessage, __FILE__, __LINE__);
            return;
        }
        if (AlreadyLoaded(prefab, s)) return;
        _visitStack.push_back(&prefab);
        Level level{prefab, s, {}, {}};
        VisitActors(level, error);
        for (PrefabReference& reference : prefab.prefabs) {
            if (!error.IsOK()) break;
            if (!reference.loadedPrefab) continue;
            Visit(*reference.loadedPrefab, s * reference.scale, error);
            if (!error.IsOK()) {
                const std::string_view name = reference.loadedPrefab->sourcePath
                                                  ? std::string_view(*reference.loadedPrefab->sourcePath)
                                                  : std::string_view(reference.path);
                TAVIK_LOG(LogChannel::Error, "Prefab failed to load shapes for nested prefab \"%.*s\"",
                          int(name.size()), name.data());
            }
        }
        _visitStack.pop_back();
    }

private:
    // One description's stage: its factor and its shape cache.
    struct Level {
        ScenePrefab& prefab;
        float s;
        std::unordered_map<std::string, ShapeHandle> cache;
        // the cache entry of each source met so far (entries of an unordered map stay in place)
        std::unordered_map<SourceKey, ShapeHandle*, SourceKeyHash> entryBySource;
    };

    bool AlreadyLoaded(const ScenePrefab& prefab, float s) {
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof(bits));
        const auto [it, inserted] = _loaded.emplace(&prefab, bits);
        if (inserted) return false;
        if (_mode == detail::LoadMode::MissingOnly || it->second == bits) return true;
        it->second = bits;
        return false;
    }

    void VisitActors(Level& level, Error& error) {
        ActorLists& actors = level.prefab.actors;
        for (ArticulatedActorPrefab& articulated : actors.articulated)
            if (error.IsOK()) LoadArticulated(level, articulated, error);
        for (RigidActorPrefab& rigid : actors.rigid) {
            if (!error.IsOK()) return;
            LoadRequired(level, {rigid.shape, Times(level.s, rigid.scale), rigid.shapeRotation,
                                 Times(level.s, rigid.shapeTranslation)},
                         static_cast<RigidActorParams&>(rigid).shape,
                         "Prefab failed to load shape \"%s\", referenced by rigid actor \"%s\"", rigid.name, error);
        }
        for (SoftActorPrefab& soft : actors.soft)
            if (error.IsOK()) LoadSoft(level, soft, error);
        for (SoftSkinnedActorPrefab& skinned : actors.softSkinned) {
            if (error.IsOK()) LoadArticulated(level, skinned.skeletonParams, error);
            for (SoftActorPrefab& soft : skinned.softParams)
                if (error.IsOK()) LoadSoft(level, soft, error);
        }
    }

    void LoadArticulated(Level& level, ArticulatedActorPrefab& actor, Error& error) {
        const float m = level.s * actor.scale;
        for (ArticulatedLinkPrefab& link : actor.links) {
            if (link.shape.empty()) continue;
            const ShapeSource source{link.shape, Times(m, link.shapeScale), link.shapeRotation,
                                     Times(m, link.shapeTranslation)};
            if (!Load(level, source, static_cast<ArticulatedLinkParams&>(link).shape, error)) {
                LogFailure("Prefab failed to load articulated link shape \"%s\", referenced by articulated actor "
                           "\"%s\"",
                           level, link.shape, actor.name);
                return;
            }
        }
        if (actor.skin && !actor.skin->shape.empty()) {
            const ShapeSource source{actor.skin->shape, {m, m, m}, Quaternion(), {}};
            if (!Load(level, source, static_cast<ArticulatedSkinParams&>(*actor.skin).shape, error))
                LogFailure("Prefab failed to load skin shape \"%s\", referenced by articulated actor \"%s\"", level,
                           actor.skin->shape, actor.name);
        }
    }

    void LoadSoft(Level& level, SoftActorPrefab& soft, Error& error) {
        LoadRequired(level, {soft.shape, Times(level.s, soft.scale), soft.shapeRotation,
                             Times(level.s, soft.shapeTranslation)},
                     static_cast<SoftActorParams&>(soft).shape,
                     "Prefab failed to load shape \"%s\", referenced by soft actor \"%s\"", soft.name, error);
        if (!error.IsOK() || soft.flowFile.empty()) return;
        // the learned map follows the tree's scale only, not the actor's
        const ShapeSource flow{soft.flowFile, {level.s, level.s, level.s}, Quaternion(), {}};
        if (!Load(level, flow, soft.flowShape, error))
            LogFailure("Prefab failed to load Zadu Zuru file \"%s\", referenced by soft actor \"%s\"", level,
                       soft.flowFile, soft.name);
    }

    // A shape the actor cannot do without: an empty path fails too.
    void LoadRequired(Level& level, const ShapeSource& source, ShapeHandle& target, const char* failureFormat,
                      std::string_view actorName, Error& error) {
        if (!Load(level, source, target, error)) LogFailure(failureFormat, level, source.path, actorName);
    }

    // False with the error set when the shape cannot be had.
    bool Load(Level& level, const ShapeSource& source, ShapeHandle& target, Error& error) {
        if (_mode == detail::LoadMode::MissingOnly && target.value != 0) return true;
        if (source.path.empty()) {
            error.SetFirstError("Empty shape file path.", __FILE__, __LINE__);
            return false;
        }
        const SourceKey sourceKey = KeyOf(source);
        if (const auto it = level.entryBySource.find(sourceKey);
            it != level.entryBySource.end() && it->second->value != 0) {
            target = *it->second;
            return true;
        }
        const DynamicString fullPath = FullPath(level, source.path);
        const std::string key = CacheKey(fullPath, source);
        ShapeHandle* cached = key.empty() ? nullptr : &level.cache[key];
        if (cached) level.entryBySource.emplace(sourceKey, cached);
        if (cached && cached->value != 0) {
            target = *cached;
            return true;
        }
        std::error_code status;
        if (!std::filesystem::exists(std::filesystem::path(std::string_view(fullPath)), status) || status) {
            error.SetFirstError("File not found.", __FILE__, __LINE__);
            return false;
        }
        if (!_context) {
            error.SetFirstError("Invalid context", __FILE__, __LINE__);
            return false;
        }
        target = _context->LoadShapeFromFile(fullPath, source.scale, TransformRT{source.rotation, source.translation},
                                             error);
        if (!error.IsOK()) return false;
        if (cached) *cached = target;
        return true;
    }

    DynamicString FullPath(const Level& level, std::string_view path) const {
        const std::string_view sourcePath = level.prefab.sourcePath ? std::string_view(*level.prefab.sourcePath) : "";
        return GetPrefabFullPath(path, _basePath, sourcePath);
    }

    // Empty when the placement has no JSON text (a value that is not finite): then nothing is
    // shared and the context refuses the load itself.
    static std::string CacheKey(const DynamicString& fullPath, const ShapeSource& source) {
        detail::TavikShapeKey key;
        key.fullPath = fullPath;
        key.shapeScale = source.scale;
        key.shapeRotation = source.rotation;
        key.shapeTranslation = source.translation;
        try {
            return Typlex::detail::SaveToJsonString(&key, *detail::TavikShapeKey::GetTypeInfo(), false);
        } catch (const std::exception&) {
            return std::string();
        }
    }

    void LogFailure(const char* format, const Level& level, std::string_view path, std::string_view actorName) const {
        if (!IsLogChannelEnabled(LogChannel::Error)) return;
        const DynamicString fullPath = FullPath(level, path);
        Log(LogChannel::Error, Format(format, fullPath.c_str(), std::string(actorName).c_str()), __FILE__, __LINE__,
            true);
    }

    std::string_view _basePath;
    Context* _context;
    detail::LoadMode _mode;
    std::vector<const ScenePrefab*> _visitStack;
    std::unordered_map<const ScenePrefab*, uint32_t> _loaded;  // the scale factor's bits
};

}  // namespace

namespace detail {

void LoadShapeStage(ScenePrefab& prefab, std::string_view basePath, Context* context, LoadMode mode, float scale,
                    Error& error) {
    if (!CheckNoNulInPath(basePath, "basePath", error)) return;
    ShapeStage(basePath, context, mode).Visit(prefab, scale, error);
}

}  // namespace detail

}  // namespace tavik::prefab
