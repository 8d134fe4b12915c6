#include <tavik_core/utils/group_rw_h5.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

namespace {

// one entry of the open-group stack; the root level's group is empty, the file standing for it
struct GroupLevel {
    H5::Group group;
    std::optional<H5::DataSet> lastDataSet;
};

// Closes the level's objects here: a close that fails in an HDF5 destructor is printed to stderr
// by the library, one that fails here is left to the file's close to report.
void CloseLevel(GroupLevel& level) {
    try {
        if (level.lastDataSet) level.lastDataSet->close();
    } catch (const H5::Exception&) {
    }
    level.lastDataSet.reset();
    try {
        level.group.close();
    } catch (const H5::Exception&) {
    }
}

// the file and its open groups; never empty, starting with the root level. Every HDF5 object it
// holds is released under the HDF5 lock by its owner.
struct GroupStackH5 {
    H5::H5File file;
    std::vector<GroupLevel> levels;

    explicit GroupStackH5(const H5::H5File& f) : file(f), levels(1) {}

    H5::Group& Current() { return levels.size() == 1 ? file : levels.back().group; }
    H5::H5Object& AttributeTarget() {
        GroupLevel& top = levels.back();
        if (top.lastDataSet) return *top.lastDataSet;
        return Current();
    }
    void Exit(Error& error) {
        if (!error.IsOK()) return;
        std::lock_guard lock(hdf5::GetMutex());
        if (levels.size() == 1) {
            error.SetFirstError("ExitGroup called too many times.", __FILE__, __LINE__);
            return;
        }
        CloseLevel(levels.back());
        levels.pop_back();
    }
};

// the stack lives in an optional so that its objects die under the lock in the owner's destructor
void CloseStack(std::optional<GroupStackH5>& stack) {
    std::lock_guard lock(hdf5::GetMutex());
    try {
        stack->file.close();
    } catch (const H5::Exception& e) {
        Error ignored;
        hdf5::ReportException(e, ignored);
    }
    stack.reset();
}

// a hostile file may claim any number of links or attributes: room beyond this grows as names come
constexpr size_t kMaxNamesReserved = 4096;

std::vector<hsize_t> ToHsize(Span<const uint64_t> dims) { return {dims.begin(), dims.end()}; }

// product of `dims`, or nothing when it overflows 64 bits
std::optional<uint64_t> ElementCount(Span<const uint64_t> dims) {
    uint64_t count = 1;
    for (uint64_t d : dims) {
        if (__builtin_mul_overflow(count, d, &count)) return std::nullopt;
    }
    return count;
}

// The writer calls the C interface with identifiers of its own: a step of a recording writes
// hundreds of attributes, and the C++ classes' checks and reference counting around each call
// cost as much as the library's own work. Every call is made under the HDF5 lock.
class GroupWriterH5 final : public GroupWriter {
public:
    // Called under the HDF5 lock.
    explicit GroupWriterH5(const H5::H5File& file)
        : _file(file.getId()), _groupCreation(H5Pcreate(H5P_GROUP_CREATE)), _scalar(H5Screate(H5S_SCALAR)) {
        H5Iinc_ref(_file);
        H5Pset_link_creation_order(_groupCreation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        // the links of a group of up to 16 stay in its header, as a small scene's actors of one
        // step do: HDF5 turns a group of more than 8 into a heap and two B-trees of its own, whose
        // making costs more than such a step. A new group's header is made with room for 16 links
        // of eight-byte names (HDF5's own guess is four), room its attributes take as well: a
        // recorded actor's dozen attributes then fit the header as made, where each one past the
        // room grows it at a cost near that of the write itself
        H5Pset_link_phase_change(_groupCreation, 16, 12);
        H5Pset_est_link_info(_groupCreation, 16, 8);
        // no times in the headers: every attribute written would touch them again
        H5Pset_obj_track_times(_groupCreation, false);
        _levels.emplace_back();
    }
    GroupWriterH5(const GroupWriterH5&) = delete;
    GroupWriterH5& operator=(const GroupWriterH5&) = delete;
    ~GroupWriterH5() override {
        Error error;
        Close(error);
        if (!error.IsOK()) Log(LogChannel::Error, Format("HDF5: %s", error.message), error.file, error.line, true);
    }

    void Flush(Error& error) override {
        if (!error.IsOK()) return;
        if (_file < 0) return error.SetFirstError("The file is closed.", __FILE__, __LINE__);
        const hdf5::SilencedReports silenced;
        if (H5Fflush(_file, H5F_SCOPE_LOCAL) < 0) {
            const std::string reason = hdf5::SystemReason();
            error.SetFirstError(reason.empty() ? std::string("Failed to write the file") : "Failed to write the file: " + reason,
                                __FILE__, __LINE__);
        }
    }

    uint64_t GetFileBytes() const override {
        if (_file < 0) return 0;
        std::lock_guard lock(hdf5::GetMutex());
        hsize_t size = 0;
        return H5Fget_filesize(_file, &size) < 0 ? 0 : uint64_t(size);
    }

    void Close(Error& error) override {
        if (_file < 0) return;
        const hdf5::SilencedReports silenced;
        // the open groups go first; the file is closed once, here: a failed close leaves an
        // identifier that must not be closed again. A failure to close an object is left to the
        // file's close to report.
        while (!_levels.empty()) CloseTop();
        for (const auto& sized : _stringTypes) H5Tclose(sized.second);
        for (const auto& counted : _spaces) H5Sclose(counted.second);
        _stringTypes.clear();
        _spaces.clear();
        H5Sclose(_scalar);
        H5Pclose(_groupCreation);
        const hid_t file = std::exchange(_file, H5I_INVALID_HID);
        if (H5Fclose(file) < 0 && error.IsOK()) {
            const std::string reason = hdf5::SystemReason();
            error.SetFirstError(reason.empty() ? std::string("Failed to close the file")
                                               : "Failed to close the file: " + reason,
                                __FILE__, __LINE__);
        }
    }

    void SetCompressionLevel(int32_t level) override { _compressionLevel = std::clamp(level, 0, 9); }

    GroupScopeGuard<GroupWriter> EnterGroup(std::string_view name, Error& error) override {
        if (!error.IsOK() || !IsOpen(error)) return {};
        const hdf5::SilencedReports silenced;
        // pushed also when the creation failed, so the guard pops exactly this level
        const hid_t group = H5Gcreate2(Current(), CName(name), H5P_DEFAULT, _groupCreation, H5P_DEFAULT);
        if (group < 0) {
            const std::string reason = hdf5::SystemReason();
            error.SetFirstError(reason.empty() ? std::string("Failed to create group")
                                               : "Failed to create group: " + reason,
                                __FILE__, __LINE__);
        }
        _levels.push_back({group, H5I_INVALID_HID});
        return GroupScopeGuard<GroupWriter>(this);
    }

    void WriteDataSet(std::string_view name, Span<const double> data, Span<const uint64_t> dims,
                      Error& error) override {
        Write(name, data.data(), data.size() * sizeof(double), dims, H5T_NATIVE_DOUBLE, error);
    }
    void WriteDataSet(std::string_view name, Span<const float> data, Span<const uint64_t> dims,
                      Error& error) override {
        Write(name, data.data(), data.size() * sizeof(float), dims, H5T_NATIVE_FLOAT, error);
    }
    void WriteDataSet(std::string_view name, Span<const int32_t> data, Span<const uint64_t> dims,
                      Error& error) override {
        Write(name, data.data(), data.size() * sizeof(int32_t), dims, H5T_NATIVE_INT32, error);
    }
    void WriteDataSet(std::string_view name, Span<const uint8_t> data, Span<const uint64_t> dims,
                      Error& error) override {
        Write(name, data.data(), data.size(), dims, H5T_NATIVE_UINT8, error);
    }

    void WriteStringDataSet(std::string_view name, Span<const std::string> strings, Span<const uint64_t> dims,
                            Error& error) override {
        if (!error.IsOK() || !IsOpen(error)) return;
        // every slot keeps at least one zero byte
        size_t width = 1;
        for (const std::string& s : strings) width = std::max(width, s.size() + 1);
        std::vector<char> packed(strings.size() * width, '\0');
        for (size_t i = 0; i < strings.size(); ++i) std::memcpy(packed.data() + i * width, strings[i].data(), strings[i].size());
        const hdf5::SilencedReports silenced;
        Write(name, packed.data(), packed.size(), dims, StringType(width), error);
    }

    void WriteStringAttribute(std::string_view name, Span<const char> value, Error& error) override {
        if (!error.IsOK() || !IsOpen(error)) return;
        const char zero = '\0';
        const hdf5::SilencedReports silenced;
        WriteAttr(name, value.empty() ? &zero : value.data(), 1, StringType(std::max<size_t>(value.size(), 1)), error);
    }

    void WriteAttribute(std::string_view name, Span<const int32_t> values, Error& error) override {
        WriteAttr(name, values.data(), values.size(), H5T_NATIVE_INT32, error);
    }
    void WriteAttribute(std::string_view name, Span<const uint64_t> values, Error& error) override {
        WriteAttr(name, values.data(), values.size(), H5T_NATIVE_UINT64, error);
    }
    void WriteAttribute(std::string_view name, Span<const float> values, Error& error) override {
        WriteAttr(name, values.data(), values.size(), H5T_NATIVE_FLOAT, error);
    }
    void WriteAttribute(std::string_view name, Span<const double> values, Error& error) override {
        WriteAttr(name, values.data(), values.size(), H5T_NATIVE_DOUBLE, error);
    }

    void ExitGroup(Error& error) override {
        if (!IsOpen(error)) return;
        if (_levels.size() == 1) return error.SetFirstError("ExitGroup called too many times.", __FILE__, __LINE__);
        const hdf5::SilencedReports silenced;
        CloseTop();
    }

private:
    // one entry of the open-group stack; the root level's group is the file
    struct Level {
        hid_t group = H5I_INVALID_HID;
        hid_t lastDataSet = H5I_INVALID_HID;
    };

    bool IsOpen(Error& error) {
        if (_file < 0 && error.IsOK()) error.SetFirstError("The file is closed.", __FILE__, __LINE__);
        return error.IsOK();
    }

    hid_t Current() const { return _levels.size() == 1 ? _file : _levels.back().group; }
    hid_t AttributeTarget() const { return _levels.back().lastDataSet >= 0 ? _levels.back().lastDataSet : Current(); }

    // Closes the top level's objects and pops it (the root level holds no group of its own).
    void CloseTop() {
        const Level level = _levels.back();
        _levels.pop_back();
        if (level.lastDataSet >= 0) H5Dclose(level.lastDataSet);
        if (!_levels.empty() && level.group >= 0) H5Gclose(level.group);
    }

    // `name` with its terminating zero, valid until the next call
    const char* CName(std::string_view name) {
        _name.assign(name);
        return _name.c_str();
    }

    // A fixed-length string type of `size` bytes, kept until the file closes (a recording writes
    // the same few sizes over and over).
    hid_t StringType(size_t size) {
        for (const auto& [s, type] : _stringTypes)
            if (s == size) return type;
        const hid_t type = H5Tcopy(H5T_C_S1);
        if (type >= 0 && H5Tset_size(type, size) < 0) {
            H5Tclose(type);
            return H5I_INVALID_HID;
        }
        if (type >= 0) _stringTypes.emplace_back(size, type);
        return type;
    }

    // The scalar space for one value, else the one-dimensional space of `count`, kept like the types.
    hid_t AttributeSpace(hsize_t count) {
        if (count == 1) return _scalar;
        for (const auto& [n, space] : _spaces)
            if (n == count) return space;
        const hid_t space = H5Screate_simple(1, &count, nullptr);
        if (space >= 0) _spaces.emplace_back(count, space);
        return space;
    }

    void Write(std::string_view name, const void* data, size_t bytes, Span<const uint64_t> dims, hid_t type,
               Error& error) {
        if (!error.IsOK() || !IsOpen(error)) return;
        if (dims.empty()) {
            error.SetFirstError("Invalid dims.", __FILE__, __LINE__);
            return;
        }
        const hdf5::SilencedReports silenced;
        const std::optional<uint64_t> count = ElementCount(dims);
        const size_t typeBytes = type < 0 ? 0 : H5Tget_size(type);
        uint64_t expectedBytes = 0;
        if (typeBytes == 0) return hdf5::ReportException(H5::DataTypeIException("H5Tget_size", "no type"), error);
        if (!count || __builtin_mul_overflow(*count, typeBytes, &expectedBytes) || expectedBytes != bytes) {
            error.SetFirstError("Total data size does not match the given dimensions.", __FILE__, __LINE__);
            return;
        }
        const std::vector<hsize_t> shape = ToHsize(dims);
        const hid_t space = H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr);
        hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
        if (creation >= 0) H5Pset_obj_track_times(creation, false);
        if (_compressionLevel > 0 && *count != 0 && creation >= 0) {
            // one chunk holds the whole dataset, so a read inflates it once
            H5Pset_chunk(creation, static_cast<int>(shape.size()), shape.data());
            H5Pset_shuffle(creation);
            H5Pset_deflate(creation, unsigned(_compressionLevel));
        }
        Level& level = _levels.back();
        const char* failed = nullptr;
        // closing the dataset before may write it out: a failure there is this write's
        if (level.lastDataSet >= 0 && H5Dclose(std::exchange(level.lastDataSet, H5I_INVALID_HID)) < 0)
            failed = "H5Dclose failed";
        if (failed == nullptr && (space < 0 || creation < 0)) failed = "H5Screate_simple or H5Pcreate failed";
        if (failed == nullptr) {
            level.lastDataSet = H5Dcreate2(Current(), CName(name), type, space, H5P_DEFAULT, creation, H5P_DEFAULT);
            if (level.lastDataSet < 0) failed = "H5Dcreate2 failed";
        }
        if (failed == nullptr && *count != 0 && H5Dwrite(level.lastDataSet, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
            failed = "H5Dwrite failed";
        if (creation >= 0) H5Pclose(creation);
        if (space >= 0) H5Sclose(space);
        if (failed != nullptr) hdf5::ReportException(H5::DataSetIException("H5Location::createDataSet", failed), error);
    }

    void WriteAttr(std::string_view name, const void* values, size_t count, hid_t type, Error& error) {
        if (!error.IsOK() || !IsOpen(error)) return;
        const hdf5::SilencedReports silenced;
        const hid_t space = AttributeSpace(count);
        const hid_t attribute = type < 0 || space < 0 ? H5I_INVALID_HID
                                                      : H5Acreate2(AttributeTarget(), CName(name), type, space,
                                                                   H5P_DEFAULT, H5P_DEFAULT);
        const bool written = attribute >= 0 && (count == 0 || H5Awrite(attribute, type, values) >= 0);
        if (attribute >= 0) H5Aclose(attribute);
        if (!written)
            hdf5::ReportException(
                H5::AttributeIException("H5Object::createAttribute", attribute < 0 ? "H5Acreate2 failed" : "H5Awrite failed"),
                error);
    }

    hid_t _file;
    hid_t _groupCreation;  // every group tracks and indexes its links' creation order
    hid_t _scalar;
    std::vector<Level> _levels;  // never empty while the file is open
    std::vector<std::pair<size_t, hid_t>> _stringTypes;
    std::vector<std::pair<hsize_t, hid_t>> _spaces;
    std::string _name;
    int32_t _compressionLevel = 6;
};

// names collected by the link and attribute iterations; an exception stays here rather than
// crossing the library's C frames
struct NameCollector {
    DynamicArray<std::string>* names;
    std::exception_ptr failure;
    H5G_obj_t wanted = H5G_UNKNOWN;
};

herr_t CollectLink(hid_t group, const char* name, const H5L_info_t*, void* data) {
    auto* collector = static_cast<NameCollector*>(data);
    try {
        // without following links, so soft and external links are never listed
        H5G_stat_t stat;
        if (H5Gget_objinfo(group, name, false, &stat) < 0) return -1;
        if (stat.type == collector->wanted) collector->names->emplace_back(name);
        return 0;
    } catch (...) {
        collector->failure = std::current_exception();
        return -1;
    }
}

herr_t CollectAttribute(hid_t, const char* name, const H5A_info_t*, void* data) {
    auto* collector = static_cast<NameCollector*>(data);
    try {
        collector->names->emplace_back(name);
        return 0;
    } catch (...) {
        collector->failure = std::current_exception();
        return -1;
    }
}

// attribute count of a simple or scalar dataspace, 1 for any other
uint64_t AttributeElementCount(const H5::Attribute& attribute) {
    const H5::DataSpace space = attribute.getSpace();
    const H5S_class_t kind = space.getSimpleExtentType();
    if (kind == H5S_SIMPLE || kind == H5S_SCALAR) return static_cast<uint64_t>(space.getSimpleExtentNpoints());
    return 1;
}

class GroupReaderH5 final : public GroupReader {
public:
    GroupReaderH5(const H5::H5File& file, Allocator* allocator)
        : _stack(std::in_place, file), _allocator(allocator), _fileBytes(hdf5::FileBytes(file)) {}
    ~GroupReaderH5() override { CloseStack(_stack); }

    bool HasGroup(std::string_view name) override { return HasChild(name, H5O_TYPE_GROUP); }
    bool HasDataSet(std::string_view name) override { return HasChild(name, H5O_TYPE_DATASET); }

    bool HasAttribute(std::string_view name) override {
        std::lock_guard lock(hdf5::GetMutex());
        try {
            return _stack->AttributeTarget().attrExists(std::string(name));
        } catch (const H5::Exception&) {
            return false;
        }
    }

    GroupScopeGuard<GroupReader> EnterGroup(std::string_view name, Error& error) override {
        if (!error.IsOK()) return {};
        std::lock_guard lock(hdf5::GetMutex());
        try {
            H5::Group group = _stack->Current().openGroup(std::string(name));
            _stack->levels.push_back({std::move(group), std::nullopt});
            return GroupScopeGuard<GroupReader>(this);
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
        return {};
    }

    DynamicArray<std::string> ListGroups(Error& error) override { return ListLinks(H5G_GROUP, error); }
    DynamicArray<std::string> ListDataSets(Error& error) override { return ListLinks(H5G_DATASET, error); }

    DynamicArray<std::string> ListAttributes(Error& error) override {
        DynamicArray<std::string> names(_allocator);
        if (!error.IsOK()) return names;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            H5::H5Object& target = _stack->AttributeTarget();
            names.reserve(std::min(static_cast<size_t>(std::max(target.getNumAttrs(), 0)), kMaxNamesReserved));
            NameCollector collector{&names, nullptr};
            herr_t status = -1;
            // the writer does not track the creation order of attributes: the expected failure of
            // the first walk is not printed
            H5E_BEGIN_TRY {
                status = H5Aiterate2(target.getId(), H5_INDEX_CRT_ORDER, H5_ITER_INC, nullptr, CollectAttribute,
                                     &collector);
            }
            H5E_END_TRY;
            if (collector.failure) std::rethrow_exception(collector.failure);
            if (status < 0) {
                names.clear();
                status = H5Aiterate2(target.getId(), H5_INDEX_NAME, H5_ITER_INC, nullptr, CollectAttribute, &collector);
                if (collector.failure) std::rethrow_exception(collector.failure);
                if (status < 0) throw H5::AttributeIException("ListAttributes", "H5Aiterate2 failed");
            }
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
            names.clear();
        }
        return names;
    }

    DynamicArray<uint64_t> GetDataSetDims(std::string_view name, Error& error) override {
        DynamicArray<uint64_t> dims(_allocator);
        if (!error.IsOK()) return dims;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            // the shape sizes the caller's array, which checks it in the type it reads into
            const std::optional<std::vector<hsize_t>> shape =
                hdf5::DataSetShape(_stack->Current().openDataSet(std::string(name)), 1, error);
            if (!shape) return dims;
            dims.reserve(shape->size());
            for (hsize_t d : *shape) dims.emplace_back(d);
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
            dims.clear();
        }
        return dims;
    }

    void ReadDataSet(std::string_view name, Span<double> out, Error& error) override {
        Read(name, out.data(), out.size(), H5::PredType::NATIVE_DOUBLE, error);
    }
    void ReadDataSet(std::string_view name, Span<float> out, Error& error) override {
        Read(name, out.data(), out.size(), H5::PredType::NATIVE_FLOAT, error);
    }
    void ReadDataSet(std::string_view name, Span<int32_t> out, Error& error) override {
        Read(name, out.data(), out.size(), H5::PredType::NATIVE_INT32, error);
    }
    void ReadDataSet(std::string_view name, Span<uint8_t> out, Error& error) override {
        Read(name, out.data(), out.size(), H5::PredType::NATIVE_UINT8, error);
    }

    void ReadStringDataSet(std::string_view name, Span<std::string> out, Error& error) override {
        if (!error.IsOK()) return;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            H5::DataSet dataSet = _stack->Current().openDataSet(std::string(name));
            const H5::DataType type = dataSet.getDataType();
            const uint64_t count = static_cast<uint64_t>(dataSet.getSpace().getSimpleExtentNpoints());
            if (count != out.size()) error.SetFirstError("Span size does not match dataset size.", __FILE__, __LINE__);
            // raw bytes of any other class are no strings
            if (type.getClass() != H5T_STRING) error.SetFirstError("Dataset is not a string type.", __FILE__, __LINE__);
            if (H5Tis_variable_str(type.getId()) > 0) {
                error.SetFirstError("Variable-length string datasets are not supported.", __FILE__, __LINE__);
            }
            if (!error.IsOK()) return;
            const size_t width = type.getSize();
            // the slot width is the file's to declare: its bytes are checked before they are sized
            if (!hdf5::DataSetShape(dataSet, width, error)) return;
            DynamicArray<char> buffer(out.size() * width, _allocator);
            if (!buffer.empty()) dataSet.read(buffer.data(), type);
            for (size_t i = 0; i < out.size(); ++i) {
                const char* slot = buffer.data() + i * width;
                out[i].assign(slot, strnlen(slot, width));
            }
            _stack->levels.back().lastDataSet = std::move(dataSet);
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
    }

    void ReadStringAttribute(std::string_view name, Span<char> out, Error& error) override {
        if (!error.IsOK()) return;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            const H5::Attribute attribute = _stack->AttributeTarget().openAttribute(std::string(name));
            const H5::DataType type = attribute.getDataType();
            if (type.getClass() != H5T_STRING) {
                error.SetFirstError("Attribute is not a string type.", __FILE__, __LINE__);
                return;
            }
            if (H5Tis_variable_str(type.getId()) > 0) {
                error.SetFirstError("Variable-length string attributes are not supported.", __FILE__, __LINE__);
                return;
            }
            // an array of strings would be written past the span's end
            if (type.getSize() != out.size() || AttributeElementCount(attribute) != 1) {
                error.SetFirstError("Span size does not match string attribute size.", __FILE__, __LINE__);
                return;
            }
            attribute.read(type, out.data());
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
    }

    void ReadAttribute(std::string_view name, Span<int32_t> out, Error& error) override {
        ReadAttr(name, out.data(), out.size(), H5::PredType::NATIVE_INT32, error);
    }
    void ReadAttribute(std::string_view name, Span<uint64_t> out, Error& error) override {
        ReadAttr(name, out.data(), out.size(), H5::PredType::NATIVE_UINT64, error);
    }
    void ReadAttribute(std::string_view name, Span<float> out, Error& error) override {
        ReadAttr(name, out.data(), out.size(), H5::PredType::NATIVE_FLOAT, error);
    }
    void ReadAttribute(std::string_view name, Span<double> out, Error& error) override {
        ReadAttr(name, out.data(), out.size(), H5::PredType::NATIVE_DOUBLE, error);
    }

    Allocator* GetAllocator() override { return _allocator; }

    uint64_t GetAttributeSize(std::string_view name, Error& error) override {
        if (!error.IsOK()) return 0;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            return AttributeElementCount(_stack->AttributeTarget().openAttribute(std::string(name)));
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
        return 0;
    }

    uint64_t GetStringAttributeLength(std::string_view name, Error& error) override {
        if (!error.IsOK()) return 0;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            const H5::DataType type = _stack->AttributeTarget().openAttribute(std::string(name)).getDataType();
            // an attribute's value lies in its file, uncompressed
            if (type.getClass() == H5T_STRING && type.getSize() > _fileBytes)
                error.SetFirstError("String attribute is longer than its file.", __FILE__, __LINE__);
            else if (type.getClass() == H5T_STRING)
                return type.getSize();
            else
                error.SetFirstError("Attribute is not a string type.", __FILE__, __LINE__);
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
        return 0;
    }

    void ExitGroup(Error& error) override { _stack->Exit(error); }

private:
    bool HasChild(std::string_view name, H5O_type_t kind) {
        std::lock_guard lock(hdf5::GetMutex());
        try {
            const std::string link(name);
            H5::Group& location = _stack->Current();
            return location.nameExists(link) && location.childObjType(link) == kind;
        } catch (const H5::Exception&) {
            // a dangling link or a path through a missing group
            return false;
        }
    }

    DynamicArray<std::string> ListLinks(H5G_obj_t wanted, Error& error) {
        DynamicArray<std::string> names(_allocator);
        if (!error.IsOK()) return names;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            H5::Group& location = _stack->Current();
            names.reserve(static_cast<size_t>(std::min<hsize_t>(location.getNumObjs(), kMaxNamesReserved)));
            // the file's own flags are those of its root group
            const H5::Group flagsGroup = _stack->levels.size() == 1 ? location.openGroup("/") : location;
            const hid_t gcpl = H5Gget_create_plist(flagsGroup.getId());
            unsigned flags = 0;
            const herr_t flagStatus = gcpl < 0 ? -1 : H5Pget_link_creation_order(gcpl, &flags);
            if (gcpl >= 0) H5Pclose(gcpl);
            if (flagStatus < 0) throw H5::GroupIException("ListGroups", "H5Pget_link_creation_order failed");
            const H5_index_t order = (flags & H5P_CRT_ORDER_TRACKED) ? H5_INDEX_CRT_ORDER : H5_INDEX_NAME;
            NameCollector collector{&names, nullptr, wanted};
            const herr_t status = H5Literate(location.getId(), order, H5_ITER_INC, nullptr, CollectLink, &collector);
            if (collector.failure) std::rethrow_exception(collector.failure);
            if (status < 0) throw H5::GroupIException("ListGroups", "H5Literate failed");
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
            names.clear();
        }
        return names;
    }

