// What the framework guards at the host boundary: the host's transport read
// so that devices can trust it, and the floating-point mode devices run in.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/community/testing/fake_module.h"
#include "clap-plugins/plugin/host_transport.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/host_record.h"

namespace korvane::plugin {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The block counter the caller passes; it is read back as the position whenever the host gives no
// timeline.
constexpr std::uint64_t kCounter = 777;

// Each builder sets only the flag for the field it fills, so a case tests that field alone.
clap_event_transport with_tempo(double tempo) {
    clap_event_transport t{};
    t.flags = CLAP_TRANSPORT_HAS_TEMPO;
    t.tempo = tempo;
    return t;
}

clap_event_transport with_signature(std::uint16_t numerator, std::uint16_t denominator) {
    clap_event_transport t{};
    t.flags = CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    t.tsig_num = numerator;
    t.tsig_denom = denominator;
    return t;
}

// CLAP timelines are fixed point with 2^31 steps per beat or per second, hence the factor;
// at_beats also marks the transport as playing.
clap_event_transport at_beats(double beats, double tempo) {
    clap_event_transport t = with_tempo(tempo);
    t.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    t.song_pos_beats = static_cast<clap_beattime>(std::llround(beats * 2147483648.0));
    return t;
}

clap_event_transport at_seconds(double seconds) {
    clap_event_transport t{};
    t.flags = CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
    t.song_pos_seconds = static_cast<clap_sectime>(std::llround(seconds * 2147483648.0));
    return t;
}

// Each case pairs what the host sent with the transport read from it at 48000 Hz. A tempo is kept
// only when flagged, finite and above zero, up to 1000 bpm; otherwise 120 stands. A signature also
// needs its flag. Numerators 0 and 65 and denominators 0, 3 and 128 fall back to 4/4.
TEST(HostTransport, FaultyHostValuesReadAsTheDefaults) {
    struct Case {
        const char* what;
        clap_event_transport transport;
        double tempo;
        std::uint32_t numerator, denominator;
        std::uint64_t position;
        bool playing;
    };
    clap_event_transport no_flag = with_tempo(140.0);
    no_flag.flags = 0;
    clap_event_transport signature_without_flag = with_signature(3, 4);
    signature_without_flag.flags = 0;
    clap_event_transport both_timelines = at_beats(8.0, 120.0);
    // With both timelines set, the seconds one wins: 1 s gives 48000 frames rather than beat 8's
    // 192000.
    both_timelines.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
    both_timelines.song_pos_seconds = static_cast<clap_sectime>(1) << 31;  // 1 s
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // A beat position is turned into frames at the tempo read, so beat 4 at 60 bpm is 4 s, or
    // 192000 frames. At 0 or NaN bpm the 120 default gives 96000. At 1e-300 bpm the frame count
    // exceeds uint64 and saturates at its maximum. Negative seconds read as 0.
    const Case cases[] = {
        {"140 bpm", with_tempo(140.0), 140.0, 4, 4, kCounter, false},
        {"1000 bpm", with_tempo(1000.0), 1000.0, 4, 4, kCounter, false},
        {"tempo without its flag", no_flag, 120.0, 4, 4, kCounter, false},
        {"0 bpm", with_tempo(0.0), 120.0, 4, 4, kCounter, false},
        {"-90 bpm", with_tempo(-90.0), 120.0, 4, 4, kCounter, false},
        {"NaN bpm", with_tempo(kNan), 120.0, 4, 4, kCounter, false},
        {"infinite bpm", with_tempo(kInf), 120.0, 4, 4, kCounter, false},
        {"1000.5 bpm", with_tempo(1000.5), 120.0, 4, 4, kCounter, false},
        {"7/8", with_signature(7, 8), 120.0, 7, 8, kCounter, false},
        {"64/64", with_signature(64, 64), 120.0, 64, 64, kCounter, false},
        {"1/1", with_signature(1, 1), 120.0, 1, 1, kCounter, false},
        {"signature without its flag", signature_without_flag, 120.0, 4, 4, kCounter, false},
        {"0/4", with_signature(0, 4), 120.0, 4, 4, kCounter, false},
        {"4/0", with_signature(4, 0), 120.0, 4, 4, kCounter, false},
        {"65/4", with_signature(65, 4), 120.0, 4, 4, kCounter, false},
        {"4/3", with_signature(4, 3), 120.0, 4, 4, kCounter, false},
        {"4/128", with_signature(4, 128), 120.0, 4, 4, kCounter, false},
        {"65535/65535", with_signature(65535, 65535), 120.0, 4, 4, kCounter, false},
        // 48000 Hz: 1.5 s is 72000 samples; 4 beats at 120 bpm are 2 s.
        {"1.5 s", at_seconds(1.5), 120.0, 4, 4, 72000, false},
        {"before the start", at_seconds(-3.0), 120.0, 4, 4, 0, false},
        {"beat 4 at 120 bpm", at_beats(4.0, 120.0), 120.0, 4, 4, 96000, true},
        {"beat 4 at 60 bpm", at_beats(4.0, 60.0), 60.0, 4, 4, 192000, true},
        {"beat 4 at 0 bpm", at_beats(4.0, 0.0), 120.0, 4, 4, 96000, true},
        {"beat 4 at NaN bpm", at_beats(4.0, kNan), 120.0, 4, 4, 96000, true},
        {"beat 4 at 1e-300 bpm", at_beats(4.0, 1e-300), 1e-300, 4, 4, kMax, true},
        {"seconds before beats", both_timelines, 120.0, 4, 4, 48000, true},
    };
    for (const Case& c : cases) {
        const HostTransport t = read_host_transport(&c.transport, 48000.0, kCounter);
        EXPECT_EQ(t.tempo, c.tempo) << c.what;
        EXPECT_EQ(t.numerator, c.numerator) << c.what;
        EXPECT_EQ(t.denominator, c.denominator) << c.what;
        EXPECT_EQ(t.position, c.position) << c.what;
        EXPECT_EQ(t.playing, c.playing) << c.what;
        EXPECT_TRUE(std::isfinite(t.tempo) && t.tempo > 0.0) << c.what;
    }
    // With no transport, the defaults stand and the position falls back to the counter, neither
    // playing nor on a timeline.
    const HostTransport none = read_host_transport(nullptr, 48000.0, kCounter);
    EXPECT_EQ(none.tempo, 120.0);
    EXPECT_EQ(none.numerator, 4u);
    EXPECT_EQ(none.denominator, 4u);
    EXPECT_EQ(none.position, kCounter);
    EXPECT_FALSE(none.playing || none.timeline);
}

constexpr unsigned kFlushBits = 0x8040u;       // flush-to-zero, denormals-are-zero
constexpr unsigned kRoundTowardZero = 0x6000u;  // a host mode that must survive

// What the fake device saw on one audio call: the MXCSR at that moment, and whether a denormal
// multiply gave zero.
struct Seen {
    unsigned mxcsr;
    bool denormal_is_zero;
};

class DenormalBoundary : public ::testing::Test {
protected:
    // The fake module is reset and registered as a community plug-in before an instance is made.
    // The instance is then initialised and activated for 48000 Hz and blocks of up to 1024 frames.
    // The hook goes in only after activation, and the starting mode is saved so TearDown can
    // restore it.
    void SetUp() override {
        korvane::testing::fake() = korvane::testing::FakeModule{};
        ASSERT_TRUE(community::register_community_plugin(korvane::testing::fake_abi(), "fake", "Fake"));
        plugin_ = create_instance(0, nullptr, host_.clap());
        ASSERT_NE(plugin_, nullptr);
        ASSERT_TRUE(plugin_->init(plugin_));
        ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 1024));
        korvane::testing::fake().on_audio_call = [this] {
            // volatile keeps the multiply from being folded at compile time, so it runs under the
            // MXCSR the device call sees. With denormals-are-zero the input reads as zero, and so
            // does the product.
            volatile float tiny = 1e-40f;  // a denormal
            const float product = tiny * 1.0f;
            seen_.push_back({_mm_getcsr(), product == 0.0f});
        };
        host_mode_ = _mm_getcsr();
    }
    void TearDown() override {
        _mm_setcsr(host_mode_);
        korvane::testing::fake().on_audio_call = nullptr;
        if (plugin_) plugin_->destroy(plugin_);
    }
    void process(const host::EventList& in) {
        clap_process p{};
        // In CLAP a steady time of -1 marks it as unknown; the 64 frames match the stereo buffers.
        p.steady_time = -1;
        p.frames_count = 64;
        p.audio_inputs = stereo_.clap_inputs();
        p.audio_outputs = stereo_.clap_outputs();
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = in.input();
        ASSERT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_CONTINUE);
    }

    host::Host host_;
    const clap_plugin* plugin_ = nullptr;
    host::AudioBuffers stereo_ = host::AudioBuffers::stereo(64);
    std::vector<Seen> seen_;
    unsigned host_mode_ = 0;
};

