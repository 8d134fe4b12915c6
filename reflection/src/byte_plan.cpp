/*
 * Turns the description of a type into a flat list of steps, and uses it to measure, write, check
 * and read the byte form of arrays of its objects. Add walks the type and appends steps; the
 * constructor then derives the flags that choose between one raw copy, shifted blocks, uniform
 * blocks and a walk object by object. Writers need room for what MeasureBytes returns. Readers
 * need bytes that CheckObjects has accepted, and can take its mask of uniform blocks. Of builds a
 * plan once per type info under a mutex and keeps it.
 */
#include <typlex/array_type_info.h>
#include <typlex/attribute.h>
#include <typlex/byte_plan.h>
#include <typlex/enum_type_info.h>
#include <typlex/matrix_type_info.h>
#include <typlex/raw_padding.h>
#include <typlex/string_type_info.h>
#include <typlex/struct_type_info.h>

#include "byte_plan_access.h"
#include "byte_plan_copy.h"
#include "enum_value_set.h"
#include "report.h"
#include "struct_type_info_impl.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

namespace Typlex {

namespace byte_plan {

// A value or record field marked this way ends the plan: Add sets _complete to false, and
// CheckObjects then refuses whatever it is given.
bool HasOnChanged(const TypeInfo& type) { return type.HasAttribute(Attribute_OnChanged::GetTypeId()); }

// An enumeration over a number: its form is the number's bytes, and its reader takes a value that
// names one of its items.
bool IsPlainEnum(const TypeInfo& type) {
    if (type.coreType != CT_enum) return false;
    const auto* info = dynamic_cast<const EnumTypeInfo*>(&type);
    // The sizes must match too, so that copying type.sizeInBytes bytes moves exactly the inner
    // number. An inner number that is marked as on-changed rules the enumeration out as well.
    return info && info->innerType && IsNumber(info->innerType->coreType) &&
           info->innerType->sizeInBytes == type.sizeInBytes && !HasOnChanged(*info->innerType);
}

// A value whose form is its bytes as they lie, with nothing to zero or check.
bool IsPlainValue(const TypeInfo& type) {
    // Add turns a fixed array of such values into one Raw step that carries neither checks nor
    // padding, so a type that needs either must be turned down here.
    if (IsPlainEnum(type)) return !type.ChecksRawCopies();
    return detail::IsWrittenRaw(type) && !type.ChecksRawCopies() && !type.GetRawPadding() && !HasOnChanged(type);
}

const StringTypeInfo* AsString(const TypeInfo& type) {
    // Core type and class must agree. A type that has the string core type but is no
    // StringTypeInfo yields null, and Add goes on to its later cases.
    return type.coreType == CT_string ? dynamic_cast<const StringTypeInfo*>(&type) : nullptr;
}

// Whether the bytes of one raw value are a value of `type`, checked on an aligned copy.
bool RawValueIsValid(const TypeInfo& type, const uint8_t* bytes) {
    // A value of up to 256 bytes and an alignment of up to 64 is copied to the stack; one of 300
    // bytes, or one aligned to 128, goes to the heap. The copy is needed because a value in the
    // byte form can start at any address.
    constexpr uint64_t kLocalBytes = 256;
    constexpr uint64_t kLocalAlignment = 64;
    alignas(kLocalAlignment) unsigned char local[kLocalBytes];
    const uint64_t size = type.sizeInBytes;
    // C++ requires operator delete to get the same alignment as the matching operator new, so both
    // calls share this constant.
    const std::align_val_t align{std::max<uint64_t>(type.alignment, alignof(std::max_align_t))};
    const bool onHeap = size > kLocalBytes || type.alignment > kLocalAlignment;
    void* aside = onHeap ? ::operator new(size, align) : local;
    CopyBytes(aside, bytes, size);
    const bool valid = type.IsValidRawCopy(aside);
    // The report reads the refused value from the copy, so it has to come before the copy is
    // freed.
    if (!valid) detail::ReportUnnamedEnumValueIn(type, aside);
    if (onHeap) ::operator delete(aside, align);
    return valid;
}

using ValueSets = std::vector<std::unique_ptr<const detail::EnumValueSet>>;

// The set of the enumeration `type`'s items, made once among `sets`; null when its values are
// checked through the type.
const detail::EnumValueSet* ValueSetOf(const TypeInfo& type, ValueSets& sets) {
    // Null makes CollectChecks store a check with a type but no set, which RawValuesAreValid then
    // runs one value at a time.
    if (!detail::IsBuiltEnum(type)) return nullptr;
    // Sets are matched by the address of their type, so members of one enumeration share one
    // pointer, and RawValuesAreValid compares those pointers to merge neighbours. The vector holds
    // unique_ptrs, so pointers handed out earlier survive its growth.
    for (const auto& set : sets)
        if (&set->GetType() == &type) return set.get();
    std::unique_ptr<const detail::EnumValueSet> set = detail::EnumValueSet::Of(type);
    return set ? sets.emplace_back(std::move(set)).get() : nullptr;
}

// The members of a raw value of `type` at `offset` whose bytes can be refused, down to bools
// (checked in place), enumerations (checked against their items' set) and other kinds (checked
// through their type): what the value's IsValidRawCopy asks.
void CollectChecks(const TypeInfo& type, uint64_t offset, std::vector<BytePlan::Check>& checks, ValueSets& sets) {
    if (!type.ChecksRawCopies()) return;
    if (type.coreType == CT_bool && type.sizeInBytes == 1) {
        // A check with neither type nor set stands for a bool, and RawValuesAreValid gives it the
        // one-byte test for 0 or 1.
        checks.push_back({offset, nullptr});
    } else if (type.coreType == CT_struct && typeid(type) == typeid(detail::StructTypeInfoImpl)) {
        // The class must match exactly. A struct described by another class is not taken apart but
        // falls through to the last branch, where it is checked whole through its type.
        const auto& record = static_cast<const StructTypeInfo&>(type);
        for (const FieldTypeInfo* field : record.fields)
            CollectChecks(*field->innerType, offset + field->offset, checks, sets);
        for (const RawMember& member : record.hiddenMembers)
            CollectChecks(*member.type, offset + member.offset, checks, sets);
    } else if (const auto* array = dynamic_cast<const FixedArrayTypeInfo*>(&type)) {
        // The members of each element get checks of their own. Three 8-byte elements at offset 16
        // that start with a bool give checks at 16, 24 and 32, so the list grows with numElements.
        for (uint64_t i = 0; i < array->numElements; ++i)
            CollectChecks(*array->innerType, offset + i * array->innerType->sizeInBytes, checks, sets);
    } else {
        checks.push_back({offset, &type, ValueSetOf(type, sets)});
    }
}

// Names the first of `count` values of an enumeration, `stride` bytes apart, that names no item:
// the reason a check of their set refused them.
void ReportUnnamed(const TypeInfo& type, const uint8_t* values, uint64_t stride, uint64_t count) {
    const auto& info = static_cast<const EnumTypeInfo&>(type);
    // This walk follows a refusal by AllNamed, so valid input never pays for a call to
    // IsValidRawCopy per value.
    for (uint64_t i = 0; i < count; ++i) {
        // an enumeration's integer is at most the eight bytes of `value`: the copy says so
        uint64_t value = 0;
        // The copy also gives IsValidRawCopy an aligned address, which a value inside the byte
        // form need not have.
        std::memcpy(&value, values + i * stride, std::min<uint64_t>(type.sizeInBytes, sizeof(value)));
        if (info.IsValidRawCopy(&value)) continue;
        detail::ReportUnnamedEnumValue(info, &value);
        return;
    }
}

// Tests `count` values, `stride` bytes apart, against the step's slice of the plan's check list:
// numChecks entries from firstCheck on. Check offsets count from the start of one value, and a
// step without checks passes.
bool RawValuesAreValid(const BytePlan::Check* checks, const Step& step, const uint8_t* bytes, uint64_t stride,
                       uint64_t count) {
    // member by member over the values: a bool's bytes are gathered without a branch per value
    for (uint32_t c = 0; c < step.numChecks; ++c) {
        const BytePlan::Check& check = checks[step.firstCheck + c];
        const uint8_t* at = bytes + check.offset;
        if (check.values) {
            // values of one set that fill the stride side by side, as a record of enumerations
            // holds them, are one walk over values a value apart
            const uint64_t width = check.type->sizeInBytes;
            // Counts the checks that share this set and whose offsets rise by one width each. A
            // record of two 4-byte enumerations of one type has stride 8 and run 2; as 2 * 4 == 8,
            // ten records are walked as twenty values 4 bytes apart.
            uint32_t run = 1;
            while (c + run < step.numChecks && checks[step.firstCheck + c + run].values == check.values &&
                   checks[step.firstCheck + c + run].offset == check.offset + run * width)
                ++run;
            // When the run falls short of the stride, as with two 4-byte values in a 12-byte
            // record, this round walks the current check alone at the full stride, and the loop
            // comes to its neighbour next.
            const bool sideBySide = run * width == stride;
            const uint64_t apart = sideBySide ? width : stride;
            const uint64_t numValues = sideBySide ? count * run : count;
            if (!check.values->AllNamed(at, apart, numValues)) {
                ReportUnnamed(*check.type, at, apart, numValues);
                return false;
            }
            // The loop's own ++c passes one check, so run - 1 skips the rest of those this walk
            // has covered.
            if (sideBySide) c += run - 1;
            continue;
        }
        if (check.type) {
            for (uint64_t i = 0; i < count; ++i)
                if (!RawValueIsValid(*check.type, at + i * stride)) return false;
            continue;
        }
        // ORs one byte of each value together and tests once. Bytes 0, 1 and 2 give 3, and 3 &
        // 0xfe is 2, so the values are refused; a mix of 0 and 1 gives at most 1 and passes.
        uint8_t high = 0;
        for (uint64_t i = count; i != 0; --i, at += stride) high |= *at;
        if ((high & uint8_t{0xfe}) != 0) return false;
    }
    return true;
}

// Rows and columns of the matrix bytes at `cursor`; false when a dynamic count is missing or a
// dimension is beyond what a matrix adapter takes.
bool TakeDimensions(const MatrixTypeInfo& matrix, Cursor& cursor, uint64_t& rows, uint64_t& columns) {
    // A fixed dimension comes from the type and takes no bytes, while a dynamic one replaces this
    // starting value. Rows are taken before columns, the order in which PutMatrix writes them.
    rows = matrix.numRows;
    columns = matrix.numColumns;
    if (matrix.isNumRowsDynamic && !cursor.TakeCount(rows)) return false;
    if (matrix.isNumColumnsDynamic && !cursor.TakeCount(columns)) return false;
    return rows <= uint64_t(INT_MAX) && columns <= uint64_t(INT_MAX);
}

// Storage lines of a matrix: `count` lines of `length` elements, `stride` elements apart.
struct Lines {
    uint64_t count;
    uint64_t length;
    uint64_t stride;
};

// A row-major matrix of 3 rows and 4 columns with a leading dimension of 6 gives 3 lines of 4
// elements, 6 apart. The same shape stored by columns gives 4 lines of 3.
Lines LinesOf(const MatrixTypeInfo& matrix, const MatrixLayout& layout) {
    if (matrix.isRowMajor) return {layout.numRows, layout.numColumns, layout.leadingDimension};
    return {layout.numColumns, layout.numRows, layout.leadingDimension};
}

bool IsEmpty(const MatrixLayout& layout) { return layout.numRows == 0 || layout.numColumns == 0; }

uint8_t* PutMatrix(const Step& step, const void* object, uint8_t* out) {
    const auto& matrix = static_cast<const MatrixTypeInfo&>(*step.type);
    const MatrixLayout layout = matrix.GetLayout(object);
    if (matrix.isNumRowsDynamic) out = PutCount(out, layout.numRows);
    if (matrix.isNumColumnsDynamic) out = PutCount(out, layout.numColumns);
    // The dynamic dimensions are already written, so a dynamic 0 by 5 matrix keeps its 5 in the
    // form. Returning here also spares an empty matrix with a null data pointer from the exception
    // below.
    if (IsEmpty(layout)) return out;
    const auto* data = static_cast<const char*>(matrix.GetData(object));
    if (!data) throw std::runtime_error("Nullptr detected on a matrix of non-zero size.");
    const Lines lines = LinesOf(matrix, layout);
    // Packed lines are one run. With lines of 4 elements that lie 6 apart, the loop below writes 4
    // per line and leaves out the 2 in between, so the form is packed whatever the storage is.
    if (lines.stride == lines.length) return PutRaw(out, data, step.size, lines.count * lines.length, step);
    for (uint64_t line = 0; line < lines.count; ++line)
        out = PutRaw(out, data + line * lines.stride * step.size, step.size, lines.length, step);
    return out;
}

bool ReadMatrix(const Step& step, Cursor& cursor, void* object) {
    const auto& matrix = static_cast<const MatrixTypeInfo&>(*step.type);
    uint64_t rows = 0;
    uint64_t columns = 0;
    // The result is not looked at because CheckEach has taken the same dimensions from these bytes
    // before: a matrix read here has Calls access, which keeps its plan from being checked by
    // uniform blocks.
    TakeDimensions(matrix, cursor, rows, columns);
    if (!matrix.TryResize(object, rows, columns)) return false;
    // The layout is asked for again after the resize, since the copy must fit the storage the
    // matrix has now. If the dimensions differ from those in the bytes, the read fails before
    // anything is copied.
    const MatrixLayout layout = matrix.GetLayout(object);
    if (layout.numRows != rows || layout.numColumns != columns) return false;
    if (IsEmpty(layout)) return true;
    auto* data = static_cast<char*>(matrix.GetData(object));
    if (!data) return false;
    const Lines lines = LinesOf(matrix, layout);
    // The source advances by lines.length elements per line and the target by lines.stride, which
    // spreads the packed form over storage that may have room between its lines.
    for (uint64_t line = 0; line < lines.count; ++line)
        CopyBytes(data + line * lines.stride * step.size, cursor.Take(lines.length * step.size),
                  lines.length * step.size);
    return true;
}

// A dense vector of direct access: resized through its type only when the count differs.
bool ReadVector(const Step& step, Cursor& cursor, char* field) {
    uint64_t n = 0;
    cursor.TakeCount(n);
    Elements elements;
    // SizeElements brings the field to n elements and reports their storage. The pointer has to be
    // taken after that step, because a resize can move the elements.
    if (!SizeElements(step, field, n, elements)) return false;
    if (elements.numElements)
        CopyBytes(const_cast<char*>(elements.data), cursor.Take(elements.numElements * step.size),
                  elements.numElements * step.size);
    return true;
}

// The written form of a bool is its byte, and checks bind readers only: so for writing, raw bytes
// that follow each other in the object, and the elements after a fixed count, are one copy.
std::vector<Step> JoinWriteSteps(const std::vector<Step>& steps) {
    // A run with a mask or padding keeps a step of its own, since that description fits its bytes
    // alone.
    const auto isPlainRaw = [](const Step& step) {
        return step.kind == Step::Kind::Raw && !step.mask && !step.padding;
    };
    std::vector<Step> joined;
    // Each step is copied, so turning Bool into Raw leaves the original list alone. Readers still
    // need the Bool kind there to turn a non-zero byte into true.
    for (Step step : steps) {
        if (step.kind == Step::Kind::Bool) step.kind = Step::Kind::Raw;
        if (isPlainRaw(step) && !joined.empty()) {
            Step& last = joined.back();
            // A Count takes no bytes in the object and has the offset of its elements, so the run
            // after it can join it. A count at 0, twelve bytes of floats and a bool at 12 become
            // one Count step of size 13.
            if ((isPlainRaw(last) || last.kind == Step::Kind::Count) && last.offset + last.size == step.offset) {
                last.size += step.size;
                continue;
            }
        }
        joined.push_back(step);
    }
    return joined;
}

// The bits of the blocks of `count` objects, as many as 64 bits tell.
uint64_t EveryBlock(uint64_t count) {
    // Rounds up, so a partly filled last block has its bit too: three blocks give binary 111. From
    // 64 blocks on the mask is all ones, as shifting a 64-bit value by 64 is undefined in C++.
    const uint64_t numBlocks = (count + kBlock - 1) / kBlock;
    return numBlocks >= 64 ? ~uint64_t{0} : (uint64_t{1} << numBlocks) - 1;
}

std::mutex& PlansMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<const TypeInfo*, std::unique_ptr<BytePlan>>& Plans() {
    // The map is never deleted, so the references that Of returns and the pointers that threads
    // keep stay valid even while static objects are destroyed at exit.
    static auto* plans = new std::unordered_map<const TypeInfo*, std::unique_ptr<BytePlan>>();
    return *plans;
}

}  // namespace byte_plan

const BytePlan& BytePlan::Of(const TypeInfo& type) {
    // plans live as long as the program, so each thread may keep the last one it was given: the
    // byte writers ask for one per array they write
    thread_local const TypeInfo* lastType = nullptr;
    thread_local const BytePlan* lastPlan = nullptr;
    // lastType starts as null, which is no object's address, and is set together with lastPlan, so
    // a match means that lastPlan points to a plan.
    if (lastType == &type) return *lastPlan;
    // The lock covers both the lookup and the build, so two threads that ask for a new type end up
    // with one plan. A std::mutex is not recursive: nothing the BytePlan constructor calls may
    // come back to Of.
    std::lock_guard<std::mutex> lock(byte_plan::PlansMutex());
    // A new key gets an empty pointer first. If the constructor throws, the slot stays empty and a
    // later call builds again. Keys are addresses, so two descriptions of the same type get a plan
    // each.
    std::unique_ptr<BytePlan>& plan = byte_plan::Plans()[&type];
    if (!plan) plan = std::make_unique<BytePlan>(type);
    lastType = &type;
    lastPlan = plan.get();
    return *plan;
}

// Collects the steps, then derives from them what the faster paths ask. At most one of
// _isOneRawRun, _shiftedBlocks and _uniformBlocks comes out true; with none of them, objects are
// handled one after another.
BytePlan::BytePlan(const TypeInfo& type) : _type(type) {
    Add(type, 0);
    // Add may have stopped halfway through a record, and such a list would cover part of the
    // object, so it is dropped.
    if (!_complete) {
        _steps.clear();
        return;
    }
    for (size_t s = 0; s < _steps.size(); ++s) {
        Step& step = _steps[s];
        // A matrix counts as variable even if both its dimensions are fixed, because Add puts its
        // dynamic counts into _fixedBytes but not its elements.
        const bool variable = step.kind == Step::Kind::Matrix || step.kind == Step::Kind::String ||
                              (step.kind == Step::Kind::Array && static_cast<const ArrayTypeInfo&>(*step.type).CanResize());
        if (variable) _variableSteps.push_back(uint32_t(s));
        const bool outside = step.kind == Step::Kind::Matrix ||
                             (step.kind == Step::Kind::Array &&
                              !static_cast<const ArrayTypeInfo&>(*step.type).KeepsElementsInside());
        if (outside) _outsideSteps.push_back(uint32_t(s));
        // Gaps without variants lie at the same place in each value, so a byte mask can describe
        // them. A value of 8 bytes with a gap of 3 at offset 1 gets ff 00 00 00 ff ff ff ff.
        step.onlyGaps = step.padding && step.padding->variants.empty();
        if (step.onlyGaps) {
            auto& mask = _masks.emplace_back(step.size, uint8_t{0xff});
            for (const RawPadding::Gap& gap : step.padding->gaps) std::fill_n(mask.begin() + gap.offset, gap.size, 0);
            step.mask = mask.data();
        }
        // Has to run before the flags below are worked out, because _uniformBlocks depends on
        // step.access.
        byte_plan::ProbeAccess(step);
        if (step.kind == Step::Kind::Array) {
            const auto& array = static_cast<const ArrayTypeInfo&>(*step.type);
            // A fixed array takes exactly its own number of elements, so both bounds are equal.
            // That number belongs to the type, which is why it can be asked for without an object.
            step.minCount = array.CanResize() ? 0 : array.GetNumElements(nullptr);
            step.maxCount = array.CanResize() ? array.GetMaxNumElements() : step.minCount;
        }
    }
    // True when bytes of the right length need no look at their values. A Count step does not
    // qualify, as the number in the bytes must equal its own. _uncheckedObjectBytes is 0 when a
    // check is needed.
    const bool takesAnyBytes = !_hasVariableSize && std::all_of(_steps.begin(), _steps.end(), [](const Step& step) {
        return step.kind == Step::Kind::Bool || (step.kind == Step::Kind::Raw && step.numChecks == 0);
    });
    _uncheckedObjectBytes = takesAnyBytes ? _fixedBytes : 0;
    _isOneRawRun = _steps.size() == 1 && _steps[0].kind == Step::Kind::Raw && _steps[0].size == type.sizeInBytes;
    // a step per object, switched on its kind, costs more than these steps' copies
    _shiftedBlocks = !_isOneRawRun && std::any_of(_steps.begin(), _steps.end(), [](const Step& step) {
        return step.kind == Step::Kind::String || step.kind == Step::Kind::Count;
    });
    if (_shiftedBlocks) {
        _writeSteps = byte_plan::JoinWriteSteps(_steps);
        PlanPieces();
    }
    _uniformBlocks = _hasVariableSize && _steps.size() <= byte_plan::kMaxUniformSteps &&
                     std::all_of(_steps.begin(), _steps.end(), [](const Step& step) {
                         // strings mostly differ in length, so blocks would rarely share a layout
                         if (step.kind == Step::Kind::String || step.kind == Step::Kind::Count) return false;
                         const bool sized = step.kind == Step::Kind::Array || step.kind == Step::Kind::Matrix;
                         return !sized || step.access != Step::Access::Calls;
                     });
    _onlyCounts = _uniformBlocks && std::all_of(_steps.begin(), _steps.end(), [](const Step& step) {
        return step.kind == Step::Kind::Array || step.kind == Step::Kind::Matrix;
    });
}

BytePlan::~BytePlan() = default;

// Appends the steps for a value of `type` that lies `offset` bytes into the object, and calls
// itself for the fields of a record. The order of the cases matters: the raw one comes first, so a
// struct that is written raw as a whole is not split into fields. A type that fits no case makes
// the plan incomplete for the whole object.
void BytePlan::Add(const TypeInfo& type, uint64_t offset) {
    if (!_complete) return;
    if (byte_plan::HasOnChanged(type)) {
        _complete = false;
        return;
    }
    Step step;
    step.offset = offset;
    step.type = &type;
    const bool isEnum = byte_plan::IsPlainEnum(type);
    if (isEnum || detail::IsWrittenRaw(type)) {
        step.kind = Step::Kind::Raw;
        step.size = type.sizeInBytes;
        step.checks = type.ChecksRawCopies();
        step.padding = isEnum ? nullptr : type.GetRawPadding();
        _fixedBytes += step.size;
        // neighbouring values without padding make one run, whose checks are those of its values
        // (the last step's checks end the list)
        if (!_steps.empty()) {
            Step& last = _steps.back();
            // Two 4-byte numbers at 0 and 4 become one step of 8 bytes. A 1-byte number at 4 and a
            // 4-byte one at 8 stay apart, since 4 + 1 is not 8: the three bytes between them
            // belong to no field and stay out of the form.
            if (last.kind == Step::Kind::Raw && !last.padding && !step.padding && last.offset + last.size == offset) {
                if (step.checks) {
                    // firstCheck is set when the run gets its first check. Later checks go to the
                    // end of the list, so the run's slice stays unbroken, and subtracting
                    // last.offset makes their offsets count from the start of the run.
                    if (!last.checks) last.firstCheck = uint32_t(_checks.size());
                    last.checks = true;
                    byte_plan::CollectChecks(type, offset - last.offset, _checks, _valueSets);
                    last.numChecks = uint32_t(_checks.size() - last.firstCheck);
                }
                last.size += step.size;
                return;
            }
        }
        AddChecks(step, type);
        _steps.push_back(step);
        return;
    }
    // A bool with a step of its own accepts any byte and is stored as zero or non-zero, whereas a
    // checked bool inside a raw value is copied as it lies and so must be 0 or 1.
    if (type.coreType == CT_bool && type.sizeInBytes == 1) {
        step.kind = Step::Kind::Bool;
        step.size = 1;
        _fixedBytes += 1;
        _steps.push_back(step);
        return;
    }
    if (byte_plan::AsString(type)) {
        step.kind = Step::Kind::String;
        // The eight bytes of the length are the same for each string; MeasureBytes adds the text
        // itself per object.
        _fixedBytes += sizeof(uint64_t);
        _hasVariableSize = true;
        _steps.push_back(step);
        return;
    }
    // a fixed array of plain values: its count, then its elements as one raw run
    if (const auto* fixed = dynamic_cast<const FixedArrayTypeInfo*>(&type);
        fixed && type.coreType == CT_array && fixed->numElements > 0 && byte_plan::IsPlainValue(*fixed->innerType)) {
        // Three floats add 8 bytes of count and 12 of elements, 20 in all, and the size stays
        // fixed. An array without elements is not taken here and goes on to the next case.
        step.kind = Step::Kind::Count;
        step.minCount = fixed->numElements;
        step.maxCount = fixed->numElements;
        _fixedBytes += sizeof(uint64_t);
        _steps.push_back(step);
        // The run has the offset of the count, which is not stored in the object. Being the last
        // step now, it can still be extended by a raw field that follows it directly.
        Step run;
        run.offset = offset;
        run.type = fixed->innerType;
        run.size = fixed->numElements * fixed->innerType->sizeInBytes;
        _fixedBytes += run.size;
        _steps.push_back(run);
        return;
    }
    if (const auto* array = dynamic_cast<const ArrayTypeInfo*>(&type);
        array && type.coreType == CT_array && array->HasSharedByteForm() &&
        (detail::IsWrittenRaw(*array->innerType) || byte_plan::IsPlainEnum(*array->innerType)) &&
        !byte_plan::HasOnChanged(*array->innerType)) {
        const bool ofEnums = byte_plan::IsPlainEnum(*array->innerType);
        step.kind = Step::Kind::Array;
        step.element = array->innerType;
        step.size = array->innerType->sizeInBytes;
        step.checks = array->innerType->ChecksRawCopies();
        step.padding = ofEnums ? nullptr : array->innerType->GetRawPadding();
        _fixedBytes += sizeof(uint64_t);
        _hasVariableSize = _hasVariableSize || array->CanResize();
        // The elements of a fixed array are counted here, and those of a resizable one per object
        // through _variableSteps. Counting an array in both places, or in neither, would make the
        // measured size differ from what is written.
        if (!array->CanResize()) _fixedBytes += array->GetNumElements(nullptr) * step.size;
        // The checks are those of a single element; RawValuesAreValid repeats them step.size bytes
        // apart for the count found in the bytes.
        AddChecks(step, *array->innerType);
        _steps.push_back(step);
        return;
    }
    if (const auto* matrix = dynamic_cast<const MatrixTypeInfo*>(&type);
        matrix && type.coreType == CT_matrix && matrix->innerType && detail::IsWrittenRaw(*matrix->innerType) &&
        !matrix->innerType->ChecksRawCopies() && !byte_plan::HasOnChanged(*matrix->innerType)) {
        step.kind = Step::Kind::Matrix;
        step.element = matrix->innerType;
        step.size = matrix->innerType->sizeInBytes;
        step.padding = matrix->innerType->GetRawPadding();
        // Adds 0, 8 or 16 bytes, depending on how many of the two dimensions are dynamic.
        _fixedBytes += sizeof(uint64_t) * (uint64_t(matrix->isNumRowsDynamic) + matrix->isNumColumnsDynamic);
        _hasVariableSize = true;
        _steps.push_back(step);
        return;
    }
    // only the builders' records have the field-by-field form
    if (type.coreType == CT_struct && typeid(type) == typeid(detail::StructTypeInfoImpl)) {
        const auto& record = static_cast<const StructTypeInfo&>(type);
        for (const FieldTypeInfo* field : record.fields) {
            // Tested before the DoNotSerialize attribute, so an on-changed field makes the plan
            // incomplete even if the field itself would be left out.
            if (byte_plan::HasOnChanged(*field)) {
                _complete = false;
                return;
            }
            // the reflection's reader leaves such a field as it is, and so does the plan
            if (!field->HasAttribute(Attribute_DoNotSerialize::GetTypeId())) Add(*field->innerType, offset + field->offset);
        }
        return;
    }
    _complete = false;
}

void BytePlan::AddChecks(Step& step, const TypeInfo& value) {
    if (!step.checks) return;
    // The slice is whatever CollectChecks appends from here on, so nothing else may add to _checks
    // before numChecks is taken. Offsets start at 0 because they count from the value, not from
    // the object.
    step.firstCheck = uint32_t(_checks.size());
    byte_plan::CollectChecks(value, 0, _checks, _valueSets);
    step.numChecks = uint32_t(_checks.size() - step.firstCheck);
}

// Asks the processor to load the storage that an object keeps outside itself. The object must be
// alive even if it is about to be overwritten, because its pointer is read here, directly or
// through its type.
[[gnu::always_inline]] inline void BytePlan::Prefetch(const char* object, bool forWrite) const {
    for (const uint32_t s : _outsideSteps) {
        const Step& step = _steps[s];
        const char* at = object + step.offset;
        const void* field = at;
        const void* block = step.access == Step::Access::Outside
                                ? reinterpret_cast<const void*>(byte_plan::LoadWord(at + step.dataOffset))
                            : step.kind == Step::Kind::Matrix ? static_cast<const MatrixTypeInfo&>(*step.type).GetData(field)
                                                              : static_cast<const ArrayTypeInfo&>(*step.type).GetElement(field, 0);
        // a prefetch never faults, but one of an unmapped address costs a page walk
        if (block == nullptr) continue;
        // The builtin wants its second argument as a compile-time constant, so the two cases are
        // spelled out instead of passing forWrite.
        if (forWrite)
            __builtin_prefetch(block, 1);
        else
            __builtin_prefetch(block, 0);
    }
}

// Adds the variable parts to _fixedBytes per object. A record of a 4-byte number and a resizable
// array of floats has 4 + 8 fixed bytes; with three floats in the array, an object takes 12 + 3 *
// 4 = 24.
uint64_t BytePlan::MeasureBytes(const void* objects, uint64_t count) const {
    uint64_t total = _fixedBytes * count;
    const auto* first = static_cast<const char*>(objects);
    const uint64_t stride = _type.sizeInBytes;
    // step by step over the objects: a step with direct access reads one word or two per object
    for (const uint32_t s : _variableSteps) {
        const Step& step = _steps[s];
        const char* field = first + step.offset;
        uint64_t numElements = 0;
        if (step.kind == Step::Kind::String) {
            for (uint64_t i = 0; i < count; ++i) total += byte_plan::TextOf(step, field + i * stride).size();
        } else if (step.access != Step::Access::Calls) {
            byte_plan::WithDirectReader(step, [&](auto reader) {
                for (uint64_t i = 0; i < count; ++i) numElements += reader.Of(step, field + i * stride).numElements;
            });
        } else if (step.kind == Step::Kind::Array) {
            for (uint64_t i = 0; i < count; ++i) numElements += byte_plan::ElementsOf(step, field + i * stride).numElements;
        } else {
            const auto& matrix = static_cast<const MatrixTypeInfo&>(*step.type);
            for (uint64_t i = 0; i < count; ++i) {
                const MatrixLayout layout = matrix.GetLayout(field + i * stride);
                numElements += layout.numRows * layout.numColumns;
            }
        }
        // A String step has added its bytes above and leaves numElements at 0, so this adds
        // nothing for it.
        total += numElements * step.size;
    }
    return total;
}

// Returns the end of what it wrote. The caller provides the room, as no path here tests how much
// is left at `out`.
uint8_t* BytePlan::WriteBytes(const void* objects, uint64_t count, uint8_t* out) const {
    if (_isOneRawRun) return byte_plan::PutRaw(out, objects, _type.sizeInBytes, count, _steps[0]);
    const auto* object = static_cast<const char*>(objects);
    if (_shiftedBlocks) {
        // WritePieces handles this many objects from the front. The object pointer and the count
        // then move past them, so the block loop starts at the first object not yet written.
        const uint64_t piecewise = PiecewiseObjects(count);
        out = WritePieces(object, piecewise, out);
        object += piecewise * _type.sizeInBytes;
        count -= piecewise;
        for (uint64_t first = 0; first < count; first += byte_plan::kBlock)
            out = WriteShifted(object + first * _type.sizeInBytes, std::min(byte_plan::kBlock, count - first), out);
        return out;
    }
    if (!_uniformBlocks) return WriteEach(object, count, out);
    for (uint64_t first = 0; first < count; first += byte_plan::kBlock) {
        const char* block = object + first * _type.sizeInBytes;
        const uint64_t numObjects = std::min(byte_plan::kBlock, count - first);
        // The 0 says that no size per object is expected. After a false result `out` must still be
        // at the start of the block, because WriteEach writes the same objects from there.
        if (!WriteUniform(block, numObjects, 0, out)) out = WriteEach(block, numObjects, out);
    }
    return out;
}

uint8_t* BytePlan::WriteBytesOfSize(const void* objects, uint64_t count, uint64_t objectBytes, uint8_t* out) const {
    // Without variable parts the guess can be settled by one comparison, before a byte is written.
    if (!_hasVariableSize) return objectBytes == _fixedBytes ? WriteBytes(objects, count, out) : nullptr;
    // no object takes fewer bytes than the fixed part (a zero guess would read as none below)
    if (objectBytes < std::max<uint64_t>(_fixedBytes, 1)) return count ? nullptr : out;
    if (!_uniformBlocks)
        return MeasureBytes(objects, count) == count * objectBytes ? WriteBytes(objects, count, out) : nullptr;
    // block by block, each checked against the guess as it is written: no walk that measures
    const auto* object = static_cast<const char*>(objects);
    for (uint64_t first = 0; first < count; first += byte_plan::kBlock) {
        const uint64_t numObjects = std::min(byte_plan::kBlock, count - first);
        // A later block can fail after earlier ones were written, so on null the bytes at `out`
        // are incomplete and must not be used.
        if (!WriteUniform(object + first * _type.sizeInBytes, numObjects, objectBytes, out)) return nullptr;
    }
    return out;
}

uint8_t* BytePlan::WriteEach(const char* objects, uint64_t count, uint8_t* out) const {
    const char* object = objects;
    const bool prefetches = !_outsideSteps.empty();
    for (uint64_t i = 0; i < count; ++i, object += _type.sizeInBytes) {
        // Prefetch reads the object it is given, so the lookahead has to stop before the end of
        // the array.
        if (prefetches && i + byte_plan::kPrefetchDistance < count)
            Prefetch(object + byte_plan::kPrefetchDistance * _type.sizeInBytes, false);
        for (const Step& step : _steps) {
            const char* at = object + step.offset;
            switch (step.kind) {
                case Step::Kind::Raw:
                    if (step.mask || step.padding) {
                        out = byte_plan::PutRaw(out, at, step.size, 1, step);
                    } else {
                        byte_plan::CopyBytes(out, at, step.size);
                        out += step.size;
                    }
                    break;
                case Step::Kind::Bool: *out++ = *reinterpret_cast<const uint8_t*>(at); break;
                // The number comes from the plan, not from the object; the elements follow as the
                // next Raw step.
                case Step::Kind::Count: out = byte_plan::PutCount(out, step.minCount); break;
                case Step::Kind::String: {
                    const std::string_view text = byte_plan::TextOf(step, at);
                    out = byte_plan::PutCount(out, text.size());
                    byte_plan::CopyBytes(out, text.data(), text.size());
                    out += text.size();
                    break;
                }
                case Step::Kind::Array: {
                    const byte_plan::Elements elements = byte_plan::ElementsOf(step, at);
                    out = byte_plan::PutCount(out, elements.count);
                    // An empty array ends after its count of 0, and its data pointer is left
                    // unused.
                    if (elements.count) out = byte_plan::PutRaw(out, elements.data, step.size, elements.count, step);
                    break;
                }
                case Step::Kind::Matrix:
                    if (step.access == Step::Access::Calls) {
                        out = byte_plan::PutMatrix(step, at, out);
                    } else {
                        // one dynamic dimension, packed
                        const byte_plan::Elements elements = byte_plan::DirectElementsOf(step, at);
                        out = byte_plan::PutCount(out, elements.count);
                        if (elements.numElements)
                            out = byte_plan::PutRaw(out, elements.data, step.size, elements.numElements, step);
                    }
                    break;
            }
        }
    }
    return out;
}

namespace {

// Bytes of the form of a variable step's field beyond its fixed part.
uint64_t VariableBytesOf(const BytePlan::Step& step, const char* field) {
    using Step = BytePlan::Step;
    if (step.kind == Step::Kind::String) return byte_plan::TextOf(step, field).size();
    // Arrays and matrices with direct access share this path, so just a matrix that needs calls
    // gets to the layout below.
    if (step.kind == Step::Kind::Array || step.access != Step::Access::Calls)
        return byte_plan::ElementsOf(step, field).numElements * step.size;
    const MatrixLayout layout = static_cast<const MatrixTypeInfo&>(*step.type).GetLayout(field);
    return layout.numRows * layout.numColumns * step.size;
}

}  // namespace

// Works out where each object of the block starts, then goes step by step over the objects instead
// of object by object. `count` may be at most kBlock, the length of `at`.
uint8_t* BytePlan::WriteShifted(const char* objects, uint64_t count, uint8_t* out) const {
    const uint64_t stride = _type.sizeInBytes;
    uint64_t at[byte_plan::kBlock];
    for (uint64_t i = 0; i < count; ++i) at[i] = _fixedBytes;
    for (const uint32_t s : _variableSteps) {
        const Step& step = _steps[s];
        const char* field = objects + step.offset;
        if (step.kind == Step::Kind::String && step.access == Step::Access::Outside) {
            for (uint64_t i = 0; i < count; ++i) at[i] += byte_plan::LoadWord(field + i * stride + step.countOffset);
        } else {
            for (uint64_t i = 0; i < count; ++i) at[i] += VariableBytesOf(step, field + i * stride);
        }
    }
    uint64_t end = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // Turns sizes into starting positions: sizes 24, 12 and 30 become 0, 24 and 36, and `end`
        // becomes 66.
        const uint64_t size = at[i];
        at[i] = end;
        end += size;
    }
    // From here on at[i] is where the next byte of object i goes. Whatever writes a step must also
    // move it by the bytes written, including CopyRuns and CopyCountedRuns, or the next step would
    // land in the wrong place.
    for (const Step& step : _writeSteps) {
        const char* field = objects + step.offset;
        switch (step.kind) {
            case Step::Kind::Bool:  // joined as raw bytes
            case Step::Kind::Raw:
                if (step.mask || step.padding) {
                    for (uint64_t i = 0; i < count; ++i) {
                        byte_plan::PutRaw(out + at[i], field + i * stride, step.size, 1, step);
                        at[i] += step.size;
                    }
                } else {
                    byte_plan::CopyRuns(out, at, field, stride, step.size, count);
                }
                break;
            case Step::Kind::Count:
                // step.size can be more than the size of the array, because JoinWriteSteps may
                // have added the raw bytes that follow it. The number written is still minCount.
                byte_plan::CopyCountedRuns(out, at, step.minCount, field, stride, step.size, count);
                break;
            case Step::Kind::String: {
                const auto put = [&](auto textOf) {
                    for (uint64_t i = 0; i < count; ++i) {
                        const std::string_view view = textOf(field + i * stride);
                        uint8_t* to = byte_plan::PutCount(out + at[i], view.size());
                        byte_plan::CopyBytes(to, view.data(), view.size());
                        at[i] += sizeof(uint64_t) + view.size();
                    }
                };
                // the check of the access once for the block, not once an object
                if (step.access == Step::Access::Outside) {
                    put([&](const char* text) {
                        return std::string_view(
                            reinterpret_cast<const char*>(byte_plan::LoadWord(text + step.dataOffset)),
                            byte_plan::LoadWord(text + step.countOffset));
                    });
                } else {
                    put([&](const char* text) { return byte_plan::TextOf(step, text); });
                }
                break;
            }
            case Step::Kind::Array:
            case Step::Kind::Matrix:
                for (uint64_t i = 0; i < count; ++i) {
                    const char* object = field + i * stride;
                    uint8_t* to = out + at[i];
                    if (step.kind == Step::Kind::Matrix && step.access == Step::Access::Calls) {
                        // PutMatrix returns a pointer to its end, which is turned back into an
                        // offset from `out`.
                        at[i] = uint64_t(byte_plan::PutMatrix(step, object, to) - out);
                        continue;
                    }
                    const byte_plan::Elements elements = byte_plan::ElementsOf(step, object);
                    to = byte_plan::PutCount(to, elements.count);
                    if (elements.numElements) to = byte_plan::PutRaw(to, elements.data, step.size, elements.numElements, step);
                    at[i] = uint64_t(to - out);
                }
                break;
        }
    }
    // The entries of `at` have moved during the writes, but `end` was summed before them and still
    // holds the size of the block.
    return out + end;
}

