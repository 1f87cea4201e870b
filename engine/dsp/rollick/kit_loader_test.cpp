/*
 * Exercises the kit loader against real files in a temporary folder. The fixture writes WAV files
 * described as name, rate, channels and frames, and each test writes its own kit.json. Decoding is
 * measured by differences in kit_samples_decoded, a counter that keeps running across tests, and
 * envelopes are checked against a Python reference script. DecodeGate, installed through
 * HookScope, holds the decode of one named file so a test can look at a load while it runs; such
 * tests release the gate and wait for the load, because the table of loads is shared by the whole
 * process. Distinct folders, rates or muted microphones give distinct request keys, so a test is
 * not answered by a load an earlier test left in the table.
 */
#include "engine/dsp/rollick/kit_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>

#include "engine/assets/decode_audio.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/loader_fixture.h"
#include "engine/dsp/rollick/sample_cache.h"
#if !defined(_WIN32)
#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#endif

namespace korvane::rollick {
namespace {

using testing::DecodeGate;
using testing::HookScope;
using testing::load_now;
using testing::pcm_bytes;
using testing::request_for;
using testing::TestFolder;
using State = KitLoadStatus::State;

// Runs the reference script with the top rate, the length in seconds and the files, each name
// single-quoted for the shell. Each output line is one point's min and max. Precision 17 passes
// the doubles on without rounding them.
std::vector<EnvelopePoint> reference_envelope(double top_rate, double length_s, const std::vector<std::string>& files) {
    std::ostringstream args;
    args.precision(17);
    args << "testdata/kit_fixture.py envelope " << top_rate << " " << length_s;
    for (const std::string& f : files) args << " '" << f << "'";
    std::vector<EnvelopePoint> points;
    for (const std::string& line : korvane::testing::run_python(args.str())) {
        std::istringstream in(line);
        EnvelopePoint p;
        in >> p.min >> p.max;
        points.push_back(p);
    }
    return points;
}

// Besides checking each point against its tolerance, requires the loaded peak to be the largest
// magnitude in the reference, taken over the maxima and the negated minima.
void expect_envelope(const LoadedRr& rr, const std::vector<EnvelopePoint>& want, float tolerance,
                     const std::string& what) {
    ASSERT_EQ(rr.envelope.size(), want.size()) << what;
    float peak = 0.0f;
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(rr.envelope[k].min, want[k].min, tolerance) << what << " point " << k;
        EXPECT_NEAR(rr.envelope[k].max, want[k].max, tolerance) << what << " point " << k;
        peak = std::max({peak, want[k].max, -want[k].min});
    }
    EXPECT_NEAR(rr.peak, peak, tolerance) << what;
}

class KitLoad : public ::testing::Test {
protected:
    // Durations follow from frames over rate: the kick and room files last 1.5 s (72000 / 48000
    // and 66150 / 44100), the snare 3 s (288000 / 96000), the tick 5 ms (240 / 48000) and
    // shared.wav 0.1 s (4800 / 48000).
    void SetUp() override {
        testing::write_wavs(samples(),
                            {"kick48s.wav:48000:2:72000", "room44.wav:44100:1:66150", "snare96.wav:96000:1:288000",
                             "tick5ms.wav:48000:1:240", "shared.wav:48000:1:4800"});
        korvane::testing::run_python("testdata/kit_fixture.py corrupt '" + samples().string() + "' corrupt.wav");
    }
    std::filesystem::path kit() const { return folder_ / "kit"; }
    std::filesystem::path samples() const { return folder_ / "kit" / "samples"; }
    std::string sample(const std::string& name) const { return (samples() / name).string(); }

