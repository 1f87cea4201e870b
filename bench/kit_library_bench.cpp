// The kit library: listing and finding among 10, 100 and 1000 installed kits,
// setting up 16 pads under three produced mixes, and installing 10 and 100 MiB
// packs from a local HTTPS server, split into download, SHA-256 and unpacking,
// with the peak memory of a whole install; and what requests for kit ids no
// pack can have leave behind.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "engine/assets/zip_reader.h"
#include "engine/dsp/rollick/http_get.h"
#include "engine/dsp/rollick/kits_folder.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/pack_server_fixture.h"
#include "engine/dsp/rollick/pad_setup.h"
#include "engine/dsp/rollick/sha256.h"

namespace {

using namespace korvane;
using namespace korvane::rollick;
namespace fs = std::filesystem;

// Same mkdtemp pattern: a unique folder under the temp directory.
fs::path fresh_folder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
}

// Builds the pad array body without brackets. Pad i gets note 36 + i, name "Pad i" and a group
// cycling kick, snare, hats, toms. Every pad points at samples/a.wav and samples/b.wav.
std::string pads_json(int count) {
    static const char* kGroups[] = {"kick", "snare", "hats", "toms"};
    std::string pads;
    for (int i = 0; i < count; ++i) {
        pads +=
            (i ? "," : "") + std::string(R"({"note": )") + std::to_string(36 + i) + R"(, "name": "Pad )" +
            std::to_string(i) + R"(", "group": ")" + kGroups[i % 4] +
            R"(", "settings": {"level_db": -2, "pan": 0.1, "decay_ms": 900},)"
            R"( "layers": [{"vel": [1, 127], "rr": [{"files": {"close": "samples/a.wav", "room": "samples/b.wav"}}]}]})";
    }
    return pads;
}

// Kits folders of 10, 100 and 1000 kits of 16 pads and four sample files each.
struct KitShelves {
    std::map<int, fs::path> folders;

    // Builds each size at most once: operator[] inserts an empty path on first use, which marks it
    // unbuilt, and later calls return the cached folder.
    const fs::path& with(int kits) {
        auto& folder = folders[kits];
        if (!folder.empty()) return folder;
        folder = fresh_folder("kit-shelf");
        const std::string pads = pads_json(16);
        for (int k = 0; k < kits; ++k) {
            const std::string id = "kit-" + std::to_string(k);
            // Every tenth kit (k = 9, 19, ...) goes under user/. Names count down from kits to 1,
            // so with 10 kits kit-0 is named "Kit 10" and name order reverses id order.
            const fs::path kit = folder / (k % 10 == 9 ? "user/" + id : id);
            fs::create_directories(kit / "samples" / "deep");
            std::ofstream(kit / "kit.json")
                << R"({"id": ")" << id << R"(", "name": "Kit )" << (kits - k)
                << R"(", "category": "Acoustic", "mics": ["close", "room"], "pads": [)" << pads << "]}";
            for (const char* name : {"samples/a.wav", "samples/b.wav", "samples/deep/c.wav", "samples/deep/d.wav"}) {
                // 4096 filler bytes per file, two of the four in samples/deep.
                std::ofstream(kit / name) << std::string(4096, 'x');
            }
        }
        return folder;
    }
    ~KitShelves() {
        std::error_code ignored;
        // Removes every shelf built during the run at static destruction.
        for (const auto& [n, folder] : folders) fs::remove_all(folder, ignored);
    }
};

KitShelves& shelves() {
    static KitShelves s;
    return s;
}