bool BytePlan::CheckBytes(const uint8_t* bytes, uint64_t numBytes, uint64_t count) const {
    // The objects must use up the bytes exactly, so input that goes on after the last object is
    // refused as well.
    return _complete && CheckObjects(bytes, numBytes, count) == bytes + numBytes;
}

// Returns the position after `count` objects, or null if they are refused; bytes left over are no
// error here. The optional mask gets a bit per block found uniform, which ReadBytes can use, and
// stays 0 for plans that are not checked by blocks.
const uint8_t* BytePlan::CheckObjects(const uint8_t* bytes, uint64_t numBytes, uint64_t count,
                                      uint64_t* uniformBlocks) const {
    if (uniformBlocks) *uniformBlocks = 0;
    if (!_complete) return nullptr;
    if (_isOneRawRun) {
        const uint64_t size = _type.sizeInBytes;
        // Dividing avoids a product that could wrap. With a size of 12 and 30 bytes, 30 / 12 is 2,
        // so a count of 3 is refused.
        if (size != 0 && count > numBytes / size) return nullptr;
        if (!byte_plan::RawValuesAreValid(_checks.data(), _steps[0], bytes, size, count)) return nullptr;
        return bytes + size * count;
    }
    if (!_uniformBlocks) return CheckEach(bytes, bytes + numBytes, count);
    const uint8_t* at = bytes;
    const uint8_t* end = bytes + numBytes;
    // objects mostly share one layout throughout: checked as one block, without the work of each
    // block's start, and only where they do not, block by block
    if (count > byte_plan::kBlock) {
        // A copy of the position, so that after Differs the block loop still begins at the first
        // byte.
        const uint8_t* whole = at;
        switch (CheckUniform(whole, numBytes, count)) {
            case Uniformity::Valid:
                if (uniformBlocks) *uniformBlocks = byte_plan::EveryBlock(count);
                return whole;
            case Uniformity::Invalid: return nullptr;
            case Uniformity::Differs: break;
        }
    }
    for (uint64_t first = 0, b = 0; first < count && at; first += byte_plan::kBlock, ++b) {
        const uint64_t numObjects = std::min(byte_plan::kBlock, count - first);
        switch (CheckUniform(at, uint64_t(end - at), numObjects)) {
            case Uniformity::Valid:
                // The mask has 64 bits, so later blocks are checked like the others but leave no
                // mark, and ReadBytes treats them as unknown.
                if (uniformBlocks && b < 64) *uniformBlocks |= uint64_t{1} << b;
                break;
            case Uniformity::Invalid: return nullptr;
            // Differing layouts are no error: the block is checked again object by object. A null
            // from there ends the loop through its condition.
            case Uniformity::Differs: at = CheckEach(at, end, numObjects); break;
        }
    }
    return at;
}

