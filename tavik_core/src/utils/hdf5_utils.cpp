#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>

#include <H5LTpublic.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavik::hdf5 {
namespace fs = std::filesystem;

namespace {

// constructed during static initialisation and never destroyed, so HDF5 calls made while other
// static objects are torn down still find it
std::recursive_mutex& LockObject() {
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* const s_mutex = new (storage) std::recursive_mutex;
    return *s_mutex;
}

[[maybe_unused]] const std::recursive_mutex& s_constructedEarly = LockObject();

bool IsMissing(const fs::path& path) {
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    return type == fs::file_type::none || type == fs::file_type::not_found;
}

// HDF5 1.10's wrapping constructors take a reference of their own, so the one returned by the
// creating call is given back once the object holds the identifier
template <typename T>
T Adopt(hid_t id) {
    T object(id);
    H5Idec_ref(id);
    return object;
}

thread_local int t_quietDepth = 0;
thread_local int t_silencedDepth = 0;

// The calling thread's HDF5 error stack on one line, the most specific entry first.
std::string ErrorStackText() {
    std::string text;
    const auto append = [](unsigned, const H5E_error2_t* entry, void* data) -> herr_t {
        auto& out = *static_cast<std::string*>(data);
        if (!out.empty()) out += "; ";
        out += entry->func_name != nullptr ? entry->func_name : "?";
        out += ": ";
        out += entry->desc != nullptr ? entry->desc : "";
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, append, &text);
    return text;
}

// One Error line with what HDF5 said about the failed `what`, unless reports are quiet.
void LogErrorStack(const std::string& what) {
    if (t_quietDepth == 0 && IsLogChannelEnabled(LogChannel::Error))
        Log(LogChannel::Error, Format("HDF5: %s failed: %s", what.c_str(), ErrorStackText().c_str()), __FILE__,
            __LINE__, true);
}

// Deflate, the compression the writer uses, gives at most 1032 bytes for one it stores: a dataset
// with filters declares at most that many bytes per byte of its file, one without none beyond them.
constexpr uint64_t kMaxFilteredExpansion = 1032;

}  // namespace

std::recursive_mutex& GetMutex() { return LockObject(); }

// HDF5 prints its error stack to stderr on every failed call: while a silenced call runs it prints
// nothing (the lock keeps other threads out of HDF5 meanwhile), and a failure reaches the
// application's log as one line. Only the outermost of nested scopes switches the printing (two
// library calls, which a writer's every attribute would pay otherwise).
SilencedReports::SilencedReports() {
    GetMutex().lock();
    // a system error of the silenced call is its own, not one an earlier call left
    errno = 0;
    if (t_silencedDepth++ > 0) return;
    H5Eget_auto2(H5E_DEFAULT, &_function, &_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

SilencedReports::~SilencedReports() {
    if (--t_silencedDepth == 0) H5Eset_auto2(H5E_DEFAULT, _function, _data);
    GetMutex().unlock();
}

std::string SystemReason() {
    std::string reason;
    // the file drivers end the description of a failed system call with "error message = '...'"
    const auto find = [](unsigned, const H5E_error2_t* entry, void* data) -> herr_t {
        auto& out = *static_cast<std::string*>(data);
        const char* at = entry->desc != nullptr ? std::strstr(entry->desc, "error message = '") : nullptr;
        if (at == nullptr || !out.empty()) return 0;
        at += std::strlen("error message = '");
        const char* end = std::strchr(at, '\'');
        out.assign(at, end != nullptr ? size_t(end - at) : std::strlen(at));
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, find, &reason);
    // a write the library held back fails later, under a call whose stack no longer says why;
    // the system's code of that write is still the thread's (cleared when the silenced call began)
    if (reason.empty() && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO))
        reason = std::strerror(errno);
    return reason;
}

QuietReportsScope::QuietReportsScope() { ++t_quietDepth; }
QuietReportsScope::~QuietReportsScope() { --t_quietDepth; }

void ReportException(const H5::Exception& exception, Error& error) {
    if (t_quietDepth == 0 && IsLogChannelEnabled(LogChannel::Error)) {
        Log(LogChannel::Error, Format("HDF5 EXCEPTION: %s", exception.getCDetailMsg()), __FILE__, __LINE__, true);
    }
    const std::string reason = SystemReason();
    if (reason.empty())
        error.SetFirstError("HDF5 EXCEPTION (see log for details)", __FILE__, __LINE__);
    else
        error.SetFirstError(Format("HDF5 EXCEPTION: %s: %s", exception.getCDetailMsg(), reason.c_str()), __FILE__,
                            __LINE__);
}

H5::H5File CreateFile(std::string_view path, Error& error, hid_t fileAccess) {
    if (!error.IsOK()) return {};
    if (path.empty()) error.SetFirstError("Invalid file path", __FILE__, __LINE__);
    CheckNoNulInPath(path, "path", error);
    if (error.IsOK()) {
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty() && IsMissing(parent)) {
            std::error_code ec;
            fs::create_directories(parent, ec);
            if (ec) error.SetFirstError("Failed to create output directory", __FILE__, __LINE__);
        }
    }
    if (!error.IsOK()) return {};

    std::lock_guard lock(GetMutex());
    const SilencedReports silenced;
    try {
        const std::string name(path);
        const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
        H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        const hid_t id = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, fcpl, fileAccess);
        if (id < 0) LogErrorStack("creating \"" + name + "\"");
        H5Pclose(fcpl);
        if (id < 0) {
            error.SetFirstError("Failed to create HDF5 file", __FILE__, __LINE__);
            return {};
        }
        return Adopt<H5::H5File>(id);
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return {};
}

