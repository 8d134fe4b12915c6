// The reflection library's byte and JSON forms beside their floors, on the same prebuilt inputs:
//   - a page of 1024 memcpy-safe 64-byte records (a DynamicArray of a reflected struct), written
//     into and read back from a caller's buffer, beside memcpy of the same 64 KiB;
//   - a DynamicArray<float> of 1e6 elements the same way, beside memcpy of its 4 MB;
//   - loading a ~1 MB JSON document (an array of the records, written by the library) into the
//     records, beside picojson::parse of the same text.
// The byte form of an array is its 64-bit count, then each element's form; elements of a raw form
// go as one block, so our figures hold the count, the array's own checks and, reading, the sizing
// of a fresh array. The program ends
// with one RATIO line (our CPU time / peer CPU time, medians over repetitions) per pair.
#include "ratio_line.h"
#include <tavik/dynamic_array.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/stream.h>

#include <benchmark/benchmark.h>

#include "recording_reporter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavik_bench {

// A state record of one body, 64 bytes without padding, so the raw form is all values.
struct BodyRecord {
    int64_t id = 0;
    double px = 0, py = 0, pz = 0;
    double mass = 0;
    float qx = 0, qy = 0, qz = 0, qw = 1;
    uint32_t flags = 0;
    int32_t material = 0;
};
static_assert(sizeof(BodyRecord) == 64);

}  // namespace tavik_bench

TX_BeginStruct(tavik_bench::BodyRecord, "tavik_bench::BodyRecord", true)
    TX_Field(id)
    TX_Field(px)
    TX_Field(py)
    TX_Field(pz)
    TX_Field(mass)
    TX_Field(qx)
    TX_Field(qy)
    TX_Field(qz)
    TX_Field(qw)
    TX_Field(flags)
    TX_Field(material)
TX_EndStruct

namespace {

using tavik_bench::BodyRecord;
using Records = tavik::DynamicArray<BodyRecord>;
using Floats = tavik::DynamicArray<float>;

constexpr size_t kPageRecords = 1024;
constexpr size_t kNumFloats = 1000000;
constexpr size_t kJsonBytes = 1 << 20;
constexpr size_t kCountBytes = sizeof(uint64_t);

// varied, exactly representable values: every record differs and no digit string is trivial
Records MakeRecords(size_t count) {
    Records records(count);
    for (size_t i = 0; i < count; ++i) {
        BodyRecord& r = records[i];
        const double x = double(i);
        r.id = int64_t(i) * 7919;
        r.px = x * 0.125 - 300.0;
        r.py = x * 0.0625 + 17.5;
        r.pz = -x * 0.25;
        r.mass = 1.0 + double(i % 97) * 0.5;
        r.qx = 0.5f;
        r.qy = -0.5f;
        r.qz = float(i % 13) * 0.03125f;
        r.qw = 0.75f;
        r.flags = uint32_t(i * 2654435761u);
        r.material = int32_t(i % 31) - 15;
    }
    return records;
}

Floats MakeFloats(size_t count) {
    Floats floats(count);
    for (size_t i = 0; i < count; ++i) floats[i] = float(i) * 0.001f - 250.0f;
    return floats;
}

// A reflected array with its form written once, a destination of the same size for writing, and
// a second array of the same count to read into.
template <typename A>
struct ByteCase {
    A source;
    A target;
    std::vector<uint8_t> form;         // the byte form of `source`
    std::vector<uint8_t> destination;  // room for one byte form

    explicit ByteCase(A values) : source(std::move(values)), target(source.size()) {
        const Typlex::TypeInfo& type = *TyplexTypeTraits<A>::GetTypeInfo();
        Typlex::VecStreamWriter writer(PayloadBytes() + kCountBytes);
        if (!type.SerializeToBytes(&source, writer)) std::abort();
        const auto bytes = writer.GetBytes();
        form.assign(bytes.data(), bytes.data() + bytes.size());
        if (form.size() != PayloadBytes() + kCountBytes) std::abort();
        destination.resize(form.size());
    }
    size_t PayloadBytes() const { return source.size() * sizeof(source[0]); }
};

ByteCase<Records>& Page() {
    static ByteCase<Records> s_case(MakeRecords(kPageRecords));
    return s_case;
}

ByteCase<Floats>& FloatArray() {
    static ByteCase<Floats> s_case(MakeFloats(kNumFloats));
    return s_case;
}

// The records written as JSON by the library, about kJsonBytes long, and an array to load them into.
struct JsonCase {
    std::string text;
    Records target;

