// The instance's audio-thread path over a fake community module, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/community/testing/fake_module.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/host_record.h"

namespace korvane::plugin {
namespace {

using korvane::testing::fake;

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake() = korvane::testing::FakeModule{};
        fake().desc = R"({"abi":1,"name":"Fake","kind":"effect","latency":3,"params":[)"
                      R"({"name":"gain","min":0,"max":2,"default":1},{"name":"steps","min":0,"max":8,"default":2,"unit":"steps"}]})";
        ASSERT_TRUE(community::register_community_plugin(korvane::testing::fake_abi(), "fake", "Fake"));
        plugin_ = create_instance(0, nullptr, host_.clap());
        ASSERT_NE(plugin_, nullptr);
        self_ = instance_of(plugin_);
        ASSERT_EQ(self_->row->key, "kvn:fake");
        ASSERT_TRUE(plugin_->init(plugin_));
    }
    void TearDown() override {
        if (plugin_) plugin_->destroy(plugin_);
    }
    void activate() {
        ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 8192));
        fake().chunks.clear();
        fake().set_params.clear();
    }
    int32_t run(host::AudioBuffers& audio, uint32_t frames, const host::EventList* in = nullptr,
                host::OutputEvents* out = nullptr) {
        clap_process p{};
        p.steady_time = -1;
        p.frames_count = frames;
        p.audio_inputs = audio.clap_inputs();
        p.audio_outputs = audio.clap_outputs();
        p.audio_inputs_count = audio.input_count();
        p.audio_outputs_count = audio.output_count();
        p.in_events = in ? in->input() : nullptr;
        p.out_events = out ? out->output() : nullptr;
        return plugin_->process(plugin_, &p);
    }
    clap_id id(std::size_t i) const { return self_->params->infos[i].id; }

    host::Host host_;
    const clap_plugin* plugin_ = nullptr;
    PluginInstance* self_ = nullptr;
    host::AudioBuffers stereo_ = host::AudioBuffers::stereo(8192);
};

TEST_F(InstanceTest, ProcessBeforeActivateIsAnError) {
    EXPECT_EQ(run(stereo_, 64), CLAP_PROCESS_ERROR);
    activate();
    EXPECT_EQ(run(stereo_, 64), CLAP_PROCESS_CONTINUE);
}

TEST_F(InstanceTest, LatencyOfTheModuleIsReportedAtActivate) {
    activate();
    EXPECT_EQ(self_->shared.latency.load(), 3u);
    EXPECT_EQ(host_.count(host::Callback::latency_changed), 1u);
    EXPECT_EQ(fake().last_max_frames, 1024);  // whatever the host announced
}

TEST_F(InstanceTest, BlocksRunInSubBlocksOfAtMost1024) {
    activate();
    run(stereo_, 2500);
    EXPECT_EQ(fake().chunks, (std::vector<int>{1024, 1024, 452}));
}

TEST_F(InstanceTest, ChangesSplitTheBlockOnThe16FrameGrid) {
    activate();
    host::EventList late;
    late.add(host::param_value(37, id(0), 0.5));
    run(stereo_, 100, &late);
    EXPECT_EQ(fake().chunks, (std::vector<int>{32, 68}));
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 0.5f}}));
    fake().chunks.clear();
    host::EventList early;
    early.add(host::param_value(5, id(1), 2.6));  // stepped: rounds to 3
    run(stereo_, 100, &early);
    EXPECT_EQ(fake().chunks, std::vector<int>{100});
    EXPECT_EQ(fake().set_params.back(), (std::pair<int, float>{1, 3.0f}));
    EXPECT_EQ(self_->shared.value(1), 3.0);
}

TEST_F(InstanceTest, AZeroFrameBlockAppliesChangesAndWritesNothing) {
    activate();
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 0, 1.5}));
    host::EventList in;
    in.add(host::param_value(0, id(1), 4.0));
    EXPECT_EQ(run(stereo_, 0, &in), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(fake().chunks.empty());
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 1.5f}, {1, 4.0f}}));
}