void BM_ListKits(benchmark::State& state) {
    // The shelf is built before the timed loop, and BM_FindKitMiss reuses it through shelves().
    const fs::path& folder = shelves().with(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(list_kits(folder));
}
BENCHMARK(BM_ListKits)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A reference no kit matches: the whole listing and all three passes.
void BM_FindKitMiss(benchmark::State& state) {
    const fs::path& folder = shelves().with(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(find_kit(folder, "no such kit anywhere"));
}
BENCHMARK(BM_FindKitMiss)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SetupKitPads(benchmark::State& state) {
    const fs::path folder = fresh_folder("kit-mixes");
    // Three mics and three named mixes whose pad keys include all, group:toms, Pad 3, 36, sd and
    // hh.
    std::ofstream(folder / "kit.json") << R"({"mics": ["close", "room", "oh"], "pads": [)" << pads_json(16)
                                       << R"(], "mix": {"close": {"level_db": -1}, "room": {"pan": 0.2}},
        "mixes": [
          {"name": "Dry", "pads": {"all": {"room": 0}, "kick": {"level_db": 2}}, "mics": {"room": {"mute": 1}}},
          {"name": "Room", "pads": {"all": {"room": 0.8}, "group:toms": {"decay_ms": 2000}, "Pad 3": {"tune": 1}},
           "mics": {"room": {"level_db": 3}}, "bus": {"comp": 0.4}},
          {"name": "Punch", "pads": {"all": {"drive": 0.2}, "group:kick": {"level_db": 3}, "group:snare": {"eq_mid1_db": 2},
           "36": {"attack_ms": 1}, "sd": {"decay_ms": 300}, "hh": {"pan": -0.3}},
           "mics": {"oh": {"level_db": -4}}, "bus": {"comp": 0.7, "drive": 0.3}}]})";
    const Result<KitManifest> kit = read_kit_manifest(folder);
    // The folder is removed right after reading, so setup_kit_pads works only from the parsed
    // manifest.
    fs::remove_all(folder);
    if (!kit.ok()) {
        state.SkipWithError(kit.error().c_str());
        return;
    }
    KitState kit_state;
    // "Punch" has the most entries of the three mixes: six pad keys, a mic setting and two bus
    // settings.
    kit_state.mix = "Punch";
    for (auto _ : state) benchmark::DoNotOptimize(setup_kit_pads(kit_state, kit.value()));
}
BENCHMARK(BM_SetupKitPads)->Unit(benchmark::kMicrosecond);

// 200 requests for distinct kit ids of 1 MiB each, as hostile states would
// make them: what they leave behind in the request registry and in memory.
void BM_RequestsForIdsNoPackHas(benchmark::State& state) {
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        std::string id;
        // Each id is 1000 + i followed by 1 MiB of 'k', so the 200 distinct ids hold about 200
        // MiB; reserve avoids regrowth while appending.
        id.reserve(8 + (std::size_t{1} << 20));
        id.append(std::to_string(1000 + i)).append(std::size_t{1} << 20, 'k');
        ids.push_back(std::move(id));
    }
    // Registry counts are taken before and after all iterations, so the counters show everything
    // these ids left behind across the run.
    const PackRequestCounts before = pack_request_counts();
    double peak = 0.0;
    for (auto _ : state) {
        bench::reset_peak();
        // Peak growth is measured from resident memory at the start of each iteration, after
        // bench::reset_peak, and the largest value over iterations is kept.
        const std::int64_t resident = bench::status_kib("VmRSS");
        for (const std::string& id : ids) benchmark::DoNotOptimize(ensure_kit_installed(id).ok());
        peak = std::max(peak, bench::peak_growth_mib(resident));
    }
    const PackRequestCounts after = pack_request_counts();
    state.counters["new_requests"] = static_cast<double>(after.requests - before.requests);
    state.counters["new_statuses"] = static_cast<double>(after.statuses - before.statuses);
    state.counters["installs_started"] = static_cast<double>(after.installs_started - before.installs_started);
    state.counters["peak_mib"] = peak;
}
BENCHMARK(BM_RequestsForIdsNoPackHas)->Unit(benchmark::kMicrosecond);

// Packs of 10 and 100 MiB (one-MiB samples, stored) served over loopback HTTPS.
struct PackBench {
    fs::path root = fresh_folder("pack-bench");
    std::unique_ptr<testing::PackServer> server;
    HttpLimits limits;