    TestFolder folder_;
};

TEST_F(KitLoad, DecodesEverySampleAndAssemblesThePads) {
    // shared.wav is named three ways (plain, with a doubled slash, and by absolute path) and
    // tick5ms.wav is named both plain and with a leading ./. The Missing pad's only file does not
    // exist, the Corrupt pad pairs a broken file with a good one, and the Silent pad has a round
    // robin with no files.
    folder_.write("kit/kit.json", R"({"mics":["close","room"],"level_db":-6,"pads":[
        {"note":36,"name":"Kick","choke":2,"group":"kick","layers":[{"vel":[1,127],"rr":[
            {"files":{"close":"samples/kick48s.wav","room":"samples/room44.wav"},"gain_db":-6}]}]},
        {"note":38,"name":"Snare","layers":[{"vel":[1,127],"rr":[
            {"files":{"close":"samples/snare96.wav"}},{"files":{"close":"samples/tick5ms.wav"}}]}]},
        {"note":40,"name":"Shared","layers":[
            {"vel":[1,63],"rr":[{"files":{"close":"samples/shared.wav","room":"samples//shared.wav"}}]},
            {"vel":[64,127],"rr":[{"files":{"close":")" +
                                      sample("shared.wav") + R"("}}]}]},
        {"note":42,"name":"Missing","layers":[{"vel":[1,127],"rr":[{"files":{"close":"samples/missing.wav"}}]}]},
        {"note":44,"name":"Corrupt","layers":[{"vel":[1,127],"rr":[
            {"files":{"close":"samples/corrupt.wav"}},{"files":{"close":"./samples/tick5ms.wav"}}]}]},
        {"note":46,"name":"Silent","layers":[{"vel":[1,127],"rr":[{"files":{}},{"files":{"close":"samples/tick5ms.wav"}}]}]}
    ]})");
    const std::uint64_t decoded_before = kit_samples_decoded();
    const KitLoadStatus status = load_now(request_for(kit()));
    ASSERT_EQ(status.state, State::ready) << status.message;
    const LoadedKit& k = *status.kit;
    // The six decodes are kick, room, snare, tick, shared and corrupt, however many names point at
    // each.
    EXPECT_EQ(kit_samples_decoded() - decoded_before, 6u) << "five good files and the corrupt one, each once";

    // Missing is dropped, so the five remaining pads keep manifest order and note_map sends notes
    // 36, 38, 40, 44 and 46 to indices 0 to 4.
    ASSERT_EQ(k.pads.size(), 5u);
    const std::uint8_t notes[] = {36, 38, 40, 44, 46};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(k.pads[i].note, notes[i]);
        EXPECT_EQ(k.note_map[notes[i]], i);
    }
    EXPECT_EQ(k.note_map[42], kNoPad) << "a pad whose only file is missing is dropped";
    EXPECT_EQ(k.note_map[0], kNoPad);
    EXPECT_EQ(k.pads[0].name, "Kick");
    EXPECT_EQ(k.pads[0].group, "kick");
    EXPECT_EQ(k.pads[0].choke, 2);
    // Microphone ids are case-insensitive hashes, so "Room" matches the manifest's "room".
    EXPECT_EQ(k.mic_ids, (std::vector<std::uint64_t>{hash_name_nocase("close"), hash_name_nocase("Room")}));
    // The manifest keeps all six pads, the dropped one included.
    EXPECT_EQ(k.manifest.pads.size(), 6u);
    EXPECT_EQ(k.sample_rate, 48000.0f);
    EXPECT_EQ(k.folder, kit());
    // How long the load took is reported, whatever it was.
    EXPECT_TRUE(std::isfinite(k.load_ms) && k.load_ms >= 0.0) << k.load_ms;
    ASSERT_EQ(k.messages.size(), 2u);
    EXPECT_EQ(k.messages[0], "samples/missing.wav: cannot open " + (kit() / "samples/missing.wav").string() +
                                 ": No such file or directory");
    EXPECT_TRUE(k.messages[1].starts_with("samples/corrupt.wav: unsupported audio file: ")) << k.messages[1];

    // Rates: a file below the request keeps its own, one above is resampled.
    const LoadedRr& kick = k.pads[0].layers[0].rrs[0];
    ASSERT_EQ(kick.samples.size(), 2u);
    EXPECT_EQ(kick.samples[0]->sample_rate, 48000.0f);
    EXPECT_EQ(kick.samples[0]->channels, 2u);
    EXPECT_EQ(kick.samples[0]->frames, 72000u);
    EXPECT_EQ(kick.samples[1]->sample_rate, 44100.0f);
    EXPECT_EQ(kick.samples[1]->frames, 66150u);
    EXPECT_DOUBLE_EQ(kick.length_s, 1.5);
    // The -12 dB is the kit's level_db of -6 plus the round robin's gain_db of -6.
    EXPECT_NEAR(kick.gain, std::pow(10.0, -12.0 / 20.0), 1e-6);
    const LoadedRr& snare = k.pads[1].layers[0].rrs[0];
    EXPECT_EQ(snare.samples[0]->sample_rate, 48000.0f);
    // Resampling from 96000 Hz to 48000 Hz halves 288000 frames to 144000, and the length stays at
    // 3 s.
    EXPECT_EQ(snare.samples[0]->frames, 144000u);
    // The snare has no room file, so its second microphone slot stays empty.
    EXPECT_FALSE(snare.samples[1]);
    EXPECT_DOUBLE_EQ(snare.length_s, 3.0);
    // Only the kit level applies here: -6 dB, about 0.501 in amplitude.
    EXPECT_NEAR(snare.gain, std::pow(10.0, -6.0 / 20.0), 1e-6);

    // One file under three names is one sample.
    const LoadedPad& shared = k.pads[2];
    ASSERT_EQ(shared.layers.size(), 2u);
    EXPECT_EQ(shared.layers[0].vel, (std::array<std::uint8_t, 2>{1, 63}));
    const SharedPcm& one = shared.layers[0].rrs[0].samples[0];
    EXPECT_EQ(shared.layers[0].rrs[0].samples[1], one);
    EXPECT_EQ(shared.layers[1].rrs[0].samples[0], one);
    // The snare's tick and the Corrupt pad's "./samples/tick5ms.wav" are also the same buffer.
    EXPECT_EQ(k.pads[1].layers[0].rrs[1].samples[0], k.pads[3].layers[0].rrs[0].samples[0]);

    // A failed file drops its round robin; one without files stays, silent.
    ASSERT_EQ(k.pads[3].layers[0].rrs.size(), 1u);
    const LoadedPad& silent = k.pads[4];
    ASSERT_EQ(silent.layers[0].rrs.size(), 2u);
    const LoadedRr& quiet = silent.layers[0].rrs[0];
    EXPECT_EQ(quiet.length_s, 0.0);
    EXPECT_EQ(quiet.peak, 0.0f);
    ASSERT_EQ(quiet.envelope.size(), 16u);
    for (const EnvelopePoint& p : quiet.envelope) EXPECT_TRUE(p.min == 0.0f && p.max == 0.0f);
    EXPECT_FALSE(quiet.samples[0] || quiet.samples[1]);

    // Distinct samples once each, and 8 bytes per envelope point.
    const std::uint64_t samples_bytes =
        pcm_bytes(72000, 2) + pcm_bytes(66150, 1) + pcm_bytes(144000, 1) + pcm_bytes(240, 1) + pcm_bytes(4800, 1);
    const std::uint64_t points = 1024 + 1024 + 16 + 100 + 100 + 16 + 16 + 16;
    EXPECT_EQ(k.memory_bytes, samples_bytes + 8 * points);

    expect_envelope(kick, reference_envelope(48000, 1.5, {sample("kick48s.wav"), sample("room44.wav")}), 2e-4f,
                    "kick at two rates");
    expect_envelope(k.pads[1].layers[0].rrs[1], reference_envelope(48000, 240.0 / 48000, {sample("tick5ms.wav")}),
                    2e-4f, "5 ms");
    expect_envelope(shared.layers[0].rrs[0],
                    reference_envelope(48000, 0.1, {sample("shared.wav"), sample("shared.wav")}), 2e-4f,
                    "one sample on two microphones");
    // The resampled snare gets a tolerance ten times looser, 2e-3 against 2e-4.
    expect_envelope(snare, reference_envelope(48000, 3.0, {sample("snare96.wav")}), 2e-3f, "resampled");
}

