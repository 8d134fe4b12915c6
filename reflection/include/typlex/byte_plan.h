#pragma once
// A type's byte form flattened once into steps over an object's bytes, so that many objects are
// written and read without a call per field or element: runs of raw bytes (padding as zero) and of
// enumeration values, bools, strings (length, then the characters), fixed counts of fixed arrays
// of plain values (their elements join the raw runs), and resizable arrays and dense
// matrices of raw elements (counts, then the bytes). The bytes are those of SerializeToBytesInner.
// A type whose form has other parts (optionals, variants outside raw records, maps, arrays of
// records, change callbacks) has an incomplete plan and keeps its own form.
#include <typlex/type_info.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace Typlex {

namespace detail {
class EnumValueSet;
}  // namespace detail

class BytePlan {
public:
    // The plan of `type`, made on first use and kept for the program's life, so `type` must live as
    // long (declared and registered types do); thread-safe.
    static const BytePlan& Of(const TypeInfo& type);

    // Objects that the block walks below take at a time, from the first object they are given on.
    static constexpr uint64_t kBlockObjects = 64;

    // Whether the plan covers the whole byte form; the operations below need it.
    bool IsComplete() const { return _complete; }

    // The bytes of every object's form when they are fixed and every run of them is the form of
    // objects the reader takes (no count, dimension or raw value to refuse), so that the check of
    // the form of `count` objects is that of its size, `count` x these bytes; 0 for other plans.
    uint64_t UncheckedObjectBytes() const { return _uncheckedObjectBytes; }

    // Bytes that the form of `count` objects from `objects` on (one per type size) takes.
    uint64_t MeasureBytes(const void* objects, uint64_t count) const;
    // Writes that form to `out`, which has room for MeasureBytes bytes; returns the end written.
    uint8_t* WriteBytes(const void* objects, uint64_t count, uint8_t* out) const;
    // The same form into `out`, which has room for `count` x `objectBytes` bytes, when it fills that
    // room exactly, as when every object takes `objectBytes` (equal counts); nothing is written past
    // the room. Null, with `out` unfinished, when the guess fails, and the caller measures: where it
    // holds, the walk that measures is spared.
    uint8_t* WriteBytesOfSize(const void* objects, uint64_t count, uint64_t objectBytes, uint8_t* out) const;
    // Whether the `numBytes` bytes at `bytes` are exactly the form of `count` objects, every count
    // backed by bytes, every dimension one the type can take and every raw value one it accepts.
    // Reads nothing but those bytes.
    bool CheckBytes(const uint8_t* bytes, uint64_t numBytes, uint64_t count) const;
    // The same check of the first `count` objects' form among the `numBytes` bytes: the end of
    // their bytes, or null when they are refused. With `uniformBlocks`, bit b tells that the
    // objects of block b (b kBlockObjects on, b < 64) were found to share one byte layout.
    const uint8_t* CheckObjects(const uint8_t* bytes, uint64_t numBytes, uint64_t count,
                                uint64_t* uniformBlocks = nullptr) const;
    // Reads the form of `count` objects from the `numBytes` bytes at `bytes`, which begin with bytes
    // CheckBytes accepted, into the objects: arrays and matrices are resized, a field without byte
    // form is left as it is (as the reflection's reader leaves it). Returns the end of the bytes
    // read; null when an array or matrix refused its size. `uniformBlocks` from CheckObjects of
    // these same bytes and count spares the read the compare of those blocks' counts.
    const uint8_t* ReadBytes(const uint8_t* bytes, uint64_t numBytes, void* objects, uint64_t count,
                             uint64_t uniformBlocks = 0) const;

    struct Step {
        enum class Kind : uint8_t { Raw, Bool, String, Count, Array, Matrix };
        Kind kind = Kind::Raw;
        bool checks = false;  // the raw value or element is checked before it is taken
        uint64_t offset = 0;  // in the object
        uint64_t size = 0;    // raw bytes, or bytes of one element; of a write step's count, the raw run after it
        const TypeInfo* type = nullptr;     // the raw, string, array or matrix field's type
        const TypeInfo* element = nullptr;  // array and matrix elements
        const RawPadding* padding = nullptr;  // of the raw value or of one element
        bool onlyGaps = false;  // the padding is fixed gaps, no variant's unused bytes
        const uint8_t* mask = nullptr;  // of fixed gaps: 0 in a gap, 0xff elsewhere, for one value
        uint32_t firstCheck = 0;  // the checks of the raw value or of one element
        uint32_t numChecks = 0;
        // Where a resizable array or a dense vector keeps its count and elements, or a string its
        // length and characters (outside), when a probe of the container found them in fixed words
        // of the object: read there without a call per object.
        enum class Access : uint8_t { Calls, Inside, Outside };
        static constexpr uint8_t kNoShift = 0xff;
        Access access = Access::Calls;
        bool countIsEnd = false;       // the count word is the pointer past the last element
        uint8_t countWidth = 8;        // bytes of the count word
        uint8_t sizeShift = kNoShift;  // log2 of an element size that is a power of two
        uint32_t dataOffset = 0;       // from the field: the first element (inside), or the pointer to it
        uint32_t countOffset = 0;      // from the field: the count, or the end pointer
        uint64_t elementsPerCount = 1;  // a vector's fixed dimension
        uint64_t minCount = 0;          // the counts an array's bytes may give; a fixed count's value
        uint64_t maxCount = UINT64_MAX;
        // of an outside array that keeps its few elements inside: up to this count they lie at
        // insideOffset from the field
        uint64_t maxCountInside = 0;
        uint32_t insideOffset = 0;
    };
    // A member of a raw value whose bytes can be refused: a bool (no type) or a value of `type`,
    // checked against `values` when it is an enumeration over an integer.
    struct Check {
        uint64_t offset;
        const TypeInfo* type;
        const detail::EnumValueSet* values = nullptr;
    };