TEST_F(InstanceTest, MoreThan4096ChangesAreLostButStored) {
    activate();
    host::EventList in;
    for (int i = 0; i < 5000; ++i) in.add(host::param_value(0, id(0), (i + 1) / 5000.0));
    run(stereo_, 64, &in);
    EXPECT_EQ(fake().set_params.size(), 4096u);
    EXPECT_EQ(self_->shared.value(0), 1.0);
}

TEST_F(InstanceTest, PanelGesturesAreEchoedInOrder) {
    activate();
    ASSERT_FALSE(self_->panel_out.push({kPanelBegin, 0, 0.0}));
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 0, 7.0}));  // stored clamped, echoed as sent
    ASSERT_FALSE(self_->panel_out.push({kPanelEnd, 0, 0.0}));
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 99, 1.0}));  // no such parameter
    host::OutputEvents out;
    run(stereo_, 64, nullptr, &out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.get(0)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(out.get(1)->type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.as<clap_event_param_value>(1)->value, 7.0);
    EXPECT_EQ(out.as<clap_event_param_value>(1)->param_id, id(0));
    EXPECT_EQ(out.get(2)->type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(self_->shared.value(0), 2.0);
}

TEST_F(InstanceTest, MonoAndWideOutputs) {
    activate();
    host::AudioBuffers mono({2}, {1}, 64);
    host::AudioBuffers wide({2}, {4}, 64);
    for (host::AudioBuffers* b : {&mono, &wide}) {
        for (int i = 0; i < 64; ++i) {
            b->input(0, 0)[i] = 0.25f;
            b->input(0, 1)[i] = 0.75f;
        }
        b->fill_outputs(9.0f);
        run(*b, 64);
    }
    EXPECT_EQ(mono.output(0, 0)[10], 0.5f);
    EXPECT_EQ(wide.output(0, 0)[10], 0.25f);
    EXPECT_EQ(wide.output(0, 1)[10], 0.75f);
    EXPECT_EQ(wide.output(0, 2)[10], 0.0f);
    EXPECT_EQ(wide.output(0, 3)[10], 0.0f);
}

TEST_F(InstanceTest, TinyOutputsAreWrittenAsZero) {
    activate();
    for (int i = 0; i < 64; ++i) {
        stereo_.input(0, 0)[i] = 1e-39f;
        stereo_.input(0, 1)[i] = -1.1e-38f;
    }
    run(stereo_, 64);
    EXPECT_EQ(stereo_.output(0, 0)[0], 0.0f);
    EXPECT_EQ(stereo_.output(0, 1)[0], 0.0f);
    stereo_.input(0, 0)[0] = 1.2e-38f;
    run(stereo_, 64);
    EXPECT_EQ(stereo_.output(0, 0)[0], 1.2e-38f);
}

TEST_F(InstanceTest, InactiveFlushTakesHostValuesAndDrainsThePanel) {
    const auto* params = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 0, 0.5}));
    host::EventList in;
    in.add(host::param_value(0, id(1), 9.0));
    params->flush(plugin_, in.input(), nullptr);
    EXPECT_EQ(self_->shared.value(1), 8.0);
    EXPECT_FALSE(self_->panel_in.pop().has_value());
    fake().set_params.clear();
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 8192));
    // The device is built from the stored values.
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 8.0f}}));
    fake().set_params.clear();
    host::EventList again;
    again.add(host::param_value(0, id(0), 0.25));
    params->flush(plugin_, again.input(), nullptr);
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 0.25f}}));
    EXPECT_TRUE(fake().chunks.empty());
}

TEST_F(InstanceTest, ARetiredDeviceIsFreedOnTheMainThread) {
    activate();
    const auto* render = static_cast<const clap_plugin_render*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
    const int destroys = fake().destroys;
    ASSERT_TRUE(render->set(plugin_, CLAP_RENDER_OFFLINE));
    run(stereo_, 64);
    EXPECT_TRUE(host_.take_callback_request());
    EXPECT_EQ(fake().destroys, destroys);  // not on the audio thread
    plugin_->on_main_thread(plugin_);
    EXPECT_EQ(fake().destroys, destroys + 1);
}

}  // namespace
}  // namespace korvane::plugin