TEST_F(KitLoad, ExcludedMicrophonesAreNeitherDecodedNorCounted) {
    folder_.write("kit/kit.json", R"({"mics":["close","room"],"pads":[
        {"note":36,"layers":[{"vel":[1,127],"rr":[{"files":{"close":"samples/kick48s.wav","room":"samples/room44.wav"}},
                                                  {"files":{"room":"samples/tick5ms.wav"}},
                                                  {"files":{"close":"samples/missing.wav"}}]}]}]})");
    KitLoadRequest request = request_for(kit());
    // "ROOM" matches the manifest's room despite the case, so only the kick's close file is
    // decoded. The round robin whose only file is the room tick stays as a silent one, while the
    // one with missing.wav is dropped and gives the single message.
    request.excluded_mics = {"ROOM"};
    const std::uint64_t decoded_before = kit_samples_decoded();
    const KitLoadStatus status = load_now(request);
    ASSERT_EQ(status.state, State::ready) << status.message;
    EXPECT_EQ(kit_samples_decoded() - decoded_before, 1u);
    const LoadedLayer& layer = status.kit->pads.at(0).layers.at(0);
    ASSERT_EQ(layer.rrs.size(), 2u) << "the round robin of the excluded microphone alone stays, silent";
    EXPECT_TRUE(layer.rrs[0].samples[0] && !layer.rrs[0].samples[1]);
    EXPECT_EQ(layer.rrs[1].length_s, 0.0);
    EXPECT_EQ(layer.rrs[1].envelope.size(), 16u);
    // Only the stereo kick is counted, with 1024 points for its envelope and 16 for the silent
    // round robin.
    EXPECT_EQ(status.kit->memory_bytes, pcm_bytes(72000, 2) + 8 * (1024 + 16));
    EXPECT_EQ(status.kit->messages.size(), 1u);
}

TEST_F(KitLoad, UnusableSampleFilesGetAMessageAndBlockNothing) {
    // A FIFO would block an open until a writer appears, the sparse file is one byte over the size
    // limit without taking disk space, and a directory is not a regular file. Each must give a
    // message instead of stalling or failing the kit.
    const std::string fifo = sample("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = sample("huge.wav");
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, assets::kMaxSampleFileBytes + 1);  // sparse
    folder_.write("kit/kit.json", testing::one_pad_per_file(
                                      {"samples/fifo.wav", "samples/huge.wav", "samples", "samples/tick5ms.wav"}));
    const KitLoadStatus status = load_now(request_for(kit()));
    ASSERT_EQ(status.state, State::ready) << status.message;
    EXPECT_EQ(status.kit->messages,
              (std::vector<std::string>{"samples/fifo.wav: cannot open " + fifo + ": not a regular file",
                                        "samples/huge.wav: cannot open " + huge + ": larger than 1 GiB",
                                        "samples: cannot open " + samples().string() + ": Is a directory"}));
    // Only the tick's pad survives.
    ASSERT_EQ(status.kit->pads.size(), 1u);
    EXPECT_EQ(status.kit->pads[0].note, 39);
}