    // A piece of the fixed bytes of an object's form, or a string between them (see WritePieces).
    struct Piece {
        uint8_t keep[32];  // 0xff where the bytes loaded are taken: not in padding nor under counts
        uint8_t set[32];   // the bytes of the fixed counts
        uint64_t from;     // in the object: where the 32 bytes are loaded; of a string, its pointer
        uint64_t to;       // past the fixed bytes' start: where they are stored; of a string, in the
                           // object: its length
        uint64_t skip;     // of a string: the fixed bytes before it
        bool isText;
    };

    explicit BytePlan(const TypeInfo& type);
    ~BytePlan();
    BytePlan(const BytePlan&) = delete;
    BytePlan& operator=(const BytePlan&) = delete;

private:
    void Add(const TypeInfo& type, uint64_t offset);
    // The checks of the raw value or array element `value` of a new step that checks them, which end
    // the list.
    void AddChecks(Step& step, const TypeInfo& value);
    // Asks for the element blocks of the object at `object` ahead of their use (`forWrite` when
    // they are to be overwritten): objects of a page are far apart from their blocks, so fetching
    // them one at a time would wait for memory once per object.
    void Prefetch(const char* object, bool forWrite) const;
    // Object by object, step by step; CheckEach returns the end of the objects' bytes, null when
    // they are refused.
    uint8_t* WriteEach(const char* objects, uint64_t count, uint8_t* out) const;
    const uint8_t* CheckEach(const uint8_t* bytes, const uint8_t* end, uint64_t count) const;
    const uint8_t* ReadEach(const uint8_t* bytes, uint64_t numBytes, char* objects, uint64_t count) const;
    // A block of objects whose arrays and vectors all hold the counts of its first object has one
    // byte layout, so it is written and read field by field over the block rather than object by
    // object. False, with nothing done, when the counts differ (or, when `objectBytes` is not 0, an
    // object's form takes other bytes); else true with `out` or `bytes` past the block, `bytes`
    // null when an array or vector refused its size.
    bool WriteUniform(const char* objects, uint64_t count, uint64_t objectBytes, uint8_t*& out) const;
    // A block of at most kBlock objects of any lengths, written step by step over the block: each
    // object's bytes begin where the lengths of those before it end. Returns the end written.
    uint8_t* WriteShifted(const char* objects, uint64_t count, uint8_t* out) const;
    // `known` when a check found the block's counts equal.
    bool ReadUniform(const uint8_t*& bytes, uint64_t numBytes, char* objects, uint64_t count, bool known) const;
    // The check of such a block: its first object checked alone, the others' counts compared to
    // its counts and their raw values checked; `bytes` past the block when it is valid.
    enum class Uniformity : uint8_t { Valid, Invalid, Differs };
    Uniformity CheckUniform(const uint8_t*& bytes, uint64_t numBytes, uint64_t count) const;
    // Plans of raw values, counts and strings only: each object's fixed bytes between its strings
    // as a few wide pieces, object after object, with the output position in a register. Pieces
    // are stored whole and reach past their bytes, which what follows overwrites, so the last
    // objects, whose reach would pass the end of the objects or of the bytes, go step by step.
    void PlanPieces();
    // How many of `count` objects from the first on are written in pieces.
    uint64_t PiecewiseObjects(uint64_t count) const;
    uint8_t* WritePieces(const char* objects, uint64_t count, uint8_t* out) const;

    const TypeInfo& _type;
    std::vector<Step> _steps;
    // The steps the block writer takes: bools as raw bytes, neighbouring raw bytes of the object as
    // one copy and each fixed count with the raw run of its elements, so fewer passes over a block.
    std::vector<Step> _writeSteps;
    std::vector<uint32_t> _variableSteps;  // the steps whose size depends on the object
    std::vector<uint32_t> _outsideSteps;   // the steps whose elements lie in a block of their own
    std::vector<Check> _checks;
    std::vector<std::unique_ptr<const detail::EnumValueSet>> _valueSets;  // of the checks' enumerations
    std::list<std::vector<uint8_t>> _masks;  // the steps' masks, at addresses that stay
    uint64_t _fixedBytes = 0;  // bytes of the raw and bool steps and of the counts
    bool _complete = true;
    bool _isOneRawRun = false;  // the form is the object's bytes, padding as zero
    bool _hasVariableSize = false;
    bool _uniformBlocks = false;  // variable steps all arrays or matrices with direct access, few steps
    bool _shiftedBlocks = false;  // strings or fixed counts: written step by step over blocks
    bool _onlyCounts = false;  // uniform blocks of arrays and vectors only: an empty block's form is zeros
    uint64_t _uncheckedObjectBytes = 0;
    std::vector<Piece> _pieces;  // empty when the plan is not written in pieces
    uint64_t _lastFixedBytes = 0;  // after the last string
    uint64_t _pieceReach = 0;  // bytes past an object's start that its pieces and strings may load
};

}  // namespace Typlex
