/*
 * Opens the module that carries the kit loader with dlopen, starts a long load through its
 * exported functions, closes the module while the loader thread runs, and checks that it stays
 * mapped and the load still ends ready. marked_nodelete reads the DT_FLAGS_1 entry of the module's
 * dynamic section.
 */
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>

#include "engine/dsp/rollick/loader_fixture.h"

namespace korvane::rollick {
namespace {

// DF_1_NODELETE in the module's dynamic section: unloading leaves it mapped.
bool marked_nodelete(void* module) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    // The dynamic section ends at a DT_NULL entry; only the first DT_FLAGS_1 entry is read.
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_FLAGS_1) return (d->d_un.d_val & DF_1_NODELETE) != 0;
    }
    return false;
}

TEST(LoaderModule, StaysMappedWhileItsLoaderThreadRuns) {
    testing::TestFolder folder;
    // 288000 frames at 96000 Hz is 3 seconds of stereo, so the load is likely still running when
    // the module is closed.
    testing::write_wavs(folder / "samples", {"long.wav:96000:2:288000"});
    folder.write("kit.json", testing::one_pad_per_file({"samples/long.wav"}));

    void* module = dlopen(KORVANE_ROLLICK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Start = std::uint64_t (*)(const char*);
    using Wait = int (*)(std::uint64_t);
    auto start = reinterpret_cast<Start>(dlsym(module, "rollick_module_start_load"));
    auto wait = reinterpret_cast<Wait>(dlsym(module, "rollick_module_wait"));
    ASSERT_TRUE(start && wait);
    EXPECT_TRUE(marked_nodelete(module)) << "a module that links the loader must be linked with -z nodelete";
    const std::uint64_t key = start(folder.path().c_str());
    // A host unloads the module while the load runs; the thread goes on in it.
    ASSERT_EQ(dlclose(module), 0);
    // RTLD_NOLOAD returns a handle only if the module is still mapped, without loading it again.
    void* still = dlopen(KORVANE_ROLLICK_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(still, module) << "the module was unmapped";
    // 2 is the module's code for a ready kit.
    EXPECT_EQ(wait(key), 2);
    dlclose(still);
}

}  // namespace
}  // namespace korvane::rollick
