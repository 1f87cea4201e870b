// The drum sampler's row in the framework: its first text, kits installed
// while it plays, and kits its device let go of.
#include <gtest/gtest.h>

#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/dsp/rollick/kit_release.h"
#include "engine/dsp/rollick/kit_resolve.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/scoped_env.h"
#include "engine/dsp/rollick/test_folder.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/host_record.h"

namespace korvane::plugin {
namespace {

// Looks the row up by key, so the test does not depend on where rollick sits in the row list. A
// missing row fails the test.
std::size_t rollick_row() {
    const auto rows = rows::plugin_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == "rollick") return i;
    ADD_FAILURE() << "no rollick row";
    return 0;
}

class RollickRow : public ::testing::Test {
protected:
    // Points the kits folder at a temporary folder and refuses the pack install thread. The
    // destructor clears these hooks again.
    RollickRow() : kits_("KORVANE_KITS_DIR", folder_.path().string()) {
        rollick::PackInstallTestHooks hooks;
        hooks.refuse_install_thread = true;
        rollick::set_pack_install_test_hooks(hooks);
        plugin_ = create_instance(rollick_row(), nullptr, host_.clap());
        self_ = instance_of(plugin_);
        EXPECT_TRUE(plugin_->init(plugin_));
    }
    ~RollickRow() override {
        // The instance is destroyed before the hooks are reset, so it never runs without the test
        // hooks in place.
        plugin_->destroy(plugin_);
        rollick::set_pack_install_test_hooks({});
    }
    void run() {
        clap_process p{};
        p.steady_time = -1;
        p.frames_count = 256;
        // The block has outputs only: 256 frames, with no inputs and no events.
        p.audio_outputs = audio_.clap_outputs();
        p.audio_outputs_count = audio_.output_count();
        ASSERT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_CONTINUE);
    }
    bool has(std::uint32_t flag) const { return (self_->shared.flags.load() & flag) != 0; }

    // folder_ is declared before kits_ because kits_ reads folder_.path() in the constructor, and
    // members are built in declaration order.
    rollick::testing::TestFolder folder_;
    rollick::testing::ScopedEnv kits_;
    host::Host host_;
    const clap_plugin* plugin_ = nullptr;
    PluginInstance* self_ = nullptr;
    host::AudioBuffers audio_ = host::AudioBuffers::stereo(256);
};

TEST_F(RollickRow, StartsWithTheDefaultKitState) {
    ASSERT_TRUE(self_->device_text.has_value());
    // Before any activate or load, the device text is already the default kit state.
    EXPECT_EQ(*self_->device_text, rollick::default_kit_state());
}

TEST_F(RollickRow, AnInstalledKitRebuildsTheDevice) {
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 1024));
    run();
    // The first block and callback clear any pending request, so the flags checked next come only
    // from the install.
    plugin_->on_main_thread(plugin_);
    (void)host_.take_callback_request();
    EXPECT_FALSE(has(FLAG_LIBRARY_CHANGED));
    rollick::notify_kit_installed("some-kit");
    run();
    // The install is seen by the next block, which raises the flag and asks the host for a
    // main-thread callback.
    EXPECT_TRUE(has(FLAG_LIBRARY_CHANGED));
    EXPECT_TRUE(host_.take_callback_request());
    plugin_->on_main_thread(plugin_);
    EXPECT_FALSE(has(FLAG_LIBRARY_CHANGED));
    // The callback clears the flag, and a later block does not raise it again for the same
    // install.
    run();  // seen once only
    EXPECT_FALSE(has(FLAG_LIBRARY_CHANGED));
}

TEST_F(RollickRow, LetGoKitsAreFreedInTheMainThreadCallback) {
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 1024));
    run();
    plugin_->on_main_thread(plugin_);
    (void)host_.take_callback_request();
    rollick::note_kit_let_go();
    run();
    // A kit the device let go of is not freed during the block. The block only raises the flag and
    // asks for a callback.
    EXPECT_TRUE(has(FLAG_ITEMS_TO_FREE));
    EXPECT_TRUE(host_.take_callback_request());
    plugin_->on_main_thread(plugin_);
    EXPECT_FALSE(has(FLAG_ITEMS_TO_FREE));
    // After the callback, the flag is clear and no kit is left waiting to be released.
    EXPECT_FALSE(rollick::kits_waiting_release());
}

}  // namespace
}  // namespace korvane::plugin
