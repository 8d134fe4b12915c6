/*
 * Loads shapes from model files or model bytes and keeps the table that lets requests for the same
 * file share one load. A request first has its arguments checked; the model is then read, scaled
 * and transformed, turned into a shape and registered. With the cache on, the first request for a
 * key does that work outside the context lock while later ones wait on the entry's semaphore. The
 * entry holds only the outcome, a shape or an error, so a successful request still registers its
 * own id. The table and changes of its on/off flag are guarded by `_mutex`.
 */
#include <scene/tavik_context.h>

#include <io/tavik_hdf5.h>
#include <shape/tavik_shape.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/json.h>

#include <cmath>
#include <exception>

namespace tavik {

namespace {

// The short overloads pass these, so they share a cache entry with a call that spells out the same
// values.
const TransformRT kIdentity{};
const NdArray<float, 3> kUnitScale{1, 1, 1};

// "(x, y, z)" of three floats, as %g prints them
std::string Triple(float x, float y, float z) { return Format("(%g, %g, %g)", double(x), double(y), double(z)); }

void CheckLoadArguments(const NdArray<float, 3>& scale, const TransformRT& transform, Error& error) {
    const Quaternion& q = transform.rotation;
    const NdArray<float, 3>& t = transform.translation;
    const auto finite3 = [](float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); };
    // the fixed text names the scale whichever value it is: the value that is not finite follows it
    const char* const kNotFinite = "Invalid shape scale. Non-finite values detected.";
    if (!finite3(scale[0], scale[1], scale[2]))
        error.SetFirstError(Format("%s The scale %s must be finite.", kNotFinite,
                                   Triple(scale[0], scale[1], scale[2]).c_str()),
                            __FILE__, __LINE__);
    else if (!(finite3(q.x, q.y, q.z) && std::isfinite(q.w)))
        error.SetFirstError(Format("%s The rotation (%g, %g, %g, %g) must be finite.", kNotFinite, double(q.x),
                                   double(q.y), double(q.z), double(q.w)),
                            __FILE__, __LINE__);
    else if (!finite3(t[0], t[1], t[2]))
        error.SetFirstError(
            Format("%s The translation %s must be finite.", kNotFinite, Triple(t[0], t[1], t[2]).c_str()), __FILE__,
            __LINE__);
    // The magnitude is tested, so a mirroring scale such as (-1, 1, 1) passes while (1, 0, 2) is
    // refused with magnitude 0. NaN compares false here, which is why the finite test above is
    // needed as well.
    for (float s : scale) {
        if (std::fabs(s) <= 1e-6f) {
            error.SetFirstError(Format("Invalid shape scale. Scale must be non-zero on all 3 axes. The scale %s has a "
                                       "component of magnitude %g: each must be above 1e-06 in magnitude.",
                                       Triple(scale[0], scale[1], scale[2]).c_str(), double(std::fabs(s))),
                                __FILE__, __LINE__);
            break;
        }
    }
}

template <typename T>
std::string PrettyJson(const T& value) {
    return Typlex::detail::SaveToJsonString(&value, *TyplexTypeTraits<T>::GetTypeInfo(), true);
}

// "path:scale:rotation:translation", each value as indented JSON: equal values, equal keys.
std::string CacheKey(std::string_view path, const NdArray<float, 3>& scale, const TransformRT& transform) {
    // The precision bounds the read of `path`, since a string_view need not end in a NUL.
    return Format("%.*s:%s:%s:%s", static_cast<int>(path.size()), path.data(), PrettyJson(scale).c_str(),
                  PrettyJson(transform.rotation).c_str(), PrettyJson(transform.translation).c_str());
}

// A loader that throws fails its load like one that reports an error.
std::shared_ptr<const Shape> RunLoader(const ContextImpl::ShapeLoader& loader, Error& error) {
    // Nothing may escape from here: the caching caller must still reach `ready.Done`, or requests
    // waiting for the same key would never wake.
    try {
        return loader(error);
    } catch (const std::exception&) {
        error.SetFirstError("Shape loading failed with an exception.", __FILE__, __LINE__);
    } catch (...) {
        error.SetFirstError("Shape loading failed with an exception.", __FILE__, __LINE__);
    }
    return nullptr;
}

}  // namespace

ShapeHandle ContextImpl::LoadShapeFromFile(std::string_view path, Error& error) {
    return LoadShapeFromFile(path, kUnitScale, kIdentity, error);
}

ShapeHandle ContextImpl::LoadShapeFromFile(std::string_view path, const NdArray<float, 3>& scale,
                                           const TransformRT& transform, Error& error) {
    if (!error.IsOK()) return {};
    CheckLoadArguments(scale, transform, error);
    if (path.empty()) error.SetFirstError("Invalid file path", __FILE__, __LINE__);
    CheckNoNulInPath(path, "path", error);
    if (!error.IsOK()) return {};
    // Capturing by reference is sound because the loader runs, if at all, before this call
    // returns; the cache entry doesn't keep it.
    const ShapeLoader loader = [this, &path, &scale, &transform](Error& loadError) -> std::shared_ptr<const Shape> {
        ModelData model = model::LoadFromFile(path, loadError);
        model::BakeTransform(model, scale, transform, loadError);
        if (!loadError.IsOK()) return nullptr;
        ExperimentalModelData experimental;
        // The experimental tables come from a second read of the same file, with the same scale
        // and transform, so that they match the baked model. Otherwise `experimental` stays empty.
        if (model.experimentalDataDetected && path.ends_with(".h5"))
            experimental = hdf5::LoadExperimentalModelDataFromFile(path, model, scale, transform, loadError);
        if (!loadError.IsOK()) return nullptr;
        return CreateShapeFromModelData(std::move(model), std::move(experimental), loadError);
    };
    // `error` goes by reference, so RegisterShape sees what the loader reported and returns an
    // empty handle after a failure.
    if (!IsFileCacheEnabled()) return RegisterShape(RunLoader(loader, error), error);
    return LoadShapeWithFileCache(CacheKey(path, scale, transform), loader, error);
}