TEST_F(KitLoad, SampleNamesTakeEitherSeparatorAndOnlyTheKitsMicrophonesAreDecoded) {
    // The raw string holds two backslashes, which JSON reads as one, so the first name uses a
    // backslash as its separator.
    folder_.write("kit/kit.json", R"({"mics":["main"],"pads":[
        {"note":36,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"samples\\tick5ms.wav"}}]}]},
        {"note":37,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"samples/tick5ms.wav","spare":"samples/shared.wav"}}]}]},
        {"note":38,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"samples/corrupt.wav"}},
                                                  {"files":{"main":"samples//corrupt.wav"}}]}]}]})");
    const std::uint64_t decoded_before = kit_samples_decoded();
    const KitLoadStatus status = load_now(request_for(kit()));
    ASSERT_EQ(status.state, State::ready) << status.message;
    const LoadedKit& k = *status.kit;
    // The spare microphone is not among the kit's mics, so shared.wav is never decoded.
    // corrupt.wav, under two spellings, is decoded once.
    EXPECT_EQ(kit_samples_decoded() - decoded_before, 2u) << "tick5ms.wav and corrupt.wav, not the spare's file";
    ASSERT_EQ(k.pads.size(), 2u);
    ASSERT_TRUE(k.pads[0].layers[0].rrs[0].samples[0]);
    EXPECT_EQ(k.pads[0].layers[0].rrs[0].samples[0], k.pads[1].layers[0].rrs[0].samples[0]);
    // Pad 38 is dropped because both of its round robins fail, which leaves one tick buffer and
    // two 16-point envelopes.
    EXPECT_EQ(k.memory_bytes, pcm_bytes(240, 1) + 8 * (16 + 16));
    ASSERT_EQ(k.messages.size(), 2u) << "one per reference to the file that failed";
    EXPECT_TRUE(k.messages[0].starts_with("samples/corrupt.wav: unsupported audio file: ")) << k.messages[0];
    EXPECT_TRUE(k.messages[1].starts_with("samples//corrupt.wav: unsupported audio file: ")) << k.messages[1];
}

TEST_F(KitLoad, RoundRobinGainsAreLimitedTo48DbAboveTheKitLevel) {
    struct Case {
        const char* gain_db;
        double used_db;
    };
    // 3e38 still fits in a float, yet it must come out clamped and finite.
    const Case cases[] = {{"1000", 48}, {"3e38", 48}, {"48", 48}, {"-6", -6}, {"-1000", -1000}};
    std::string pads;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!pads.empty()) pads += ",";
        pads += R"({"note":)" + std::to_string(36 + i) +
                R"(,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"samples/tick5ms.wav"},"gain_db":)" +
                cases[i].gain_db + "}]}]}";
    }
    folder_.write("kit/kit.json", R"({"level_db":60,"pads":[)" + pads + "]}");
    const KitLoadStatus status = load_now(request_for(kit()));
    ASSERT_EQ(status.state, State::ready) << status.message;
    ASSERT_EQ(status.kit->pads.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const float gain = status.kit->pads[i].layers[0].rrs[0].gain;
        // The expected gain counts the kit level of 60 as 48 dB and each round robin's own gain as
        // at most 48. So "-6" expects 10^(42 / 20), about 125.9, and "1000" expects 10^(96 / 20),
        // about 63096. For "-1000", 10^(-952 / 20) lies far below the smallest float, so the gain
        // may read 0, and the 1e-30 floor on the tolerance lets that pass.
        const double want = std::pow(10.0, (cases[i].used_db + 48.0) / 20.0);
        EXPECT_TRUE(std::isfinite(gain)) << cases[i].gain_db;
        EXPECT_NEAR(gain, want, std::max(want * 1e-5, 1e-30)) << cases[i].gain_db;
    }
}

TEST_F(KitLoad, AFlacFileDecodesLikeItsWav) {
    // Skipped where the flac command-line tool is missing.
    if (std::system("command -v flac >/dev/null 2>&1") != 0) GTEST_SKIP() << "the flac tool is not installed";
    const std::string cmd = "flac -s -f -o '" + sample("kick.flac") + "' '" + sample("kick48s.wav") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/kick.flac", "samples/kick48s.wav"}));
    const KitLoadStatus status = load_now(request_for(kit()));
    ASSERT_EQ(status.state, State::ready) << status.message;
    ASSERT_EQ(status.kit->pads.size(), 2u);
    const assets::PcmBuffer& flac = *status.kit->pads[0].layers[0].rrs[0].samples[0];
    const assets::PcmBuffer& wav = *status.kit->pads[1].layers[0].rrs[0].samples[0];
    ASSERT_EQ(flac.frames, wav.frames);
    EXPECT_EQ(flac.channels, 2u);
    // Equal samples and scales mean that the two containers decode to identical buffers, not just
    // to similar audio.
    EXPECT_EQ(flac.samples, wav.samples);
    EXPECT_EQ(flac.scales, wav.scales);
}