TEST_F(DenormalBoundary, DevicesRunFlushedAndTheHostKeepsItsMode) {
    const auto* params = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    clap_param_info info{};
    ASSERT_TRUE(params->get_info(plugin_, 0, &info));
    host::EventList change;
    change.add(host::param_value(0, info.id, 0.5));

    // A host that leaves denormals on with its own rounding, and one that flushes already.
    for (const unsigned host_mode : {(host_mode_ & ~kFlushBits) | kRoundTowardZero, host_mode_ | kFlushBits}) {
        seen_.clear();
        // The chosen mode is set just before the calls, so each entry point sees it and must hand
        // it back unchanged.
        _mm_setcsr(host_mode);
        process(change);  // set_param and process
        EXPECT_EQ(_mm_getcsr(), host_mode) << "after process";
        params->flush(plugin_, change.input(), nullptr);  // set_param through the active flush
        EXPECT_EQ(_mm_getcsr(), host_mode) << "after flush";
        plugin_->reset(plugin_);
        EXPECT_EQ(_mm_getcsr(), host_mode) << "after reset";
        // Restores the starting mode before the checks below run.
        _mm_setcsr(host_mode_);

        ASSERT_GE(seen_.size(), 4u);  // set_param, process, set_param, reset
        for (const Seen& s : seen_) {
            // Every call that reached the device ran with both flush bits set, whichever host mode
            // was in force.
            EXPECT_EQ(s.mxcsr & kFlushBits, kFlushBits);
            EXPECT_EQ(s.mxcsr & ~kFlushBits, host_mode & ~kFlushBits);  // the rest of the host's mode stays
            EXPECT_TRUE(s.denormal_is_zero);
        }
    }
}

}  // namespace
}  // namespace korvane::plugin
