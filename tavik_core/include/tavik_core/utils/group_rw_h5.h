#pragma once
// The HDF5 implementation of the group writer and reader. Each factory returns null when `error`
// already holds a message or when the file cannot be made or opened.
#include <tavik/allocator.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/utils/group_rw.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace tavik {

// A writer on a new file at `path` (parent directories created, an existing file truncated),
// compression level 6. Everything written is complete in the file once the writer is destroyed.
// `fileAccess` is an HDF5 file access property list choosing the file driver (0, H5P_DEFAULT: the
// default one).
std::unique_ptr<GroupWriter> CreateGroupWriterHDF5(std::string_view path, Error& error, int64_t fileAccess = 0);
// A reader on the existing file at `path`; a null `allocator` means the default one.
std::unique_ptr<GroupReader> CreateGroupReaderHDF5(std::string_view path, Error& error,
                                                   Allocator* allocator = nullptr);
// A reader on an in-memory file image, read in place: `bytes` must outlive the reader unchanged.
std::unique_ptr<GroupReader> CreateGroupReaderFromBytesHDF5(Span<const char> bytes, Error& error,
                                                            Allocator* allocator = nullptr);

}  // namespace tavik
