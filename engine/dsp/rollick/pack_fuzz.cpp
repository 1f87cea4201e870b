// Installing any bytes as a pack archive. Oracles: the install never writes
// outside the kits folder, leaves no temporary folder, and either fails with
// nothing installed or leaves exactly the pack's folder holding a readable
// kit.json whose sample names stay inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/assets/paths.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/pack_install.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::rollick;

void check(bool ok) {
    if (!ok) std::abort();
}

// One root made with mkdtemp, whose packs folder holds an index listing only "p"; the destructor
// removes the whole tree and ignores errors.
struct Sandbox {
    fs::path root;
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "pack-fuzz-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "packs");
        std::ofstream(root / "packs" / "index.json") << R"([{"id": "p"}])";
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the sandbox is made once per process and reused by every input.
    static Sandbox sandbox;
    const fs::path kits = sandbox.root / "kits";
    std::error_code ec;
    // Each input starts with no kits folder, so nothing left by an earlier input is counted.
    fs::remove_all(kits, ec);
    std::ofstream(sandbox.root / "packs" / "p.zip", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The trailing slash matters, because the installer appends the id and ".zip" to the URL
    // directly.
    const Result<fs::path> installed = install_pack(kits, "file://" + (sandbox.root / "packs").string() + "/", "p");

    // Only kits and packs may sit under the root; anything written beside them aborts.
    std::size_t outside = 0;
    for (const auto& entry : fs::directory_iterator(sandbox.root)) {
        const std::string name = entry.path().filename().string();
        if (name != "kits" && name != "packs") ++outside;
    }
    check(outside == 0);
    // The install must not add to or change the names in the packs folder.
    for (const auto& entry : fs::directory_iterator(sandbox.root / "packs")) {
        const std::string name = entry.path().filename().string();
        check(name == "index.json" || name == "p.zip");
    }
    // Only the index cache and, after success, "p" may remain, so a leftover ".installing-p"
    // aborts. A missing kits folder sets ec and yields no entries.
    for (const auto& entry : fs::directory_iterator(kits, ec)) {
        const std::string name = entry.path().filename().string();
        check(name == ".packs-index.json" || (installed.ok() && name == "p"));
    }
    if (installed.ok()) {
        check(installed.value() == kits / "p");
        const Result<KitManifest> kit = read_kit_manifest(installed.value());
        check(kit.ok());
        for (const PadDef& pad : kit.value().pads) {
            for (const LayerDef& layer : pad.layers) {
                for (const RrDef& rr : layer.rr) {
                    // Each sample name in the installed manifest must pass the same path check the
                    // installer applies.
                    for (const auto& [mic, file] : rr.files) check(assets::safe_entry_path(file).has_value());
                }
            }
        }
        // Everything inside the kit must be a plain folder or file and never a symlink.
        for (auto it = fs::recursive_directory_iterator(kits / "p"); it != fs::recursive_directory_iterator(); ++it) {
            check(it->is_directory() || it->is_regular_file());
            check(!it->is_symlink());
        }
    } else {
        // A failure must carry a message.
        check(!installed.error().empty());
    }
    return 0;
}