    void Read(std::string_view name, void* out, size_t outCount, const H5::PredType& type, Error& error) {
        if (!error.IsOK()) return;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            H5::DataSet dataSet = _stack->Current().openDataSet(std::string(name));
            const uint64_t count = static_cast<uint64_t>(dataSet.getSpace().getSimpleExtentNpoints());
            if (count != outCount) {
                error.SetFirstError("Span size does not match dataset size.", __FILE__, __LINE__);
                return;
            }
            if (!hdf5::DataSetShape(dataSet, type.getSize(), error)) return;
            if (count != 0) dataSet.read(out, type);
            _stack->levels.back().lastDataSet = std::move(dataSet);
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
    }

    void ReadAttr(std::string_view name, void* out, size_t outCount, const H5::PredType& type, Error& error) {
        if (!error.IsOK()) return;
        std::lock_guard lock(hdf5::GetMutex());
        try {
            const H5::Attribute attribute = _stack->AttributeTarget().openAttribute(std::string(name));
            if (AttributeElementCount(attribute) != outCount) {
                error.SetFirstError("Span size does not match attribute size.", __FILE__, __LINE__);
                return;
            }
            if (outCount != 0) attribute.read(type, out);
        } catch (const H5::Exception& e) {
            hdf5::ReportException(e, error);
        }
    }