// Walks the form without touching an object. ReadEach later takes the same amounts in the same
// order without testing them, so the two switches have to change together.
const uint8_t* BytePlan::CheckEach(const uint8_t* bytes, const uint8_t* end, uint64_t count) const {
    byte_plan::Cursor cursor(bytes, uint64_t(end - bytes));
    for (uint64_t i = 0; i < count; ++i) {
        for (const Step& step : _steps) {
            switch (step.kind) {
                case Step::Kind::Raw: {
                    const uint8_t* at = cursor.Take(step.size);
                    if (!at || (step.numChecks && !byte_plan::RawValuesAreValid(_checks.data(), step, at, step.size, 1)))
                        return nullptr;
                    break;
                }
                case Step::Kind::Bool:
                    // Any byte will do, because ReadEach stores whether it is non-zero.
                    if (!cursor.Take(1)) return nullptr;
                    break;
                case Step::Kind::String: {
                    uint64_t n = 0;
                    if (!cursor.TakeCount(n) || !cursor.Take(n)) return nullptr;
                    break;
                }
                case Step::Kind::Count: {
                    uint64_t n = 0;
                    // A fixed array cannot change its length, so any other number is refused.
                    if (!cursor.TakeCount(n) || n != step.minCount) return nullptr;
                    break;
                }
                case Step::Kind::Array: {
                    uint64_t n = 0;
                    uint64_t elementBytes = 0;
                    // Even a count within the bounds can be too large to multiply: 2^61 elements
                    // of 8 bytes make 2^64, which would wrap to 0 and let Take succeed without any
                    // elements behind it.
                    if (!cursor.TakeCount(n) || n < step.minCount || n > step.maxCount ||
                        __builtin_mul_overflow(n, step.size, &elementBytes))
                        return nullptr;
                    const uint8_t* at = cursor.Take(elementBytes);
                    if (!at || (step.numChecks && !byte_plan::RawValuesAreValid(_checks.data(), step, at, step.size, n)))
                        return nullptr;
                    break;
                }
                case Step::Kind::Matrix: {
                    const auto& matrix = static_cast<const MatrixTypeInfo&>(*step.type);
                    uint64_t rows = 0;
                    uint64_t columns = 0;
                    if (!byte_plan::TakeDimensions(matrix, cursor, rows, columns)) return nullptr;
                    // both dimensions are below 2^31, so their product does not wrap
                    uint64_t elementBytes = 0;
                    if (__builtin_mul_overflow(rows * columns, step.size, &elementBytes) || !cursor.Take(elementBytes))
                        return nullptr;
                    break;
                }
            }
        }
    }
    // Taking nothing gives the current position, which is the end of the last object.
    return cursor.Take(0);
}