TEST_F(KitLoad, AKitWithoutSamplesLoadsSilentRoundRobins) {
    // One round robin has no files key at all and the other an empty map. Both load silent, at 2 ×
    // 16 points × 8 bytes = 256 bytes.
    folder_.write("kit/kit.json", R"({"pads":[{"note":60,"layers":[{"vel":[1,127],"rr":[{},{"files":{}}]}]}]})");
    const KitLoadRequest request = request_for(kit());
    // Started directly with no hand-off record, and then waited on, so the test can check that the
    // first answer has progress 0.
    ASSERT_EQ(start_kit_loader(request, nullptr).progress, 0.0f);
    const KitLoadStatus status = wait_for_kit(kit_request_key(request), testing::kLoadWaitSeconds, 0);
    ASSERT_EQ(status.state, State::ready) << status.message;
    const LoadedLayer& layer = status.kit->pads.at(0).layers.at(0);
    ASSERT_EQ(layer.rrs.size(), 2u);
    EXPECT_EQ(layer.rrs[1].envelope.size(), 16u);
    EXPECT_EQ(status.kit->memory_bytes, 2u * 16u * 8u);
}

TEST_F(KitLoad, SampleCacheSharesLiveSamplesAndSeesFilesChange) {
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/shared.wav"}));
    const KitLoadStatus first = load_now(request_for(kit()));
    ASSERT_EQ(first.state, State::ready) << first.message;
    // held keeps this buffer alive so the cache can share it with the later requests below.
    const SharedPcm held = first.kit->pads[0].layers[0].rrs[0].samples[0];

    // Another request over the same files (another microphone muted) shares them.
    KitLoadRequest other = request_for(kit());
    // A muted microphone that the kit does not have changes the key but no file, so the second
    // load is new yet decodes nothing.
    other.excluded_mics = {"nothing"};
    const std::uint64_t before = kit_samples_decoded();
    const KitLoadStatus second = load_now(other);
    ASSERT_EQ(second.state, State::ready) << second.message;
    EXPECT_NE(second.kit->key, first.kit->key);
    EXPECT_EQ(second.kit->pads[0].layers[0].rrs[0].samples[0], held);
    EXPECT_EQ(kit_samples_decoded(), before);

    // Another rate is another sample.
    const KitLoadStatus slower = load_now(request_for(kit(), 44100.0));
    ASSERT_EQ(slower.state, State::ready) << slower.message;
    EXPECT_EQ(slower.kit->pads[0].layers[0].rrs[0].samples[0]->sample_rate, 44100.0f);
    EXPECT_EQ(kit_samples_decoded(), before + 1);

    // The file edited in place: new length, new time, new audio.
    testing::write_wavs(samples(), {"shared.wav:48000:1:9600"});
    // The time is set explicitly so the rewritten file differs from the cached one even if the
    // rewrite lands within the same clock tick. A sample's time is not part of the key, so another
    // muted microphone supplies a key the table has not seen.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, sample("shared.wav").c_str(), times, 0), 0);
    KitLoadRequest edited = request_for(kit());
    edited.excluded_mics = {"another"};
    const KitLoadStatus third = load_now(edited);
    ASSERT_EQ(third.state, State::ready) << third.message;
    EXPECT_EQ(third.kit->pads[0].layers[0].rrs[0].samples[0]->frames, 9600u);
    // The buffer held from the first load is untouched by the rewrite.
    EXPECT_EQ(held->frames, 4800u);
}

TEST_F(KitLoad, EqualRequestsShareOneLoad) {
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/tick5ms.wav", "samples/shared.wav"}));
    // With the decode of shared.wav held, the load stops halfway: the tick is done and progress
    // reads 0.5.
    auto gate = std::make_shared<DecodeGate>("shared.wav");
    HookScope hooks(gate);
    const KitLoadRequest request = request_for(kit());
    const std::uint64_t key = kit_request_key(request);
    auto a = std::make_shared<KitHandoff>();
    auto b = std::make_shared<KitHandoff>();
    auto elsewhere = std::make_shared<KitHandoff>();
    // Each record states the key it wants, and elsewhere wants a different one.
    a->want(key);
    b->want(key);
    elsewhere->want(key + 1);
    const std::uint64_t before = kit_samples_decoded();
    EXPECT_EQ(start_kit_loader(request, a).state, State::loading);
    ASSERT_TRUE(gate->wait_until_held());
    ASSERT_TRUE(korvane::testing::eventually([&] { return kit_load_status(key).progress >= 0.5f; }));
    // A second start of the same request joins the running load instead of starting another, as
    // the count of two decodes below confirms.
    const KitLoadStatus again = start_kit_loader(request, b);
    EXPECT_EQ(again.state, State::loading);
    EXPECT_EQ(again.progress, 0.5f) << "one of two files is done";
    EXPECT_EQ(kit_load_status(key).state, State::loading);
    EXPECT_EQ(start_kit_loader(request, elsewhere).state, State::loading);
    gate->release();
    const KitLoadStatus done = wait_for_kit(key, testing::kLoadWaitSeconds, 0);
    ASSERT_EQ(done.state, State::ready) << done.message;
    EXPECT_EQ(kit_samples_decoded() - before, 2u);
    EXPECT_EQ(a->published(), done.kit);
    EXPECT_EQ(b->published(), done.kit);
    EXPECT_FALSE(elsewhere->published()) << "a record that wants another key is left alone";
    // Once the load is done, a start answers from the table with the very same kit.
    EXPECT_EQ(start_kit_loader(request, nullptr).kit, done.kit);
}

