// Byte plans of raw values, counts and strings written object by object in wide pieces.
#include "byte_plan_access.h"
#include "byte_plan_copy.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace Typlex {

namespace {

constexpr uint64_t kPieceBytes = sizeof(BytePlan::Piece::keep);

// Builds the pieces of the fixed bytes between strings, byte by byte of the form: a byte joins the
// open piece when it lies inside it and, for a loaded byte, at the piece's shift from the object.
class PieceBuilder {
public:
    using Piece = BytePlan::Piece;

    void PutLoaded(uint64_t source, uint8_t keep) {
        const uint64_t at = _position - _piece.to;
        const bool fits = _open && at < kPieceBytes && (_anchored ? _piece.from + at == source : source >= at);
        if (!fits) Start();
        if (!_anchored) {
            _piece.from = source - (_position - _piece.to);
            _anchored = true;
        }
        _piece.keep[_position++ - _piece.to] = keep;
    }
    void PutConstant(uint8_t byte) {
        if (!_open || _position - _piece.to >= kPieceBytes) Start();
        _piece.set[_position++ - _piece.to] = byte;
    }
    void PutText(const BytePlan::Step& string) {
        Close();
        Piece text{};
        text.isText = true;
        text.from = string.offset + string.dataOffset;
        text.to = string.offset + string.countOffset;
        text.skip = _position;
        _pieces.push_back(text);
        _position = 0;
    }
    // The fixed bytes after the last string.
    uint64_t End() {
        Close();
        return _position;
    }
    std::vector<Piece>& Pieces() { return _pieces; }

private:
    void Start() {
        Close();
        _piece = Piece{};
        _piece.to = _position;
        _open = true;
        _anchored = false;
    }
    void Close() {
        if (!_open) return;
        // a piece of counts only loads the object's first bytes and keeps none of them
        if (!_anchored) _piece.from = 0;
        _pieces.push_back(_piece);
        _open = false;
    }

    std::vector<Piece> _pieces;
    Piece _piece{};
    uint64_t _position = 0;  // past the fixed bytes' start
    bool _open = false;
    bool _anchored = false;  // the piece's `from` is fixed by a loaded byte
};

}  // namespace

void BytePlan::PlanPieces() {
    for (const Step& step : _steps) {
        const bool raw = (step.kind == Step::Kind::Raw && (!step.padding || step.mask)) ||
                         step.kind == Step::Kind::Bool || step.kind == Step::Kind::Count;
        const bool text = step.kind == Step::Kind::String && step.access == Step::Access::Outside;
        if (!raw && !text) return;
    }
    PieceBuilder builder;
    bool hasText = false;
    for (const Step& step : _steps) {
        switch (step.kind) {
            case Step::Kind::Raw:
                for (uint64_t k = 0; k < step.size; ++k)
                    builder.PutLoaded(step.offset + k, step.mask ? step.mask[k] : 0xff);
                break;
            case Step::Kind::Bool: builder.PutLoaded(step.offset, 0xff); break;
            case Step::Kind::Count: {
                uint8_t bytes[sizeof(uint64_t)];
                byte_plan::PutCount(bytes, step.minCount);
                for (const uint8_t byte : bytes) builder.PutConstant(byte);
                break;
            }
            case Step::Kind::String:
                builder.PutText(step);
                hasText = true;
                break;
            case Step::Kind::Array:
            case Step::Kind::Matrix: return;
        }
    }
    _lastFixedBytes = builder.End();
    _pieces = std::move(builder.Pieces());
    // a short text held inside its object is copied as one piece from where it lies
    _pieceReach = hasText ? _type.sizeInBytes + kPieceBytes : 0;
    for (const Piece& piece : _pieces)
        if (!piece.isText) _pieceReach = std::max(_pieceReach, piece.from + kPieceBytes);
}

uint64_t BytePlan::PiecewiseObjects(uint64_t count) const {
    if (_pieces.empty()) return 0;
    // the objects after the last one written in pieces hold every byte its loads reach, and
    // their forms every byte its stores reach
    const uint64_t stride = _type.sizeInBytes;
    const uint64_t tail =
        std::max((_pieceReach + stride - 1) / stride, 1 + (kPieceBytes + _fixedBytes - 1) / _fixedBytes);
    return count > tail ? count - tail : 0;
}

uint8_t* BytePlan::WritePieces(const char* objects, uint64_t count, uint8_t* out) const {
    const uint64_t stride = _type.sizeInBytes;
    const Piece* begin = _pieces.data();
    const Piece* end = begin + _pieces.size();
    const uint64_t lastFixedBytes = _lastFixedBytes;
    for (uint64_t i = 0; i < count; ++i, objects += stride) {
        for (const Piece* piece = begin; piece != end; ++piece) {
            if (!piece->isText) {
                const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(objects + piece->from));
                const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece->keep));
                const __m256i set = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece->set));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + piece->to),
                                    _mm256_or_si256(_mm256_and_si256(loaded, keep), set));
                continue;
            }
            out += piece->skip;
            const uint64_t text = byte_plan::LoadWord(objects + piece->from);
            const uint64_t length = byte_plan::LoadWord(objects + piece->to);
            out = byte_plan::PutCount(out, length);
            // a short text inside the object (a string's own buffer) as one piece
            if (text - reinterpret_cast<uintptr_t>(objects) < stride && length <= kPieceBytes) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)));
            } else {
                byte_plan::CopyBytes(out, reinterpret_cast<const char*>(text), length);
            }
            out += length;
        }
        out += lastFixedBytes;
    }
    return out;
}

}  // namespace Typlex
