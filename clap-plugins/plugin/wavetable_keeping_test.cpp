// The Lumo row's instance keeps the selected bank tables alive on the main
// thread and frees the tables its device retired.
#include <gtest/gtest.h>

#include <vector>

#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/dsp/lumo/table_cache.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/host_record.h"

namespace korvane::plugin {
namespace {

// Returns rows.size() when no row has the key.
std::size_t row_of(std::string_view key) {
    const auto rows = rows::plugin_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == key) return i;
    return rows.size();
}

class KeptTables : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = create_instance(row_of("lumo"), nullptr, host_.clap());
        ASSERT_NE(plugin_, nullptr);
        self_ = instance_of(plugin_);
        ASSERT_TRUE(plugin_->init(plugin_));
    }
    void TearDown() override {
        if (plugin_) plugin_->destroy(plugin_);
    }
    // Starts from the instance's present values, so only the three oscillator table parameters
    // differ between calls.
    std::vector<double> with_tables(double a, double b, double c) const {
        std::vector<double> values = present_values(*self_);
        values[*self_->params->position_of_name("osc1_table")] = a;
        values[*self_->params->position_of_name("osc2_table")] = b;
        values[*self_->params->position_of_name("osc3_table")] = c;
        return values;
    }

    host::Host host_;
    const clap_plugin* plugin_ = nullptr;
    PluginInstance* self_ = nullptr;
};

TEST_F(KeptTables, ActivationKeepsTheSelectedTablesOnce) {
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 1024));
    ASSERT_EQ(self_->kept_wavetables.size(), 1u);  // all three oscillators play bank table 0
    EXPECT_EQ(self_->kept_wavetables[0], lumo::wavetable(0));
    plugin_->deactivate(plugin_);
}

TEST_F(KeptTables, AtMostTwelveByIdentityOldestDropped) {
    // Keeps tables 1 and 2, the repeated 2 only once.
    keep_wavetables_alive(*self_, with_tables(1, 2, 2));
    keep_wavetables_alive(*self_, with_tables(1.4, 2, 160));  // rounds to 1; user slots hold no bank table
    ASSERT_EQ(self_->kept_wavetables.size(), 2u);
    EXPECT_EQ(self_->kept_wavetables[0], lumo::wavetable(1));
    EXPECT_EQ(self_->kept_wavetables[1], lumo::wavetable(2));
    // t = 3, 6, 9, 12 adds tables 3 to 14, twelve new ones. With 1 and 2 already kept, those two
    // oldest drop, leaving 3 first and 14 last.
    for (double t = 3; t <= 14; t += 3) keep_wavetables_alive(*self_, with_tables(t, t + 1, t + 2));
    ASSERT_EQ(self_->kept_wavetables.size(), kMaxKeptWavetables);
    EXPECT_EQ(self_->kept_wavetables.front(), lumo::wavetable(3));
    EXPECT_EQ(self_->kept_wavetables.back(), lumo::wavetable(14));
    // Negative, huge and NaN values select no bank table, so nothing is added.
    keep_wavetables_alive(*self_, with_tables(-3, 1e300, NAN));
    EXPECT_EQ(self_->kept_wavetables.back(), lumo::wavetable(14));
    // Clears the kept references and drains the retired list before the fixture is torn down.
    self_->kept_wavetables.clear();
    lumo::drain_retired_tables();
}

TEST_F(KeptTables, RetiredTablesAreFreedOnTheMainThread) {
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 1024));
    ASSERT_TRUE(plugin_->start_processing(plugin_));
    lumo::drain_retired_tables();
    lumo::TableRef last = lumo::wavetable(150);
    // A use count of 1 means nothing else holds table 150 when it is retired.
    ASSERT_EQ(last.use_count(), 1u);
    ASSERT_TRUE(lumo::retire_table(last));
    ASSERT_TRUE(lumo::retired_tables_waiting());

    host::AudioBuffers audio = host::AudioBuffers::stereo(256);
    clap_process p{};
    // -1 tells the plugin that no steady time is available, as CLAP defines it.
    p.steady_time = -1;
    p.frames_count = 256;
    p.audio_inputs = audio.clap_inputs();
    p.audio_outputs = audio.clap_outputs();
    p.audio_inputs_count = audio.input_count();
    p.audio_outputs_count = audio.output_count();
    // Counts request_callback calls before process, so the check below sees the one process adds.
    const std::size_t callbacks = host_.count(host::Callback::request_callback);
    plugin_->process(plugin_, &p);
    // The audio thread only flags the waiting tables and asks for a main-thread callback; the
    // tables are freed in on_main_thread.
    EXPECT_TRUE(self_->shared.has(FLAG_ITEMS_TO_FREE));
    EXPECT_GT(host_.count(host::Callback::request_callback), callbacks);
    plugin_->on_main_thread(plugin_);
    EXPECT_FALSE(lumo::retired_tables_waiting());
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
}

}  // namespace
}  // namespace korvane::plugin