const uint8_t* BytePlan::ReadBytes(const uint8_t* bytes, uint64_t numBytes, void* objects, uint64_t count,
                                   uint64_t uniformBlocks) const {
    if (_isOneRawRun) {
        const uint64_t numBytes = _type.sizeInBytes * count;
        // memcpy may not be given null pointers even for zero bytes, so an empty array skips the
        // call.
        if (numBytes) std::memcpy(objects, bytes, numBytes);
        return bytes + numBytes;
    }
    auto* object = static_cast<char*>(objects);
    if (!_uniformBlocks) return ReadEach(bytes, numBytes, object, count);
    const uint8_t* end = bytes + numBytes;
    // blocks all found to share one layout are one block
    if (count > byte_plan::kBlock && count <= 64 * byte_plan::kBlock && uniformBlocks == byte_plan::EveryBlock(count)) {
        const uint8_t* at = bytes;
        if (ReadUniform(at, numBytes, object, count, true)) return at;
    }
    for (uint64_t first = 0, b = 0; first < count && bytes; first += byte_plan::kBlock, ++b) {
        char* block = object + first * _type.sizeInBytes;
        const uint64_t numObjects = std::min(byte_plan::kBlock, count - first);
        // The shift binds tighter than the &, so this picks bit b. The comparison with 64 comes
        // first because a shift by 64 or more is undefined.
        const bool known = b < 64 && (uniformBlocks >> b & 1) != 0;
        if (!ReadUniform(bytes, uint64_t(end - bytes), block, numObjects, known))
            bytes = ReadEach(bytes, uint64_t(end - bytes), block, numObjects);
    }
    return bytes;
}