H5::H5File OpenFile(std::string_view path, Error& error) {
    if (!error.IsOK()) return {};
    if (path.empty()) error.SetFirstError("Invalid file path", __FILE__, __LINE__);
    CheckNoNulInPath(path, "path", error);
    if (error.IsOK() && IsMissing(fs::path(path))) error.SetFirstError("File not found", __FILE__, __LINE__);
    if (!error.IsOK()) return {};

    std::lock_guard lock(GetMutex());
    const SilencedReports silenced;
    try {
        return H5::H5File(std::string(path), H5F_ACC_RDONLY, H5::FileCreatPropList::DEFAULT,
                          H5::FileAccPropList::DEFAULT);
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return {};
}

H5::H5File OpenFileImage(Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return {};
    std::lock_guard lock(GetMutex());
    const SilencedReports silenced;
    try {
        // read-only (no H5LT_FILE_IMAGE_OPEN_RW) on a copy the library owns and frees: HDF5 1.10
        // never frees the bookkeeping of an image it reads in place (72 bytes per open, however
        // the objects are closed), while a copied image leaks nothing
        const hid_t id = H5LTopen_file_image(const_cast<char*>(bytes.data()), bytes.size(), 0);
        if (id < 0) {
            error.SetFirstError("Not a valid HDF5 file", __FILE__, __LINE__);
            return {};
        }
        return Adopt<H5::H5File>(id);
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return {};
}

H5::Group CreateGroup(const H5::H5Location& parent, const char* name, Error& error) {
    if (!error.IsOK()) return {};
    std::lock_guard lock(GetMutex());
    const SilencedReports silenced;
    try {
        const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
        if (gcpl < 0 || H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0) {
            error.SetFirstError("Failed to set group properties", __FILE__, __LINE__);
        }
        hid_t id = -1;
        if (error.IsOK()) {
            id = H5Gcreate2(parent.getId(), name, H5P_DEFAULT, gcpl, H5P_DEFAULT);
            if (id < 0) {
                const std::string reason = SystemReason();
                error.SetFirstError(reason.empty() ? std::string("Failed to create group")
                                                   : "Failed to create group: " + reason,
                                    __FILE__, __LINE__);
            }
        }
        if (gcpl >= 0) H5Pclose(gcpl);
        if (!error.IsOK()) return {};
        return Adopt<H5::Group>(id);
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return {};
}

uint64_t FileBytes(const H5::H5Object& object) {
    const hid_t file = H5Iget_file_id(object.getId());
    if (file < 0) return UINT64_MAX;
    hsize_t size = 0;
    const herr_t status = H5Fget_filesize(file, &size);
    H5Fclose(file);
    return status < 0 ? UINT64_MAX : uint64_t(size);
}

std::optional<std::vector<hsize_t>> DataSetShape(const H5::DataSet& dataSet, size_t memoryElementBytes, Error& error) {
    const H5::DataSpace space = dataSet.getSpace();
    std::vector<hsize_t> shape(size_t(std::max(space.getSimpleExtentNdims(), 0)));
    if (!shape.empty()) space.getSimpleExtentDims(shape.data());
    if (std::find(shape.begin(), shape.end(), hsize_t{0}) != shape.end()) return shape;
    // both products in 64 bits: an overflow is a refusal, never a pass
    uint64_t count = 1, stored = std::max<uint64_t>(dataSet.getDataType().getSize(), 1), read = 0;
    bool overflow = false;
    for (const hsize_t d : shape) {
        overflow |= __builtin_mul_overflow(count, d, &count);
        overflow |= __builtin_mul_overflow(stored, d, &stored);
    }
    overflow |= __builtin_mul_overflow(count, std::max<uint64_t>(memoryElementBytes, 1), &read);
    if (overflow || read > uint64_t(PTRDIFF_MAX)) {
        error.SetFirstError("Dataset is too large to read.", __FILE__, __LINE__);
        return std::nullopt;
    }
    const uint64_t fileBytes = FileBytes(dataSet);
    const uint64_t expansion = dataSet.getCreatePlist().getNfilters() > 0 ? kMaxFilteredExpansion : 1;
    const uint64_t limit = fileBytes > UINT64_MAX / expansion ? UINT64_MAX : fileBytes * expansion;
    if (stored > limit) {
        error.SetFirstError("Dataset declares more data than its file can hold.", __FILE__, __LINE__);
        return std::nullopt;
    }
    return shape;
}

bool LooksLikeHDF5(Span<const char> bytes) {
    return bytes.size() >= 5 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes[1] == 'H' && bytes[2] == 'D' &&
           bytes[3] == 'F';
}

}  // namespace tavik::hdf5