    std::optional<GroupStackH5> _stack;
    Allocator* _allocator;
    uint64_t _fileBytes;  // bounds what the file may declare
};

}  // namespace

std::unique_ptr<GroupWriter> CreateGroupWriterHDF5(std::string_view path, Error& error, int64_t fileAccess) {
    if (!error.IsOK()) return nullptr;
    std::lock_guard lock(hdf5::GetMutex());
    const H5::H5File file = hdf5::CreateFile(path, error, fileAccess);
    if (!error.IsOK()) return nullptr;
    return std::make_unique<GroupWriterH5>(file);
}

std::unique_ptr<GroupReader> CreateGroupReaderHDF5(std::string_view path, Error& error, Allocator* allocator) {
    if (!error.IsOK()) return nullptr;
    std::lock_guard lock(hdf5::GetMutex());
    const H5::H5File file = hdf5::OpenFile(path, error);
    if (!error.IsOK()) return nullptr;
    return std::make_unique<GroupReaderH5>(file, allocator ? allocator : GetDefaultAllocator());
}

std::unique_ptr<GroupReader> CreateGroupReaderFromBytesHDF5(Span<const char> bytes, Error& error,
                                                            Allocator* allocator) {
    if (!error.IsOK()) return nullptr;
    std::lock_guard lock(hdf5::GetMutex());
    const H5::H5File file = hdf5::OpenFileImage(bytes, error);
    if (!error.IsOK()) return nullptr;
    return std::make_unique<GroupReaderH5>(file, allocator ? allocator : GetDefaultAllocator());
}

}  // namespace tavik