// Null means that a field could not be brought to the count in the bytes, which the check cannot
// foresee. Objects and fields read before that one already hold their new values.
const uint8_t* BytePlan::ReadEach(const uint8_t* bytes, uint64_t numBytes, char* objects, uint64_t count) const {
    // the bytes were checked: every take below is backed
    byte_plan::Cursor cursor(bytes, numBytes);
    char* object = objects;
    const bool prefetches = !_outsideSteps.empty();
    for (uint64_t i = 0; i < count; ++i, object += _type.sizeInBytes) {
        if (prefetches && i + byte_plan::kPrefetchDistance < count)
            Prefetch(object + byte_plan::kPrefetchDistance * _type.sizeInBytes, true);
        for (const Step& step : _steps) {
            char* at = object + step.offset;
            switch (step.kind) {
                case Step::Kind::Raw: byte_plan::CopyBytes(at, cursor.Take(step.size), step.size); break;
                // The comparison stores a proper true or false, where copying a byte such as 2
                // into a bool would not.
                case Step::Kind::Bool: *reinterpret_cast<bool*>(at) = *cursor.Take(1) != 0; break;
                // The check has compared this number with the plan's, and the object has no place
                // for it, so its eight bytes are passed over.
                case Step::Kind::Count: cursor.Take(sizeof(uint64_t)); break;
                case Step::Kind::String: {
                    uint64_t n = 0;
                    cursor.TakeCount(n);
                    const auto* text = reinterpret_cast<const char*>(cursor.Take(n));
                    // The text points into the input and has no terminating zero, so its length
                    // has to go along with it.
                    static_cast<const StringTypeInfo&>(*step.type).SetFromStringView(at, {text, n});
                    break;
                }
                case Step::Kind::Array: {
                    uint64_t n = 0;
                    cursor.TakeCount(n);
                    byte_plan::Elements elements;
                    if (!byte_plan::SizeElements(step, at, n, elements)) return nullptr;
                    if (n) byte_plan::CopyBytes(const_cast<char*>(elements.data), cursor.Take(n * step.size), n * step.size);
                    break;
                }
                case Step::Kind::Matrix:
                    if (step.access == Step::Access::Calls) {
                        if (!byte_plan::ReadMatrix(step, cursor, at)) return nullptr;
                    } else if (!byte_plan::ReadVector(step, cursor, at)) {
                        return nullptr;
                    }
                    break;
            }
        }
    }
    return cursor.Take(0);
}

}  // namespace Typlex