ShapeHandle ContextImpl::LoadShapeFromBytes(Span<const char> bytes, MeshFileType type, Error& error) {
    return LoadShapeFromBytes(bytes, type, kUnitScale, kIdentity, error);
}

ShapeHandle ContextImpl::LoadShapeFromBytes(Span<const char> bytes, MeshFileType type, const NdArray<float, 3>& scale,
                                            const TransformRT& transform, Error& error) {
    if (!error.IsOK()) return {};
    CheckLoadArguments(scale, transform, error);
    if (bytes.empty()) error.SetFirstError("No data", __FILE__, __LINE__);
    if (!error.IsOK()) return {};
    ModelData model = model::LoadFromBytes(bytes, type, error);
    model::BakeTransform(model, scale, transform, error);
    if (!error.IsOK()) return {};
    ExperimentalModelData experimental;
    // Bytes carry no file name, so the content decides here where the file overload looks at the
    // extension.
    if (model.experimentalDataDetected && hdf5::LooksLikeHDF5(bytes))
        experimental = hdf5::LoadExperimentalModelDataFromBytes(bytes, model, scale, transform, error);
    if (!error.IsOK()) return {};
    std::shared_ptr<const Shape> shape = CreateShapeFromModelData(std::move(model), std::move(experimental), error);
    return RegisterShape(std::move(shape), error);
}

void ContextImpl::EnableFileCache(bool enable) {
    // Declared before the lock and so destroyed after it: shapes whose last reference goes with
    // the table are freed with `_mutex` released.
    std::unordered_map<std::string, std::shared_ptr<FileCacheEntry>> dropped;
    std::lock_guard lock(_mutex);
    // Enabling a cache that is already on keeps its entries. A moved-from map has unspecified
    // contents, hence the explicit clear.
    if (!enable && _fileCacheEnabled.load()) dropped = std::move(_fileCache), _fileCache.clear();
    _fileCacheEnabled.store(enable);
}

bool ContextImpl::IsFileCacheEnabled() const { return _fileCacheEnabled.load(); }

void ContextImpl::ClearFileCache() {
    std::unordered_map<std::string, std::shared_ptr<FileCacheEntry>> dropped;
    std::lock_guard lock(_mutex);
    dropped = std::move(_fileCache);
    _fileCache.clear();
}

void ContextImpl::ClearFileFromCache(std::string_view path) {
    std::vector<std::shared_ptr<FileCacheEntry>> dropped;
    const std::string prefix = std::string(path) + ":";
    std::lock_guard lock(_mutex);
    for (auto it = _fileCache.begin(); it != _fileCache.end();) {
        // The colon keeps other files out: clearing "box.h5" drops "box.h5:..." but not
        // "box.h5x:...". The equality covers a key that is the bare path.
        if (it->first == path || it->first.starts_with(prefix)) {
            dropped.push_back(std::move(it->second));
            it = _fileCache.erase(it);
        } else {
            ++it;
        }
    }
}

ShapeHandle ContextImpl::LoadShapeWithFileCache(std::string key, const ShapeLoader& loader, Error& error) {
    if (!error.IsOK()) return {};
    if (!IsFileCacheEnabled()) return RegisterShape(RunLoader(loader, error), error);
    std::shared_ptr<FileCacheEntry> entry;
    bool isLoader = false;
    {
        std::lock_guard lock(_mutex);
        // The flag is tested again because EnableFileCache changes it under this lock; otherwise
        // an entry could slip into a table just emptied by switching off.
        if (!IsFileCacheEnabled()) {
            // turned off meanwhile: load without the cache, outside the lock
        } else {
            auto [it, inserted] = _fileCache.try_emplace(std::move(key));
            if (inserted) {
                it->second = std::make_shared<FileCacheEntry>();
                // Raised before the lock is released, so no other request can find the entry and
                // pass its wait before the load has finished.
                it->second->ready.Add(1);
                isLoader = true;
            }
            // The shared pointer keeps the entry alive for loader and waiters if the cache is
            // cleared during the load; a request after the clearing starts a fresh load.
            entry = it->second;
            TAVIK_ASSERT(entry != nullptr, "cacheEntry != nullptr");
        }
    }
    if (!entry) return RegisterShape(RunLoader(loader, error), error);
    if (isLoader) {
        std::shared_ptr<const Shape> shape = RunLoader(loader, error);
        // written before `ready` drops: the waiters read them after their wait
        if (!error.IsOK())
            entry->error = error;
        else
            entry->shape = shape;
        entry->ready.Done(1);
        return RegisterShape(std::move(shape), error);
    }
    entry->ready.Wait();
    // A failure stays cached too: later requests for the key get the same error without another
    // attempt until the entry is dropped.
    if (!entry->error.IsOK()) {
        error = entry->error;
        return {};
    }
    return RegisterShape(entry->shape, error);
}

}  // namespace tavik
