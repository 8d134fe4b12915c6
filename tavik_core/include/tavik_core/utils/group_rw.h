#pragma once
// Storage of trees of named groups holding typed n-dimensional datasets and small attributes.
// Data travel flat in row-major order with their shape in `dims` (outermost first): an N x k table
// has dims {N, k} and element (i, j) at i * k + j. Every operation taking an `Error` does nothing
// and returns its empty result when the record already holds a message.
//
// The attribute target of a level is the dataset last written (or read) at that level, and the
// level's group before its first dataset: write or read a group's attributes before its first
// dataset, and a dataset's attributes right after it.
#include <tavik/allocator.h>
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tavik {

// Leaves the group it stands for when destroyed (null guard: nothing). Move-only. Must be
// destroyed before the writer or reader it points to.
template <typename T>
class GroupScopeGuard {
public:
    GroupScopeGuard() = default;
    explicit GroupScopeGuard(T* target) : _target(target) {}
    GroupScopeGuard(GroupScopeGuard&& other) noexcept : _target(std::exchange(other._target, nullptr)) {}
    GroupScopeGuard& operator=(GroupScopeGuard&& other) noexcept {
        if (this != &other) {
            Leave();
            _target = std::exchange(other._target, nullptr);
        }
        return *this;
    }
    GroupScopeGuard(const GroupScopeGuard&) = delete;
    GroupScopeGuard& operator=(const GroupScopeGuard&) = delete;
    ~GroupScopeGuard() { Leave(); }

    // Whether the guard stands for an entered group.
    explicit operator bool() const { return _target != nullptr; }
    T* Get() const { return _target; }
    // Leaves the group now, a failure going to `error` rather than to a failed check; the guard
    // is empty afterwards.
    void Release(Error& error) {
        if (T* target = std::exchange(_target, nullptr)) target->ExitGroup(error);
    }

private:
    // a failure to leave is a broken invariant of the caller's nesting, reported as a failed check
    void Leave() {
        if (T* target = std::exchange(_target, nullptr)) {
            ErrorAssert error;
            target->ExitGroup(error);
        }
    }

    T* _target = nullptr;
};

class GroupWriter {
public:
    virtual ~GroupWriter() = default;

    // Deflate level of datasets written afterwards, clamped to 0..9; 0 stores them contiguous
    // without filters.
    virtual void SetCompressionLevel(int32_t level) = 0;
    // Creates the child group `name` and makes it current until the guard dies. The guard is
    // active even when the creation failed (the error then says why); null only when `error` was
    // already set or the library failed while entering.
    virtual GroupScopeGuard<GroupWriter> EnterGroup(std::string_view name, Error& error) = 0;
    // Writes a new dataset of shape `dims` (not empty; product times element size equal to the
    // byte size of `data`), which becomes the attribute target.
    virtual void WriteDataSet(std::string_view name, Span<const double> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    virtual void WriteDataSet(std::string_view name, Span<const float> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    virtual void WriteDataSet(std::string_view name, Span<const int32_t> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    virtual void WriteDataSet(std::string_view name, Span<const uint8_t> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    // Writes fixed-length strings, all as wide as the longest plus one zero byte.
    virtual void WriteStringDataSet(std::string_view name, Span<const std::string> strings, Span<const uint64_t> dims,
                                    Error& error) = 0;
    // A fixed-length string attribute of exactly `value`'s bytes (one zero byte when empty).
    virtual void WriteStringAttribute(std::string_view name, Span<const char> value, Error& error) = 0;
    // A scalar attribute for one value, otherwise a one-dimensional one of values.size() elements.
    virtual void WriteAttribute(std::string_view name, Span<const int32_t> values, Error& error) = 0;
    virtual void WriteAttribute(std::string_view name, Span<const uint64_t> values, Error& error) = 0;
    virtual void WriteAttribute(std::string_view name, Span<const float> values, Error& error) = 0;
    virtual void WriteAttribute(std::string_view name, Span<const double> values, Error& error) = 0;
    // Leaves the current group; "ExitGroup called too many times." at the root. Normally called
    // by the guard only.
    virtual void ExitGroup(Error& error) = 0;
    // Writes what the writer holds back into the file, so that the file reads back as it stands
    // now even if it is never closed.
    virtual void Flush(Error& error) = 0;
    // Bytes the file takes once what the writer holds back is written; 0 when it cannot tell.
    virtual uint64_t GetFileBytes() const = 0;
    // Closes the file, open groups first; the error says why when what was written could not all
    // reach the file. Nothing is written afterwards. A writer destroyed unclosed closes itself and
    // logs a failure.
    virtual void Close(Error& error) = 0;
};

class GroupReader {
public:
    virtual ~GroupReader() = default;

    // Whether the current location holds a group (resp. dataset) `name`; false for other kinds.
    virtual bool HasGroup(std::string_view name) = 0;
    virtual bool HasDataSet(std::string_view name) = 0;
    // Whether the attribute target holds the attribute `name`.
    virtual bool HasAttribute(std::string_view name) = 0;
    // Opens the existing child group `name` until the guard dies; a null guard on failure.
    virtual GroupScopeGuard<GroupReader> EnterGroup(std::string_view name, Error& error) = 0;
    // Names of the child groups (resp. datasets), in creation order when the group tracks it,
    // else in name order.
    virtual DynamicArray<std::string> ListGroups(Error& error) = 0;
    virtual DynamicArray<std::string> ListDataSets(Error& error) = 0;
    // Names of the attributes of the attribute target.
    virtual DynamicArray<std::string> ListAttributes(Error& error) = 0;
    // Shape of the dataset; empty for a scalar dataset. Does not change the attribute target.
    virtual DynamicArray<uint64_t> GetDataSetDims(std::string_view name, Error& error) = 0;
    // Reads the whole dataset, converted to the span's type; `out` must hold exactly its element
    // count. The dataset becomes the attribute target.
    virtual void ReadDataSet(std::string_view name, Span<double> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<float> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<int32_t> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<uint8_t> out, Error& error) = 0;
    // Reads a fixed-length string dataset, each element up to its first zero byte.
    virtual void ReadStringDataSet(std::string_view name, Span<std::string> out, Error& error) = 0;
    // Raw bytes of a fixed-length string attribute; `out` must be exactly as long as the type.
    virtual void ReadStringAttribute(std::string_view name, Span<char> out, Error& error) = 0;
    // Reads an attribute converted to the span's type; `out` must hold exactly its element count.
    virtual void ReadAttribute(std::string_view name, Span<int32_t> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<uint64_t> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<float> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<double> out, Error& error) = 0;
    // The allocator of every array this reader returns; never null.
    virtual Allocator* GetAllocator() = 0;
    // Element count of the attribute (1 for a scalar); 0 after a failure.
    virtual uint64_t GetAttributeSize(std::string_view name, Error& error) = 0;
    // Byte size of a string attribute's type; 0 after a failure.
    virtual uint64_t GetStringAttributeLength(std::string_view name, Error& error) = 0;
    // Leaves the current group; "ExitGroup called too many times." at the root. Normally called
    // by the guard only.
    virtual void ExitGroup(Error& error) = 0;

    // Reads a dataset of rank dims.size() into `out`, resized to its element count, and stores its
    // shape in `dims`; `out` is left unchanged when the rank differs.
    template <typename T>
    void ReadDataSet(std::string_view name, DynamicArray<T>& out, Span<uint64_t> dims, Error& error);
    // Reads an attribute that holds exactly one element.
    template <typename T>
    void ReadSingleAttribute(std::string_view name, T& value, Error& error);
};

template <typename T>
void GroupReader::ReadDataSet(std::string_view name, DynamicArray<T>& out, Span<uint64_t> dims, Error& error) {
    const DynamicArray<uint64_t> fileDims = GetDataSetDims(name, error);
    if (!error.IsOK()) return;
    if (fileDims.size() != dims.size()) {
        error.SetFirstError("Dataset has the wrong number of dimensions", __FILE__, __LINE__);
        return;
    }
    // a file may declare any shape: a count past what an array can hold is refused before it
    // reaches the allocator
    uint64_t count = 1;
    for (uint64_t d : fileDims) {
        if (d != 0 && count > DynamicArray<T>::max_size() / d) {
            error.SetFirstError("Dataset is too large to read.", __FILE__, __LINE__);
            return;
        }
        count *= d;
    }
    std::copy(fileDims.begin(), fileDims.end(), dims.begin());
    out.resize(static_cast<size_t>(count));
    ReadDataSet(name, Span<T>(out.data(), out.size()), error);
}

template <typename T>
void GroupReader::ReadSingleAttribute(std::string_view name, T& value, Error& error) {
    const uint64_t size = GetAttributeSize(name, error);
    if (!error.IsOK()) return;
    if (size != 1) {
        error.SetFirstError("Attribute is not a single value", __FILE__, __LINE__);
        return;
    }
    ReadAttribute(name, Span<T>(&value, 1), error);
}

}  // namespace tavik