    PackBench() {
        // Writes two stored zip packs, of 10 and 100 one-MiB random samples plus kit.json, and an
        // index with each pack's byte size and SHA-256 digest. The fixed seed gives the same bytes
        // every run.
        const std::string script = R"(
import hashlib, json, os, random, sys, zipfile
out = sys.argv[1]
os.makedirs(out + "/packs", exist_ok=True)
index = []
rng = random.Random(5)
for mib in (10, 100):
    name = "bench-%d" % mib
    path = out + "/packs/" + name + ".zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("kit/kit.json", json.dumps({"id": name, "name": name}))
        for i in range(mib):
            z.writestr("kit/samples/s%03d.wav" % i, rng.randbytes(1 << 20))
    data = open(path, "rb").read()
    index.append({"id": name, "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()})
json.dump(index, open(out + "/packs/index.json", "w"))
)";
        std::ofstream(root / "make.py") << script;
        const std::string command = "python3 '" + (root / "make.py").string() + "' '" + root.string() + "'";
        // If python3 fails, server stays null, so ready() is false and every pack benchmark skips
        // with an error.
        if (std::system(command.c_str()) != 0) return;
        server = std::make_unique<testing::PackServer>(KORVANE_PACK_SERVER, root / "packs", root / "certs");
        limits.ca_file = (root / "certs" / "ca.pem").string();
        // Hands those limits, carrying the fixture's CA file, to the install code.
        set_pack_install_test_hooks({limits, false, {}});
    }
    ~PackBench() {
        // The server is stopped before its folder is removed.
        server.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    bool ready() const { return server && server->running(); }
    std::string archive_url(int mib) const { return server->trusted() + "bench-" + std::to_string(mib) + ".zip"; }
};

PackBench& pack_bench() {
    static PackBench b;
    return b;
}

void BM_PackDownload(benchmark::State& state) {
    PackBench& b = pack_bench();
    if (!b.ready()) return state.SkipWithError("the local pack server did not start");
    const int mib = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto got = http_get_bytes(b.archive_url(mib), {}, b.limits);
        if (!got.ok()) return state.SkipWithError(got.error().c_str());
        benchmark::DoNotOptimize(got.value().data());
    }
    // Bytes count mib × 2^20 per iteration, the sample payload only, not the archive's full size
    // with kit.json and zip headers.
    state.SetBytesProcessed(state.iterations() * (std::int64_t{mib} << 20));
}
BENCHMARK(BM_PackDownload)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackSha256(benchmark::State& state) {
    PackBench& b = pack_bench();
    if (!b.ready()) return state.SkipWithError("the local pack server did not start");
    const int mib = static_cast<int>(state.range(0));
    // Downloaded once outside the loop, so only hashing is timed, over the archive's actual size.
    auto got = http_get_bytes(b.archive_url(mib), {}, b.limits);
    if (!got.ok()) return state.SkipWithError(got.error().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(sha256_of(got.value()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(got.value().size()));
}
BENCHMARK(BM_PackSha256)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_PackZipRead(benchmark::State& state) {
    PackBench& b = pack_bench();
    if (!b.ready()) return state.SkipWithError("the local pack server did not start");
    auto got = http_get_bytes(b.archive_url(static_cast<int>(state.range(0))), {}, b.limits);
    if (!got.ok()) return state.SkipWithError(got.error().c_str());
    // Only reading the zip directory of the in-memory archive is timed.
    for (auto _ : state) benchmark::DoNotOptimize(assets::read_zip_directory(got.value()));
}
BENCHMARK(BM_PackZipRead)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The whole install: index from memory, download, checks, unpacking, writing and the swap.
void BM_PackInstall(benchmark::State& state) {
    PackBench& b = pack_bench();
    if (!b.ready()) return state.SkipWithError("the local pack server did not start");
    const int mib = static_cast<int>(state.range(0));
    const fs::path kits = b.root / "kits";
    double peak = 0.0;
    for (auto _ : state) {
        bench::reset_peak();
        const std::int64_t resident = bench::status_kib("VmRSS");
        // Each of the three iterations installs into the same kits folder. peak_per_archive
        // divides peak growth by the pack's size in MiB: 150 MiB on the 100 MiB pack gives 1.5.
        auto got = install_pack(kits, b.server->trusted(), "bench-" + std::to_string(mib));
        // A failed install ends the benchmark with an error instead of a time.
        if (!got.ok()) return state.SkipWithError(got.error().c_str());
        peak = std::max(peak, bench::peak_growth_mib(resident));
    }
    state.counters["peak_mib"] = peak;
    state.counters["peak_per_archive"] = peak / mib;
}
BENCHMARK(BM_PackInstall)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
