/*
 * Tests the drum sampler through the fixture's `device` helper, which prepares at 48 kHz, sets the
 * state text, applies the options and waits for the kit. The areas covered are the factory key,
 * the mic gain rules, kit values taken relative to the active mix, pad and mic overrides from the
 * state, and the kit status meter (0 nothing asked for, 0.5 waiting or failed, 1 playing). It also
 * covers when a missing kit is asked of the pack server. The fixture refuses pack install threads
 * by default, so a test that wants an install clears the hooks first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/catalogue/builtin_rows.h"
#include "engine/device/create_device.h"
#include "engine/dsp/rollick/kit_loader.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/loader_fixture.h"
#include "engine/dsp/rollick/rollick_fixture.h"
#include "engine/testing/eventually.h"

namespace korvane::rollick {
namespace {

using testing::kDefaultOutput;
using testing::kit_state;
using testing::kRate;
using testing::one_pad_kit;
using testing::RollickTest;
using testing::write_level;

// The gain on the kept side of a full pan; centre gives 1 on both sides, so pan -1 gives left √2
// and right 0.
constexpr float kSqrt2 = 1.41421356f;

TEST(RollickFactory, BuildsTheDrumSamplerForItsKey) {
    std::unique_ptr<Device> d = create_device("rollick");
    ASSERT_NE(dynamic_cast<RollickSampler*>(d.get()), nullptr);
    // A factory-made device has no parameter 0, no latency and takes no messages.
    EXPECT_FALSE(d->set_param(0, 0.0));
    EXPECT_EQ(d->latency(), 0u);
    DeviceMessage message{};
    EXPECT_FALSE(d->handle_message(message));
    const auto meters = d->meters();
    ASSERT_NE(meters, nullptr);
    // Four level rings; the meter rate reads 0 until `prepare` sets it to the device rate.
    EXPECT_EQ(meters->level_count(), 4u);
    EXPECT_EQ(meters->points_per_second(), 0.0f);
    d->prepare(44100.0f, 512);
    EXPECT_EQ(meters->sample_rate(), 44100.0f);
}

TEST(RollickMicGain, TurnsLevelPanAndMuteIntoGains) {
    struct Case {
        double level_db, pan, mute;
        float left, right;
    };
    // The +48 dB limit as a gain, 10^(48/20), about 251.19.
    const float plus48 = std::pow(10.0f, 48.0f / 20.0f);
    const Case cases[] = {
        {0.0, 0.0, 0.0, 1.0f, 1.0f},
        {0.0, -1.0, 0.0, kSqrt2, 0.0f},
        {0.0, 1.0, 0.0, 0.0f, kSqrt2},
        {-6.0, 0.0, 0.0, 0.5011872f, 0.5011872f},
        {0.0, 0.0, 1.0, 0.0f, 0.0f},
        {1000.0, 0.0, 0.0, plus48, plus48},  // limited, never infinite
        {-std::numeric_limits<double>::infinity(), 0.0, 0.0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const MicGain g = mic_gain(7, c.level_db, c.pan, c.mute);
        EXPECT_EQ(g.id, 7u);
        // The tolerance scales with the expected gain so the +48 dB case is held to a relative
        // error, not an absolute one.
        EXPECT_NEAR(g.left, c.left, 1e-5f * std::max(1.0f, c.left)) << c.level_db << " " << c.pan << " " << c.mute;
        EXPECT_NEAR(g.right, c.right, 1e-5f * std::max(1.0f, c.right)) << c.level_db << " " << c.pan << " " << c.mute;
    }
}

class RollickDevice : public RollickTest {};

TEST_F(RollickDevice, KitParamsMoveRelativeToTheMix) {
    write_level(folder_ / "mixed/k.wav", 0.5f);
    const auto folder =
        kit("mixed", R"({"pads":[{"note":36,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"k.wav"}}]}]}],
        "mixes":[{"name":"Mixed","bus":{"level_db":-6,"glue":0.9,"polyphony":60}}]})");
    struct Case {
        const char* name;
        double value;
        bool raw;
        std::size_t index;
        float expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The mix sets level -6 dB against a default of -3, so an option at -1 (2 dB over the default)
    // gives -6 + 2 = -4, and 6 gives -6 + 9 = 3.
    const Case cases[] = {
        {"level_db", -3.0, false, kKitLevelDb, -6.0f},  // at its default the mix value holds
        {"level_db", -1.0, false, kKitLevelDb, -4.0f},  // moved by 2 dB from the default
        {"level_db", 6.0, false, kKitLevelDb, 3.0f},
        {"level_db", -36.0, false, kKitLevelDb, -36.0f},  // held to the row
        {"level_db", nan, false, kKitLevelDb, -6.0f},     // NaN reads as absent
        {"level_db", -1.0, true, kKitLevelDb, -1.0f},     // raw: no mix
        {"glue", 0.5, false, kKitGlue, 1.0f},
        {"polyphony", 40.0, false, kKitPolyphony, 64.0f},
        {"room", 0.25, false, kKitRoom, 0.25f},  // the mix does not name it
    };
    for (const Case& c : cases) {
        // Each case builds a fresh device, so a raw state or a NaN option is read on its own.
        auto d = device(kit_state(folder, c.raw ? R"("raw":true)" : ""), {{c.name, c.value}});
        EXPECT_FLOAT_EQ(d->kit_param(c.index), c.expected) << c.name << " " << c.value << " raw " << c.raw;
        EXPECT_FLOAT_EQ(d->kit_values()[c.index], c.expected) << c.name;
    }
    // A map without the name reads the default.
    auto d = device(kit_state(folder));
    // An empty options map reads every kit value as its default, so the level returns to the mix's
    // -6 and room size, which the mix does not name, to 0.35.
    d->apply_options({});
    EXPECT_FLOAT_EQ(d->kit_param(kKitLevelDb), -6.0f);
    EXPECT_FLOAT_EQ(d->kit_param(kKitRoomSize), 0.35f);
}

TEST_F(RollickDevice, OutputGainIsSetAtOnceOnlyBeforeProcessing) {
    // Before any `process` call the output gain jumps straight to the option's value.
    auto d = device(std::nullopt, {{"level_db", -12.0}});
    EXPECT_NEAR(d->output_gain(), std::pow(10.0f, -12.0f / 20.0f), 1e-6f);
    play(*d, 64);
    d->apply_options({{"level_db", 0.0}});
    EXPECT_NEAR(d->output_gain(), std::pow(10.0f, -12.0f / 20.0f), 1e-6f);  // the output stage ramps instead
    // After `reset` the last applied level of 0 dB is in force at once.
    d->reset();
    EXPECT_NEAR(d->output_gain(), 1.0f, 1e-6f);
}

TEST_F(RollickDevice, KitPadsThenStateOverridesMakeThePadParams) {
    write_level(folder_ / "pads/k.wav", 0.5f);
    const auto folder = kit("pads", R"({"pads":[{"note":36,"settings":{"level_db":-12,"pan":1,"tune_st":12},
        "layers":[{"vel":[1,127],"rr":[{"files":{"main":"k.wav"}}]}]}]})");
    // The state's pad 36 replaces only the fields it names, so the kit's pan and tune stay. Note
    // 50 has no kit pad but still takes the state, with choke 2.6 rounded to 3.
    auto d = device(kit_state(folder, R"("pads":{"36":{"level_db":-6,"solo":1},"50":{"choke":2.6}})"));
    const PadParams& kick = d->pad_params(36);
    EXPECT_NEAR(kick.level_gain, std::pow(10.0f, -6.0f / 20.0f), 1e-6f);  // the state wins
    EXPECT_NEAR(kick.pan_left, 0.0f, 1e-6f);                              // the kit's own setting stays
    EXPECT_NEAR(kick.pan_right, kSqrt2, 1e-6f);
    EXPECT_DOUBLE_EQ(kick.pitch_ratio, 2.0);
    EXPECT_EQ(d->pad_params(50).choke, 3);  // a note without a kit pad still takes the state
    // A pad with no choke in kit or state reads -1.
    EXPECT_EQ(d->pad_params(37).choke, -1);
    EXPECT_TRUE(d->any_solo());
}

TEST_F(RollickDevice, MicGainsFollowTheKitsMicOrder) {
    write_level(folder_ / "mics/a.wav", 0.5f);
    write_level(folder_ / "mics/b.wav", 0.5f);
    const auto folder = kit("mics", R"({"mics":["close","room"],"pads":[{"note":36,"layers":[{"vel":[1,127],
        "rr":[{"files":{"close":"a.wav","room":"b.wav"}}]}]}]})");
    // The state names three mics, one of them absent from the kit, and all three count in
    // `mic_gains`. `kit_mic_gains` follows the kit's own order: close first, then room.
    auto d = device(kit_state(folder, R"("mics":{"room":{"pan":-1},"close":{"level_db":1000},"extra":{"mute":1}})"));
    ASSERT_EQ(d->mic_gains().size(), 3u);
    play(*d, 64);  // the kit is taken up
    const auto pairs = d->kit_mic_gains();
    const float plus48 = std::pow(10.0f, 48.0f / 20.0f);
    // The 1000 dB level on "close" is held to +48 dB.
    EXPECT_NEAR(pairs[0][0], plus48, plus48 * 1e-5f);
    EXPECT_NEAR(pairs[1][0], kSqrt2, 1e-5f);
    EXPECT_NEAR(pairs[1][1], 0.0f, 1e-5f);

    // More mics named than the table holds: the first eight are kept.
    std::string many;
    // Ten muted mics m0 to m9 in one state; the table keeps the first eight.
    for (int i = 0; i < 10; ++i) many += std::string(i ? "," : "") + "\"m" + std::to_string(i) + R"(":{"mute":1})";
    auto crowded = device(kit_state(folder, R"("mics":{)" + many + "}"));
    EXPECT_EQ(crowded->mic_gains().size(), 8u);
}

TEST_F(RollickDevice, NothingAskedForIsSilentWithStatusZero) {
    // No text, text that does not parse and an empty object all leave nothing to load: no request,
    // wanted key 0, silent output and status 0.
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(), std::optional<std::string>("{not a state"), std::optional<std::string>("{}")}) {
        auto d = device(text);
        EXPECT_FALSE(d->request().has_value());
        EXPECT_EQ(d->handoff().wanted_key(), 0u);
        const auto out = play(*d, 2048, {hit(0, 36), hit(100, 38)});
        for (std::size_t i = 0; i < out.left.size(); ++i) ASSERT_EQ(out.left[i], 0.0f);
        EXPECT_EQ(d->meters()->value(kMeterKitStatus), 0.0f);
        // Nothing at all to ask the pack server for.
        EXPECT_FALSE(pack_install_status("").has_value());
    }
    // An unreadable text gives the default pads.
    auto bad = device(std::string(R"({"pads":{"36":{"level_db":-6}})"));
    EXPECT_EQ(bad->pad_params(36).level_gain, 1.0f);
}

TEST_F(RollickDevice, MissingKitAsksThePackServerOnceByIdOrFolderName) {
    // When the kit folder is not found, its last folder name is asked of the pack server; a
    // `kit_id`, when given, is used instead.
    auto by_folder = device(std::string(R"({"kit":"/nowhere/at/all/thud-room"})"));
    EXPECT_FALSE(by_folder->request().has_value());
    ASSERT_TRUE(pack_install_status("thud-room").has_value());
    auto by_id = device(std::string(R"({"kit":"/nowhere/thud-room","kit_id":"thud-cellar"})"));
    EXPECT_TRUE(pack_install_status("thud-cellar").has_value());
}

TEST_F(RollickDevice, AMissingKitWhoseInstallStoppedIsAskedForAgainByTheSameState) {
    const std::string state = R"({"kit_id":"thud-again"})";
    // The fixture refuses the install thread, so the status reads failed without any server call.
    auto d = device(state);  // no install thread can start here
    ASSERT_EQ(pack_install_status("thud-again")->state, "failed");
    // Cleared hooks let a thread start; the fixture's local packs address refuses it.
    set_pack_install_test_hooks({});  // now one starts, and the server refuses it
    const std::uint64_t started = pack_request_counts().installs_started;
    d->set_text(state);
    EXPECT_EQ(pack_request_counts().installs_started, started + 1);
    // A failure the server gave is kept: the same state asks nothing more.
    ASSERT_TRUE(korvane::testing::eventually([] { return pack_install_status("thud-again")->state == "failed"; }));
    d->set_text(state);
    EXPECT_EQ(pack_request_counts().installs_started, started + 1);
}

TEST_F(RollickDevice, KitIdsNoPackCanHaveAskNothingOfThePackServer) {
    const PackRequestCounts before = pack_request_counts();
    RollickSampler d;
    for (int i = 0; i < 200; ++i) {
        // Each id is four digits plus 4096 bytes, 4100 in all, and distinct, so no earlier answer
        // can stand in for a later one.
        const std::string id = std::to_string(1000 + i) + std::string(4096, 'k');  // distinct, each past any pack id
        d.set_text(R"({"kit_id":")" + id + "\"}");
        ASSERT_EQ(d.kit_message(),
                  "the kit id names no pack: it is 4100 bytes long, and a pack id or name at most 255");
    }
    d.set_text(std::string(R"({"kit_id":"thud\u0001hall"})"));
    EXPECT_EQ(d.kit_message(), "the kit id names no pack: it holds a control character");
    const PackRequestCounts after = pack_request_counts();
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(after.statuses, before.statuses);
    EXPECT_EQ(after.installs_started, before.installs_started);

    // The longest id a pack may have is asked for.
    const std::string longest(kMaxPackIdBytes, 'k');
    d.set_text(R"({"kit_id":")" + longest + "\"}");
    EXPECT_EQ(d.kit_message(), "");
    EXPECT_TRUE(pack_install_status(longest).has_value());
}

TEST_F(RollickDevice, WithoutAPacksAddressAMissingKitIsNotFetched) {
    // With the packs address unset, a kit missing from the kits folder can only report why it is
    // not fetched.
    const testing::ScopedEnv unset("KORVANE_PACKS_URL", std::nullopt);
    const PackRequestCounts before = pack_request_counts();
    auto d = device(std::string(R"({"kit_id":"thud-unset"})"));
    EXPECT_EQ(d->kit_message(), "the packs address is not set (KORVANE_PACKS_URL)");
    EXPECT_FALSE(pack_install_status("thud-unset").has_value());
    EXPECT_EQ(pack_request_counts().requests, before.requests);
    // A kit that is installed needs no address.
    write_level(folder_ / "kits/here/k.wav", 0.5f);
    // Splices an "id" field in after the opening brace of the one-pad kit JSON, so `kit_id` "here"
    // resolves from the kits folder.
    folder_.write("kits/here/kit.json", R"({"id":"here",)" + one_pad_kit(36, "k.wav").substr(1));
    d->set_text(std::string(R"({"kit_id":"here"})"));
    EXPECT_EQ(d->kit_message(), "");
    EXPECT_TRUE(d->request().has_value());
}

TEST_F(RollickDevice, FailedLoadIsSilentWithStatusHalf) {
    write_level(folder_ / "fails/k.wav", 0.5f);
    const auto folder = kit("fails", one_pad_kit(36, "k.wav"));
    KitLoaderTestHooks hooks;
    // The loader thread is refused, so a request exists but its kit never arrives: the output
    // stays silent and the status stays at 0.5.
    hooks.refuse_loader_thread = true;
    testing::HookScope scope(hooks);
    auto d = device(kit_state(folder));
    ASSERT_TRUE(d->request().has_value());
    const auto out = play(*d, 2048, {hit(0, 36)});
    for (float x : out.left) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(d->meters()->value(kMeterKitStatus), 0.5f);
}

TEST_F(RollickDevice, SameTextTwiceResolvesAgainOnlyAfterAnInstall) {
    const std::string state = R"({"kit_id":"later-kit"})";
    // Installs may start, and the local server fails them.
    set_pack_install_test_hooks({});  // the install starts, and the server refuses it
    auto d = device(state);
    EXPECT_FALSE(d->request().has_value());
    ASSERT_TRUE(korvane::testing::eventually([] { return pack_install_status("later-kit")->state == "failed"; }));
    // The kit arrives, but without an install being announced the same text is not looked at again.
    write_level(folder_ / "kits/later-kit/k.wav", 0.5f);
    folder_.write("kits/later-kit/kit.json", R"({"id":"later-kit",)" + one_pad_kit(36, "k.wav").substr(1));
    // The kit files are there now, but the same text is not resolved again until an install is
    // announced.
    d->set_text(state);
    EXPECT_FALSE(d->request().has_value());
    // Announcing the install lets the unchanged text resolve to the installed kit.
    notify_kit_installed("later-kit");
    d->set_text(state);
    ASSERT_TRUE(d->request().has_value());
    const std::uint64_t key = d->handoff().wanted_key();
    EXPECT_NE(key, 0u);
    // Setting the same text while a request exists keeps the wanted key.
    d->set_text(state);  // a request exists: nothing more
    EXPECT_EQ(d->handoff().wanted_key(), key);
    d->pick_up_kit(testing::kLoadWaitSeconds);
    const auto out = play(*d, 1024, {hit(0, 36)});
    // Frame 10 carries the sample's 0.5 through the default output of -3 dB.
    EXPECT_NEAR(out.left[10], 0.5f * kDefaultOutput, 1e-4f);
    EXPECT_EQ(d->meters()->value(kMeterKitStatus), 1.0f);
}

TEST_F(RollickDevice, RateChangesPastHalfAHertzReloadTheKit) {
    write_level(folder_ / "rate/k.wav", 0.5f);
    const auto folder = kit("rate", one_pad_kit(36, "k.wav"));
    auto d = device(kit_state(folder));
    const std::uint64_t key = d->handoff().wanted_key();
    ASSERT_NE(key, 0u);
    // A change of 0.4 Hz keeps the request and its rate; 1 Hz replaces both with a new key.
    d->prepare(kRate + 0.4f, 1024);
    EXPECT_EQ(d->handoff().wanted_key(), key);
    EXPECT_DOUBLE_EQ(d->request()->sample_rate, kRate);
    d->prepare(kRate + 1.0f, 1024);
    EXPECT_NE(d->handoff().wanted_key(), key);
    EXPECT_DOUBLE_EQ(d->request()->sample_rate, kRate + 1.0);
    // The reload ends within this test, not under a later one.
    const KitLoadStatus reloaded = wait_for_kit(d->handoff().wanted_key(), testing::kLoadWaitSeconds, 0);
    ASSERT_EQ(reloaded.state, KitLoadStatus::State::ready) << reloaded.message;
    EXPECT_EQ(reloaded.kit->sample_rate, kRate + 1.0f);
}

TEST_F(RollickDevice, OfflineWaitsForTheKit) {
    write_level(folder_ / "offline/k.wav", 0.5f);
    const auto folder = kit("offline", one_pad_kit(36, "k.wav"));
    // The gate holds the decode of the "offline" kit until it is released, so the first block
    // plays while loading.
    auto gate = std::make_shared<testing::DecodeGate>("offline");
    testing::HookScope scope(gate);
    auto d = std::make_unique<RollickSampler>();
    d->prepare(kRate, 1024);
    d->set_text(kit_state(folder));
    ASSERT_TRUE(gate->wait_until_held());
    play(*d, 64);
    EXPECT_EQ(d->meters()->value(kMeterKitStatus), 0.5f);  // still loading
    gate->release();
    // Once offline, the next `process` plays the kit, as the status of 1 and the level at frame 10
    // show.
    d->set_offline(true);
    const auto out = play(*d, 1024, {hit(0, 36)});
    EXPECT_NEAR(out.left[10], 0.5f * kDefaultOutput, 1e-4f);
    EXPECT_EQ(d->meters()->value(kMeterKitStatus), 1.0f);
}

}  // namespace
}  // namespace korvane::rollick