TEST_F(KitLoad, ARequesterThatMovedOnDoesNotGetTheOlderKit) {
    testing::write_wavs(folder_ / "b" / "samples", {"b.wav:48000:1:480"});
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/shared.wav"}));
    folder_.write("b/kit.json", testing::one_pad_per_file({"samples/b.wav"}));
    auto gate = std::make_shared<DecodeGate>("shared.wav");
    HookScope hooks(gate);
    auto handoff = std::make_shared<KitHandoff>();
    const KitLoadRequest a = request_for(kit());
    const KitLoadRequest b = request_for(folder_ / "b");
    // The record moves on to B while A's decode is held. When A then finishes, the record no
    // longer wants A's key and keeps B.
    handoff->want(kit_request_key(a));
    ASSERT_EQ(start_kit_loader(a, handoff).state, State::loading);
    ASSERT_TRUE(gate->wait_until_held());
    const KitLoadStatus kit_b = load_now(b, handoff);
    ASSERT_EQ(kit_b.state, State::ready) << kit_b.message;
    EXPECT_EQ(handoff->published(), kit_b.kit);
    gate->release();
    const KitLoadStatus kit_a = wait_for_kit(kit_request_key(a), testing::kLoadWaitSeconds, 0);
    ASSERT_EQ(kit_a.state, State::ready) << kit_a.message;
    EXPECT_EQ(handoff->published(), kit_b.kit);
    EXPECT_EQ(kit_load_status(kit_request_key(a)).kit, kit_a.kit) << "A waits in the table for later use";
}

TEST_F(KitLoad, AHandoffDroppedMidLoadIsSkipped) {
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/shared.wav"}));
    auto gate = std::make_shared<DecodeGate>("shared.wav");
    HookScope hooks(gate);
    const KitLoadRequest request = request_for(kit());
    auto handoff = std::make_shared<KitHandoff>();
    handoff->want(kit_request_key(request));
    std::weak_ptr<KitHandoff> watch = handoff;
    ASSERT_EQ(start_kit_loader(request, handoff).state, State::loading);
    ASSERT_TRUE(gate->wait_until_held());
    // The test drops the only strong reference while the load is held. The load must still finish
    // ready.
    handoff.reset();
    EXPECT_TRUE(watch.expired()) << "the loader holds the record weakly";
    gate->release();
    const KitLoadStatus done = wait_for_kit(kit_request_key(request), testing::kLoadWaitSeconds, 0);
    ASSERT_EQ(done.state, State::ready) << done.message;
}

TEST_F(KitLoad, WaitingEndsAtTheTimeoutOrWhenTheLoadEnds) {
    // A key that was never started answers not_found at once, without waiting out the five
    // seconds.
    EXPECT_EQ(wait_for_kit(0x5eed, 5, 0).state, State::not_found);
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/shared.wav"}));
    auto gate = std::make_shared<DecodeGate>("shared.wav");
    HookScope hooks(gate);
    const KitLoadRequest request = request_for(kit());
    const std::uint64_t key = kit_request_key(request);
    ASSERT_EQ(start_kit_loader(request, nullptr).state, State::loading);
    ASSERT_TRUE(gate->wait_until_held());
    // The held decode cannot end: only the deadline ends this wait.
    const KitLoadStatus timed_out = wait_for_kit(key, 0, 50'000'000);
    EXPECT_EQ(timed_out.state, State::loading);
    EXPECT_EQ(timed_out.progress, 0.0f);
    std::thread opener([gate] { gate->release(); });
    // A timeout no clock can hold waits for the end, which comes after the decode.
    const KitLoadStatus done = wait_for_kit(key, ~std::uint64_t{0}, 999'999'999);
    opener.join();
    EXPECT_EQ(done.state, State::ready) << done.message;
}

TEST_F(KitLoad, TheLoaderThreadHasItsName) {
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/shared.wav"}));
    auto gate = std::make_shared<DecodeGate>("shared.wav");
    HookScope hooks(gate);
    const KitLoadRequest request = request_for(kit());
    ASSERT_EQ(start_kit_loader(request, nullptr).state, State::loading);
    ASSERT_TRUE(gate->wait_until_held());
    std::multiset<std::string> names;
    // Each entry under /proc/self/task is one thread of this process, and its comm file holds the
    // thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    // Linux keeps the first 15 bytes of a thread name; decode workers inherit it.
    EXPECT_GE(names.count("rollick-kit-loa"), 1u);
    // Ended here: a load left running would publish, decode and count in the tests after this one.
    gate->release();
    EXPECT_EQ(wait_for_kit(kit_request_key(request), testing::kLoadWaitSeconds, 0).state, State::ready);
}

