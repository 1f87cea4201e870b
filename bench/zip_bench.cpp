// The zip reader over an archive of deflated 16-bit sample data, as a pack
// from the network would bring it; bytes/s counts the inflated content. And
// how fast, and with how much memory, it refuses the most small entries of
// silence an archive can hold.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "engine/assets/zip_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, so fields come out little-endian; higher bits are dropped, e.g.
// 0x12345 is written as 45 23.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, e.g. 0x04034b50 becomes 50 4b 03 04.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Compresses in one Z_FINISH call at level 6; window bits -15 make zlib emit raw deflate with no
// zlib header or checksum, the form a method-8 entry holds. deflateBound gives the largest output
// the input can need, so the single call has room to finish, and out is then trimmed to total_out.
Bytes deflate_raw(const Bytes& in) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A decaying tone with a little noise, as 16-bit little-endian samples.
Bytes sample_data(std::size_t bytes, int seed) {
    Bytes out;
    out.reserve(bytes);
    // The seed gives each entry its own noise and its own pitch, 60 + 20 × seed Hz: entries 0 to 7
    // span 60 to 200 Hz.
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(seed);
    // Each pass adds two bytes, so an odd count is rounded up by one; 16 KiB gives 8,192 samples.
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        // Linear congruential step modulo 2^32; its top 16 bits map to [-1, 1) as noise at 1 % of
        // full scale, under a tone starting at 0.6 and decaying as e^(-3t).
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 48000.0;
        const double x = 0.6 * std::exp(-3.0 * t) * std::sin(2.0 * M_PI * (60.0 + 20.0 * seed) * t) +
                         0.01 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
        // The int16 is reinterpreted as uint16 so put16 writes its two's-complement bits.
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0))));
    }
    return out;
}

// One entry as the callback returns it: the deflated bytes and the inflated size the headers
// declare.
struct PackedEntry {
    Bytes packed;
    std::size_t size = 0;
};

// Lays out each entry as a local header, its name and its packed data, collecting a matching
// directory record aside, then appends the directory and an end record pointing at it. entry is
// called once per index in order; content receives the sum of declared sizes. Sizes and offsets
// are written as 32 bits.
Bytes archive(int entries, const std::function<PackedEntry(int)>& entry, std::size_t* content) {
    Bytes zip, directory;
    *content = 0;
    for (int e = 0; e < entries; ++e) {
        const std::string name = "kit/sample" + std::to_string(e) + ".raw";
        const PackedEntry made = entry(e);
        const Bytes& packed = made.packed;
        const std::size_t size = made.size;
        *content += size;
        // Offset of this local header, stored in the directory record so the reader can find the
        // entry.
        const auto local = static_cast<std::uint32_t>(zip.size());
        put32(zip, 0x04034b50);
        // Version needed 20, no flags, then method 8, deflate.
        put16(zip, 20);
        put16(zip, 0);
        put16(zip, 8);
        // Modification time and date, both zero.
        put32(zip, 0);
        put32(zip, 0);  // no CRC: the reader checks sizes only
        put32(zip, static_cast<std::uint32_t>(packed.size()));
        put32(zip, static_cast<std::uint32_t>(size));
        // Name length, then an empty extra field.
        put16(zip, static_cast<std::uint32_t>(name.size()));
        put16(zip, 0);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), packed.begin(), packed.end());

        put32(directory, 0x02014b50);
        // Version made by and version needed, both 20.
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 8);
        put32(directory, 0);
        put32(directory, 0);
        put32(directory, static_cast<std::uint32_t>(packed.size()));
        put32(directory, static_cast<std::uint32_t>(size));
        put16(directory, static_cast<std::uint32_t>(name.size()));
        // Extra, comment, disk-start and internal-attribute fields are zero, followed by zero
        // external attributes.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, local);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    // The directory starts right after the last entry's data; the end record stores this offset
    // and the directory's size.
    const auto directory_at = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    put32(zip, 0x06054b50);
    // Both disk numbers are zero and the per-disk and total entry counts are equal: a single-disk
    // archive.
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<std::uint32_t>(entries));
    put16(zip, static_cast<std::uint32_t>(entries));
    put32(zip, static_cast<std::uint32_t>(directory.size()));
    put32(zip, directory_at);
    put16(zip, 0);
    return zip;
}

void BM_ReadZip(benchmark::State& state) {
    std::size_t content = 0;
    // range(0) is KiB per entry: 16 gives 16,384 bytes, 1024 gives 1 MiB.
    const std::size_t entry_bytes = static_cast<std::size_t>(state.range(0)) << 10;
    const Bytes zip = archive(
        8,
        [&](int e) {
            const Bytes data = sample_data(entry_bytes, e);
            return PackedEntry{deflate_raw(data), data.size()};
        },
        &content);
    // The archive is built once before the loop, so only read_zip_directory is timed.
    for (auto _ : state) {
        auto entries = korvane::assets::read_zip_directory(zip);
        if (!entries.ok()) {
            state.SkipWithError(entries.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(entries);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content));
    // Inflated bytes over archive bytes; 4 means the data packed to about a quarter.
    state.counters["ratio"] = static_cast<double>(content) / static_cast<double>(zip.size());
}
// Eight entries of 16 KiB and of 1 MiB.
BENCHMARK(BM_ReadZip)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);

// 65,535 entries (as many as the end record counts) of 64 KiB of zeros: each
// passes the per-entry ratio as a small entry, together 4 GiB in about 11 MB.
void BM_RefuseManySilences(benchmark::State& state) {
    // One deflated block of zeros is made once and copied for every entry, keeping the build of
    // 65,535 entries cheap.
    const PackedEntry silence{deflate_raw(Bytes(korvane::assets::kSmallEntryBytes, 0)),
                              korvane::assets::kSmallEntryBytes};
    std::size_t content = 0;
    const Bytes zip = archive(
        static_cast<int>(state.range(0)), [&](int) { return silence; }, &content);
    // Keeps the largest growth over all iterations, not the last one.
    double peak = 0.0;
    for (auto _ : state) {
        // Resets the high-water mark and records resident memory first, so the growth measured
        // afterwards belongs to this one read.
        korvane::bench::reset_peak();
        const std::int64_t resident = korvane::bench::status_kib("VmRSS");
        auto entries = korvane::assets::read_zip_directory(zip);
        // A successful read means nothing was refused, so the run ends as an error instead of
        // being timed.
        if (entries.ok()) return state.SkipWithError("the archive was read");
        benchmark::DoNotOptimize(entries);
        peak = std::max(peak, korvane::bench::peak_growth_mib(resident));
    }
    // All in MiB: the archive's own size, the inflated total it declares, and the peak growth.
    state.counters["archive_mib"] = static_cast<double>(zip.size()) / (1 << 20);
    state.counters["declared_mib"] = static_cast<double>(content) / (1 << 20);
    state.counters["peak_mib"] = peak;
}
BENCHMARK(BM_RefuseManySilences)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