    JsonCase() {
        const Typlex::TypeInfo& type = *TyplexTypeTraits<Records>::GetTypeInfo();
        const Records probe = MakeRecords(kPageRecords);
        const size_t probeBytes = Typlex::detail::SaveToJsonString(&probe, type, false).size();
        const Records records = MakeRecords(kPageRecords * kJsonBytes / probeBytes);
        text = Typlex::detail::SaveToJsonString(&records, type, false);
        target = Records(records.size());
    }
};

JsonCase& Json() {
    static JsonCase s_case;
    return s_case;
}

template <typename A>
void SerializeBytes(benchmark::State& state, ByteCase<A>& c) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<A>::GetTypeInfo();
    for (auto _ : state) {
        Typlex::SpanStreamWriter writer(Typlex::Span<uint8_t>(c.destination.data(), c.destination.size()));
        if (!type.SerializeToBytes(&c.source, writer)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(c.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.form.size()));
}

template <typename A>
void DeserializeBytes(benchmark::State& state, ByteCase<A>& c) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<A>::GetTypeInfo();
    for (auto _ : state) {
        Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(c.form.data(), c.form.size()));
        if (!type.DeserializeFromBytes(reader, &c.target)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(c.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.form.size()));
}

// memcpy of the payload in the direction of writing: from the values into the destination
template <typename A>
void MemcpyOut(benchmark::State& state, ByteCase<A>& c) {
    for (auto _ : state) {
        std::memcpy(c.destination.data() + kCountBytes, c.source.data(), c.PayloadBytes());
        benchmark::DoNotOptimize(c.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.PayloadBytes()));
}

// and in the direction of reading: from the form into the values
template <typename A>
void MemcpyIn(benchmark::State& state, ByteCase<A>& c) {
    for (auto _ : state) {
        std::memcpy(c.target.data(), c.form.data() + kCountBytes, c.PayloadBytes());
        benchmark::DoNotOptimize(c.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.PayloadBytes()));
}

void BM_PageToBytes(benchmark::State& state) { SerializeBytes(state, Page()); }
void BM_PageMemcpyOut(benchmark::State& state) { MemcpyOut(state, Page()); }
void BM_PageFromBytes(benchmark::State& state) { DeserializeBytes(state, Page()); }
void BM_PageMemcpyIn(benchmark::State& state) { MemcpyIn(state, Page()); }
void BM_FloatsToBytes(benchmark::State& state) { SerializeBytes(state, FloatArray()); }
void BM_FloatsMemcpyOut(benchmark::State& state) { MemcpyOut(state, FloatArray()); }
void BM_FloatsFromBytes(benchmark::State& state) { DeserializeBytes(state, FloatArray()); }
void BM_FloatsMemcpyIn(benchmark::State& state) { MemcpyIn(state, FloatArray()); }

void BM_JsonLoad(benchmark::State& state) {
    JsonCase& c = Json();
    const Typlex::TypeInfo& type = *TyplexTypeTraits<Records>::GetTypeInfo();
    for (auto _ : state) {
        int issues = 0;
        Typlex::detail::LoadFromJsonString(&c.target, type, c.text, Typlex::DeserializeFlags::None, issues);
        if (issues != 0) state.SkipWithError("load reported issues");
        benchmark::DoNotOptimize(c.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.text.size()));
}

void BM_PicojsonParse(benchmark::State& state) {
    const JsonCase& c = Json();
    for (auto _ : state) {
        picojson::value value;
        const std::string error = picojson::parse(value, c.text);
        if (!error.empty()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.text.size()));
}

BENCHMARK(BM_PageToBytes);
BENCHMARK(BM_PageMemcpyOut);
BENCHMARK(BM_PageFromBytes);
BENCHMARK(BM_PageMemcpyIn);
BENCHMARK(BM_FloatsToBytes);
BENCHMARK(BM_FloatsMemcpyOut);
BENCHMARK(BM_FloatsFromBytes);
BENCHMARK(BM_FloatsMemcpyIn);
BENCHMARK(BM_JsonLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicojsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // inputs are made before timing starts
    std::printf("page: %zu records of %zu bytes; floats: %zu; json: %zu bytes, %zu records\n", Page().source.size(),
                sizeof(BodyRecord), FloatArray().source.size(), Json().text.size(), Json().target.size());
    tavik_bench::RecordingReporter reporter;
    if (!tavik_bench::RunBenchmarks(argc, argv, reporter)) return 1;
    tavik_bench::PrintComparisons(
        reporter,
        {
            {"page of 1024 memcpy-safe 64-byte records to bytes / memcpy", "BM_PageToBytes", "BM_PageMemcpyOut", 2.0},
            {"page of 1024 memcpy-safe 64-byte records from bytes / memcpy", "BM_PageFromBytes", "BM_PageMemcpyIn", 2.0},
            {"1e6 floats to bytes / memcpy", "BM_FloatsToBytes", "BM_FloatsMemcpyOut", 1.5},
            {"1e6 floats from bytes / memcpy", "BM_FloatsFromBytes", "BM_FloatsMemcpyIn", 1.5},
            {"json load of the records / picojson::parse", "BM_JsonLoad", "BM_PicojsonParse", 1.0},
        },
        [](const tavik_bench::Comparison& c, double ours, double peer) {
            std::printf("%s: %.3g us / %.3g us\n", c.name.c_str(), ours * 1e6, peer * 1e6);
        });
    return 0;
}