TEST_F(KitLoad, AFailedKitJsonStaysFailedUntilTheFileChanges) {
    const KitLoadRequest request = request_for(kit());
    const std::string path = (kit() / "kit.json").string();
    const KitLoadStatus missing = load_now(request);
    ASSERT_EQ(missing.state, State::failed);
    // The message carries the system's text for the missing file.
    EXPECT_EQ(missing.message, "cannot read " + path + ": No such file or directory");
    const KitLoadStatus again = start_kit_loader(request, nullptr);
    EXPECT_EQ(again.state, State::failed) << "answered at once, no new load";
    EXPECT_EQ(again.message, missing.message);

    // A layer without vel is not a valid kit, and the error names the field and its position.
    folder_.write("kit/kit.json", R"({"pads":[{"note":36,"layers":[{"rr":[]}]}]})");
    const KitLoadStatus invalid = load_now(request);
    ASSERT_EQ(invalid.state, State::failed);
    EXPECT_EQ(invalid.message, path + " is not a valid kit: missing field `vel` at line 1 column 39");

    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/tick5ms.wav"}));
    // An explicit time makes sure that the valid file's modification time, and so the key, differs
    // from the invalid one's, even if both writes land in one clock tick.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(load_now(request).state, State::ready);
}

// What was not there this time (a thread, memory) fails the load, and the
// same request loads the kit whole once it is there.
TEST_F(KitLoad, ThreadsThatCannotStartAndMemoryThatRunsOutFailTheLoadForNow) {
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/tick5ms.wav", "samples/shared.wav"}));
    const std::string refused = std::make_error_code(std::errc::resource_unavailable_try_again).message();
    const auto loads_whole = [&](const KitLoadRequest& request) {
        const KitLoadStatus again = load_now(request);
        ASSERT_EQ(again.state, State::ready) << again.message;
        EXPECT_EQ(again.kit->pads.size(), 2u);
        EXPECT_TRUE(again.kit->messages.empty());
    };
    {
        KitLoaderTestHooks no_loader;
        no_loader.refuse_loader_thread = true;
        HookScope hooks(no_loader);
        const KitLoadStatus status = start_kit_loader(request_for(kit()), nullptr);
        EXPECT_EQ(status.state, State::failed);
        // The caller gets the bare system message, while the table keeps it behind the loader's
        // prefix.
        EXPECT_EQ(status.message, refused);
        EXPECT_EQ(kit_load_status(kit_request_key(request_for(kit()))).message,
                  "could not start the kit loader: " + refused);
    }
    loads_whole(request_for(kit()));
    {
        KitLoaderTestHooks no_second_worker;
        // Two workers, with the second refused: the load fails for now, with the system's refusal
        // in the message.
        no_second_worker.samples.workers = 2;
        no_second_worker.samples.refuse_worker = [](std::size_t w) { return w == 2; };
        HookScope hooks(no_second_worker);
        // After a success the key answers ready from the table, so each failing case uses a rate
        // of its own to reach a fresh key.
        const KitLoadStatus status = load_now(request_for(kit(), 44100.0));
        EXPECT_EQ(status.state, State::failed);
        EXPECT_EQ(status.message, "cannot load the kit: " + refused);
    }
    loads_whole(request_for(kit(), 44100.0));
    {
        KitLoaderTestHooks out_of_memory;
        // A bad_alloc thrown just before shared.wav is decoded fails the load as not enough
        // memory.
        out_of_memory.samples.before_decode = [](const std::filesystem::path& file) {
            if (file.filename() == "shared.wav") throw std::bad_alloc();
        };
        HookScope hooks(out_of_memory);
        const KitLoadStatus status = load_now(request_for(kit(), 96000.0));
        EXPECT_EQ(status.state, State::failed);
        EXPECT_EQ(status.message, "cannot load the kit: not enough memory");
    }
    loads_whole(request_for(kit(), 96000.0));
}

#if !defined(_WIN32)
// Memory that runs out anywhere while a load starts, its words for the failure
// included, fails that load for now: it is never left loading with no loader,
// which would hold the same request for good.
TEST_F(KitLoad, MemoryThatRunsOutWhileALoadStartsLeavesTheSameRequestToLoadOnceItIsBack) {
    folder_.write("kit/kit.json", testing::one_pad_per_file({"samples/tick5ms.wav"}));
    const KitLoadRequest request = request_for(kit());
    // Makes every allocation from the k-th on fail while a load starts, then allows them again and
    // checks that the same request still loads whole. It answers with what went wrong when it does
    // not.
    const auto start_with_failures_from = [&](std::int64_t k) {
        korvane::testing::fail_allocations_from(k);
        try {
            (void)start_kit_loader(request, nullptr);
        } catch (const std::exception&) {
        }
        const std::int64_t asked = korvane::testing::allow_allocations();
        // A loader that met the failing memory fails for now: asked again, the request loads anew.
        KitLoadStatus then = load_now(request);
        // The first ask may still see the failure from the start that met failing memory, and the
        // second ask must load.
        if (then.state == State::failed) then = load_now(request);
        if (then.state != State::ready || then.kit->pads.size() != 1)
            return "then " + std::to_string(static_cast<int>(then.state)) + ": " + then.message;
        return k == 0 ? std::to_string(asked) : std::string();
    };
    EXPECT_EQ(korvane::testing::run_at_spread_points(start_with_failures_from, 60), "");
}
#endif

