#pragma once
// The one door to the HDF5 library: a process-wide lock, the conversion of HDF5 exceptions into
// `Error`, and the creation and opening of files, file images and groups. Every call into HDF5
// anywhere in the program, object copies and destructors of HDF5 class objects included, is made
// while holding `hdf5::GetMutex()`. Failures return an empty object (invalid identifier).
#include <tavik/error.h>
#include <tavik/span.h>

#include <H5Cpp.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::hdf5 {

// The recursive lock serialising every HDF5 call of the process; lives for the whole process.
std::recursive_mutex& GetMutex();

// Logs "HDF5 EXCEPTION: <detail>" on the error channel (when on) and sets the first error
// "HDF5 EXCEPTION (see log for details)".
void ReportException(const H5::Exception& exception, Error& error);

// While one lives, ReportException on this thread sets the error but logs nothing: a probe that
// expects failures silences its own reports without switching the process-wide channel off, so
// other threads' reports still reach the log. Nests.
class QuietReportsScope {
public:
    QuietReportsScope();
    ~QuietReportsScope();
    QuietReportsScope(const QuietReportsScope&) = delete;
    QuietReportsScope& operator=(const QuietReportsScope&) = delete;
};

// While one lives (under the lock), the library prints nothing to stderr on a failed call: the
// failure reaches the application through `Error` and its log alone. Nests. Clears the thread's
// errno, so that SystemReason reads the silenced call's own.
class SilencedReports {
public:
    SilencedReports();
    ~SilencedReports();
    SilencedReports(const SilencedReports&) = delete;
    SilencedReports& operator=(const SilencedReports&) = delete;

private:
    H5E_auto2_t _function = nullptr;
    void* _data = nullptr;
};

// What the system said about the failed read or write on the calling thread's error stack ("File
// too large", "No space left on device"), else the thread's system error, set within the silenced
// call under way (SilencedReports clears it), when it is a full disk, a file size limit or an I/O
// error; empty otherwise.
std::string SystemReason();

// A new file at `path` opened for writing through the driver of the access property list
// `fileAccess` (H5P_DEFAULT for the default one), missing parent directories created, an existing
// file truncated; its root group tracks and indexes link creation order.
H5::H5File CreateFile(std::string_view path, Error& error, hid_t fileAccess = H5P_DEFAULT);
// The existing file at `path`, read-only.
H5::H5File OpenFile(std::string_view path, Error& error);
// A read-only file over a copy of `bytes` that the library owns and frees when the file closes
// (reading them in place would leak 72 bytes per open in HDF5 1.10).
H5::H5File OpenFileImage(Span<const char> bytes, Error& error);
// A new group `name` under `parent` (the file or a group) tracking and indexing link creation order.
H5::Group CreateGroup(const H5::H5Location& parent, const char* name, Error& error);

// Bytes of the open file or image that holds `object`; UINT64_MAX when the library cannot tell.
uint64_t FileBytes(const H5::H5Object& object);

// The shape of `dataSet` (empty for a scalar) when its data can come from its file, checked before
// anything is sized by it: a few hostile bytes may declare any shape. Its bytes in the stored type
// are at most the file's (1032 times for a dataset with filters, deflate's largest ratio), and its
// element count times `memoryElementBytes`, the size of the type it is read into, fits an array.
// Otherwise nothing, after "Dataset is too large to read." (no count of bytes holds it) or
// "Dataset declares more data than its file can hold.". Library failures throw as usual.
std::optional<std::vector<hsize_t>> DataSetShape(const H5::DataSet& dataSet, size_t memoryElementBytes, Error& error);

// Whether `bytes` holds at least 5 bytes and opens with the signature bytes 0x89 'H' 'D' 'F'.
// Takes no lock.
bool LooksLikeHDF5(Span<const char> bytes);

}  // namespace tavik::hdf5