TEST(KitLoads, FinishedKitsNobodyHoldsAreEvictedBeyondTheTwoLastUsed) {
    TestFolder folder;
    std::vector<KitLoadRequest> kits;
    for (const char* name : {"k1", "k2", "k3", "k4", "k5"}) {
        testing::write_wavs(folder / name / "samples", {"s.wav:48000:1:96"});
        folder.write(std::string(name) + "/kit.json", testing::one_pad_per_file({"samples/s.wav"}));
        kits.push_back(request_for(folder / name));
    }
    const KitLoadRequest broken = request_for(folder / "none");
    auto key = [](const KitLoadRequest& r) { return kit_request_key(r); };
    // Three kits held while they load, so none is evicted on the way.
    std::vector<std::shared_ptr<const LoadedKit>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(load_now(kits[i]).kit);
        ASSERT_TRUE(held.back());
    }
    // The failed load also has an entry in the table, and it is evicted like a finished kit.
    ASSERT_EQ(load_now(broken).state, State::failed);
    // k1 used again after k3: k2 is now the least recently used kit.
    ASSERT_EQ(start_kit_loader(kits[0], nullptr).state, State::ready);
    // Releasing the held kits leaves the table as their only holder, so they become evictable.
    held.clear();

    // Loading k4 pushes out the failed entry and k2, while k1 and k3 stay.
    ASSERT_EQ(load_now(kits[3]).state, State::ready);
    EXPECT_EQ(kit_load_status(key(broken)).state, State::not_found);
    EXPECT_EQ(kit_load_status(key(kits[1])).state, State::not_found);
    EXPECT_EQ(kit_load_status(key(kits[0])).state, State::ready);
    EXPECT_EQ(kit_load_status(key(kits[2])).state, State::ready);

    // A kit held by a device is never evicted.
    auto device = std::make_shared<KitHandoff>();
    ASSERT_EQ(load_now(kits[2], device).state, State::ready);
    // store gives nothing back, so device now holds k3 alongside the table.
    ASSERT_TRUE(device->store(kit_load_status(key(kits[2])).kit).empty());
    ASSERT_EQ(load_now(kits[4]).state, State::ready);
    ASSERT_EQ(load_now(kits[1]).state, State::ready);
    EXPECT_EQ(kit_load_status(key(kits[2])).state, State::ready);
    // After k5 and k2 are loaded, k1 has fallen out while the held k3 remains.
    EXPECT_EQ(kit_load_status(key(kits[0])).state, State::not_found);
}

TEST(KitRequestKey, MatchesSipHashOfTheRequestFields) {
    TestFolder folder;
    folder.write("kit/kit.json", "{}");
    const std::string json = (folder / "kit" / "kit.json").string();
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'123, 456'789'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, json.c_str(), times, 0), 0);
    // A rate of 44099.5 and muted microphones in mixed case and outside ASCII exercise rate
    // rounding, sorting and non-ASCII bytes against the script's own computation.
    KitLoadRequest r = request_for(folder / "kit", 44099.5);
    r.excluded_mics = {"room", "Close", "\u00e9"};
    Assign a;
    a.note = 36;
    a.file = "k.wav";
    r.assigns = {a};

    std::string args =
        "testdata/request_key.py '" + (folder / "kit").string() + "' 44099.5 '" +
        R"([{"note":36,"file":"k.wav","mode":"replace","layer":null,"vel":null,"mic":null,"name":null}])" +
        "' room Close \u00e9";
    const std::vector<std::string> want = korvane::testing::run_python(args);
    ASSERT_EQ(want.size(), 1u);
    // Holds 16 hex digits and the terminating NUL.
    char got[17];
    std::snprintf(got, sizeof got, "%016llx", static_cast<unsigned long long>(kit_request_key(r)));
    EXPECT_EQ(got, want[0]);

    // Equal folders written differently give one key; every field counts.
    KitLoadRequest spelled = r;
    // Doubled slashes, a ./ and a trailing slash must all reduce to the same folder.
    spelled.folder = folder.path().string() + "//./kit/";
    EXPECT_EQ(kit_request_key(spelled), kit_request_key(r));
    KitLoadRequest reordered = r;
    reordered.excluded_mics = {"\u00e9", "room", "Close"};
    EXPECT_EQ(kit_request_key(reordered), kit_request_key(r));
    KitLoadRequest faster = r;
    faster.sample_rate = 48000.0;
    KitLoadRequest unmuted = r;
    unmuted.excluded_mics.pop_back();
    KitLoadRequest bare = r;
    bare.assigns.clear();
    const std::uint64_t key = kit_request_key(r);
    const std::set<std::uint64_t> keys = {key, kit_request_key(faster), kit_request_key(unmuted),
                                          kit_request_key(bare)};
    // The changed rate, one muted microphone fewer and no assignments each give a key of their
    // own.
    EXPECT_EQ(keys.size(), 4u);
    const timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'123, 456'789'100}};
    ASSERT_EQ(utimensat(AT_FDCWD, json.c_str(), later, 0), 0);
    // A change of 100 ns in kit.json's modification time is enough to give a new key.
    EXPECT_NE(kit_request_key(r), key);
}

}  // namespace
}  // namespace korvane::rollick
