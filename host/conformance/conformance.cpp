/*
 * Runs conformance checks against one CLAP module and collects every problem as a Failure instead
 * of stopping at the first. Checker loads the module, probes its entry and factory, and validates
 * each descriptor. For each selected plug-in it then runs parameter, event, audio and state
 * checks, mostly on fresh instances. Last, it drops the module and loads it again to compare the
 * plug-in list. All random input comes from one mt19937_64 seeded from the options. format turns
 * the collected failures into text, one line each.
 */
#include "host/conformance/conformance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/platform/process_memory.h"
#include "host/clap_host/plugin_instance.h"
#include "host/conformance/param_values.h"
#include "host/conformance/split_checks.h"

namespace korvane::host::conformance {

namespace {

const char* const kMainCategories[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
                                       CLAP_PLUGIN_FEATURE_NOTE_EFFECT, CLAP_PLUGIN_FEATURE_NOTE_DETECTOR,
                                       CLAP_PLUGIN_FEATURE_ANALYZER};

// A space id other than the core one; check_foreign_space expects plug-ins to leave parameters
// untouched by events tagged with it.
constexpr uint16_t kForeignSpace = 0x4b56;
// Size of each random state blob (1 MiB). The growth limit is in KiB, i.e. 128 MiB.
constexpr std::size_t kBlobBytes = std::size_t{1} << 20;
constexpr long kHugeGrowthKb = 128 * 1024;

// This is the peak, not the current resident size. An allocation that stays below an earlier peak
// therefore shows as zero growth.
long peak_rss_kb() { return platform::peak_resident_kb(); }

// A value unlike the default, so a change shows.
double changed_value(const ParamInfo& p, double fraction) {
    // Tries the fraction, then its mirror, then both ends. For example, at 0.3 the order is 0.3,
    // 0.7, 0.0, 1.0. If every one equals the default, the default comes back and no change can
    // show.
    for (double f : {fraction, 1.0 - fraction, 0.0, 1.0}) {
        const double v = value_at(p, f);
        if (v != p.default_value) return v;
    }
    return p.default_value;
}

class Checker {
public:
    // The generator is seeded from options.seed, so equal seeds give equal random draws.
    Checker(std::string path, const Options& options) : path_(std::move(path)), options_(options), rng_(options.seed) {}

    std::vector<Failure> run(const std::string& only_id) {
        std::string error;
        module_ = Module::load(path_, &error);
        if (!module_) {
            fail("entry", "", error);
            return failures_;
        }
        check_entry();
        // All three factory functions are needed before any descriptor or instance can be
        // requested.
        const clap_plugin_factory* factory = module_->plugin_factory();
        if (factory == nullptr || factory->get_plugin_count == nullptr || factory->get_plugin_descriptor == nullptr ||
            factory->create_plugin == nullptr) {
            fail("factory.missing", "", "get_factory(\"clap.plugin-factory\") gave no complete plug-in factory");
            return failures_;
        }
        const std::vector<PluginDescription> plugins = check_descriptors(*factory);
        // With no id requested every plug-in is checked and found starts true; otherwise it turns
        // true only on a match.
        bool found = only_id.empty();
        for (const PluginDescription& d : plugins) {
            if (!only_id.empty() && d.id != only_id) continue;
            found = true;
            check_plugin(d);
        }
        if (!found) fail("factory.descriptor", only_id, "the factory lists no plug-in with this id");
        // This checker's reference is released first. If no other holder remains, the module is
        // deinitialised and unloaded before check_reload loads it afresh.
        module_.reset();
        check_reload(plugins);
        return failures_;
    }

private:
    void fail(std::string check, std::string plugin, std::string message) {
        failures_.push_back(Failure{std::move(check), std::move(plugin), std::move(message)});
    }

    void check_entry() {
        // init_seconds is what Module::load measured for the first init.
        if (module_->init_seconds() > options_.init_limit_seconds)
            fail("entry.init-time", "", "init took " + num(module_->init_seconds()) + " s");
        const clap_plugin_entry& entry = module_->entry();
        // Load already ran init once. This second init must also succeed, and the deinit right
        // after balances it, leaving the module initialised as load left it.
        if (!entry.init(path_.c_str())) fail("entry.repeat-init", "", "a second init returned false");
        entry.deinit();
        // Near misses of the plug-in factory id: empty, a trailing dot, a truncation, an unknown
        // id and a case change. Each must give null.
        for (const char* id : {"", "clap.plugin-factory.", "clap.plugin-factor", "clap.korvane-unknown-factory/0",
                               "CLAP.PLUGIN-FACTORY"}) {
            if (entry.get_factory(id) != nullptr)
                fail("factory.unknown-id", "", std::string("get_factory(\"") + id + "\") gave a factory for an unknown id");
        }
        const void* first = entry.get_factory(CLAP_PLUGIN_FACTORY_ID);
        // Four threads query at once; each writes only its own pre-sized slot. Joining before the
        // comparison makes the writes visible. Every result must equal the single-threaded one.
        std::vector<const void*> seen(4, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&entry, &seen, t] { seen[t] = entry.get_factory(CLAP_PLUGIN_FACTORY_ID); });
        for (std::thread& t : threads) t.join();
        for (const void* s : seen)
            if (s != first) {
                fail("factory.thread-safe", "", "get_factory from several threads gave different factories");
                break;
            }
    }

    // Unloading and loading again must give the same plug-ins.
    void check_reload(const std::vector<PluginDescription>& before) {
        std::string error;
        auto again = Module::load(path_, &error);
        if (!again) {
            fail("entry.reload", "", "loading the module a second time failed: " + error);
            return;
        }
        if (again->plugins() != before)
            fail("entry.reload", "", "the module lists other plug-ins when loaded a second time");
    }

    std::vector<PluginDescription> check_descriptors(const clap_plugin_factory& factory) {
        std::vector<PluginDescription> out;
        std::set<std::string> ids;
        const uint32_t count = factory.get_plugin_count(&factory);
        for (uint32_t i = 0; i < count; ++i) {
            const clap_plugin_descriptor* d = factory.get_plugin_descriptor(&factory, i);
            if (d == nullptr) {
                fail("factory.descriptor", "", "descriptor " + std::to_string(i) + " of " + std::to_string(count) + " is null");
                continue;
            }
            PluginDescription desc = describe(*d);
            if (desc.id.empty() || desc.name.empty())
                fail("factory.descriptor", desc.id, "descriptor " + std::to_string(i) + " has an empty id or name");
            // Compatibility is judged by the CLAP library's clap_version_is_compatible.
            if (!clap_version_is_compatible(desc.clap_version))
                fail("factory.descriptor", desc.id, "the descriptor declares an incompatible CLAP version");
            // set::insert reports false in .second for an id already seen.
            if (!ids.insert(desc.id).second)
                fail("factory.descriptor", desc.id, "two descriptors share the id");
            check_features(desc);
            out.push_back(std::move(desc));
        }
        // Index count is one past the end, so a descriptor there is a failure.
        if (factory.get_plugin_descriptor(&factory, count) != nullptr)
            fail("factory.descriptor", "", "get_plugin_descriptor past the count gave a descriptor");
        return out;
    }

    // A plug-in needs at least one of the five main categories, and no feature may be listed
    // twice.
    void check_features(const PluginDescription& d) {
        bool has_main = false;
        for (const std::string& f : d.features)
            for (const char* main : kMainCategories)
                if (f == main) has_main = true;
        if (!has_main)
            fail("descriptor.features", d.id,
                 "the feature list has no main category (instrument, audio-effect, note-effect, note-detector, "
                 "analyzer)");
        std::set<std::string> seen;
        for (const std::string& f : d.features)
            if (!seen.insert(f).second) fail("descriptor.features", d.id, "the feature list names \"" + f + "\" twice");
    }

    // With init false, check_creation can inspect a plug-in that was only created. On failure this
    // records it and returns null, so callers just return.
    std::unique_ptr<Instance> make(const PluginDescription& d, bool init = true) {
        std::string error;
        auto instance = Instance::create(module_, d.id, &error);
        if (!instance) {
            fail("factory.create", d.id, error);
            return nullptr;
        }
        if (init && !instance->init()) {
            fail("plugin.init", d.id, "init returned false");
            return nullptr;
        }
        return instance;
    }

    // One instance serves the defaults, names and text checks. It is destroyed before the
    // remaining checks, which create their own instances.
    void check_plugin(const PluginDescription& d) {
        check_creation(d);
        auto instance = make(d);
        if (!instance) return;
        check_defaults(d, *instance);
        check_names(d, *instance);
        check_text_round_trip(d, *instance);
        instance.reset();
        check_flush_matches_process(d);
        check_foreign_space(d);
        check_audio(d);
        check_state(d);
        append(check_same_output(module_, d, options_));
        append(check_note_stream(module_, d, options_));
    }

    void append(std::vector<Failure> more) {
        for (Failure& f : more) failures_.push_back(std::move(f));
    }

    void check_creation(const PluginDescription& d) {
        const clap_plugin_factory* factory = module_->plugin_factory();
        // For example, id "gate" gives "gatex", "gate ", "gate." and "gat". A one-character id
        // skips the truncation, which would be empty.
        std::vector<std::string> near_ids{d.id + "x", d.id + " ", d.id + "."};
        if (d.id.size() > 1) near_ids.push_back(d.id.substr(0, d.id.size() - 1));
        const std::vector<PluginDescription> listed = module_->plugins();
        for (const std::string& id : near_ids) {
            // Another row's own id (as "gate" is of "gater") is no near miss.
            if (std::any_of(listed.begin(), listed.end(), [&](const PluginDescription& p) { return p.id == id; }))
                continue;
            // Each attempt gets its own Host. A plug-in created by mistake is destroyed at once,
            // without init.
            Host host;
            const clap_plugin* p = factory->create_plugin(factory, host.clap(), id.c_str());
            if (p != nullptr) {
                fail("factory.create-near-id", d.id,
                     "create_plugin(\"" + id + "\") created a plug-in although no descriptor has that id");
                p->destroy(p);
            }
        }
        auto instance = make(d, false);
        if (!instance) return;
        // calls_during_create is the count Instance recorded while create_plugin ran.
        if (instance->calls_during_create() != 0)
            fail("factory.create-callback", d.id,
                 "create_plugin called into the host " + std::to_string(instance->calls_during_create()) + " times");
        // A null desc compares as an empty description, which differs from the factory's
        // descriptor whenever that has a non-empty id.
        const PluginDescription from_plugin =
            instance->plugin()->desc != nullptr ? describe(*instance->plugin()->desc) : PluginDescription{};
        if (!(from_plugin == d))
            fail("descriptor.matches", d.id, "plugin->desc differs from the factory's descriptor");
    }

    void check_defaults(const PluginDescription& d, Instance& instance) {
        for (const ParamInfo& p : instance.params()) {
            // An empty optional means get_value failed; that is reported separately from a value
            // that is not the default.
            const auto value = instance.param_value(p.id);
            if (!value) {
                fail("params.defaults", d.id, "get_value of \"" + p.name + "\" failed");
            } else if (*value != p.default_value) {
                fail("params.defaults", d.id,
                     "after init \"" + p.name + "\" is " + num(*value) + ", not its default " + num(p.default_value));
            }
        }
    }

    // Hosts list parameters by name and some match saved automation by it.
    void check_names(const PluginDescription& d, Instance& instance) {
        std::set<std::string> names;
        for (const ParamInfo& p : instance.params()) {
            if (p.name.empty()) fail("params.names", d.id, "parameter " + std::to_string(p.id) + " has no name");
            else if (!names.insert(p.name).second) fail("params.names", d.id, "two parameters are named \"" + p.name + "\"");
        }
    }

    void check_text_round_trip(const PluginDescription& d, Instance& instance) {
        for (const ParamInfo& p : instance.params()) {
            // Four values per parameter: min, default, max and the value at 37% of the range. Only
            // the text must come back unchanged after text to value to text. The numbers may
            // differ, so coarse displays still pass.
            for (double v : {p.min_value, p.default_value, p.max_value, value_at(p, 0.37)}) {
                const auto text = instance.value_to_text(p.id, v);
                if (!text) {
                    fail("params.text-round-trip", d.id, "value_to_text of \"" + p.name + "\" at " + num(v) + " failed");
                    continue;
                }
                const auto back = instance.text_to_value(p.id, *text);
                if (!back) {
                    fail("params.text-round-trip", d.id,
                         "text_to_value of \"" + p.name + "\" refused its own text \"" + *text + "\"");
                    continue;
                }
                const auto again = instance.value_to_text(p.id, *back);
                if (!again || *again != *text)
                    fail("params.text-round-trip", d.id,
                         "\"" + p.name + "\": " + num(v) + " shows as \"" + *text + "\", which reads back as " +
                             num(*back) + " and shows as \"" + again.value_or("?") + "\"");
            }
        }
    }

    // Changes every writable parameter, with null cookies.
    static void add_changes(EventList& events, const std::vector<ParamInfo>& params, double fraction, uint16_t space) {
        // Times step by 3 frames and stop at 63, so all changes fit a 64-frame block. Writable
        // parameter k gets min(3(k-1), 63), so from the 22nd on all sit at frame 63.
        uint32_t time = 0;
        for (const ParamInfo& p : params) {
            if (!is_writable(p)) continue;
            events.add(in_space(param_value(time, p.id, changed_value(p, fraction), nullptr), space));
            time = std::min<uint32_t>(time + 3, 63);
        }
    }

    void check_flush_matches_process(const PluginDescription& d) {
        // Three fresh instances receive the same changes: one through process while processing,
        // one through flush while inactive, and one through flush while active but not processing.
        // Their parameter values must then agree.
        auto by_process = make(d);
        auto by_flush = make(d);
        auto by_active_flush = make(d);
        if (!by_process || !by_flush || !by_active_flush) return;
        const std::vector<ParamInfo> params = by_process->params();
        EventList events;
        add_changes(events, params, 0.3, CLAP_CORE_EVENT_SPACE_ID);
        // Without writable parameters there is nothing to compare.
        if (events.size() == 0) return;

        AudioBuffers audio = by_process->make_buffers(64);
        if (!by_process->activate(48000.0, 1, 64) || !by_process->start_processing()) {
            fail("params.flush-matches-process", d.id, "activate or start_processing failed at 48000 Hz");
            return;
        }
        by_process->process(audio, 64, &events);
        by_flush->flush(&events, nullptr);
        // If the third instance cannot activate, the check ends without recording a failure.
        if (!by_active_flush->activate(48000.0, 1, 64)) return;
        by_active_flush->flush(&events, nullptr);

        for (const ParamInfo& p : params) {
            const double a = by_process->param_value(p.id).value_or(NAN);
            const double b = by_flush->param_value(p.id).value_or(NAN);
            const double c = by_active_flush->param_value(p.id).value_or(NAN);
            // value_or(NAN) makes a failed read compare unequal, so it is always reported.
            if (!(a == b && b == c))
                fail("params.flush-matches-process", d.id,
                     "\"" + p.name + "\" (events with null cookies) is " + num(a) + " after process, " + num(b) +
                         " after an inactive flush and " + num(c) + " after an active flush");
        }
    }

    void check_foreign_space(const PluginDescription& d) {
        auto by_process = make(d);
        auto by_flush = make(d);
        if (!by_process || !by_flush) return;
        const std::vector<ParamInfo> params = by_process->params();
        EventList events;
        // Note, MIDI and parameter events all carry the foreign space. After process or flush,
        // each parameter of both instances must still hold its default, and a failed read (NaN)
        // also reports.
        events.add(in_space(note_on(0, 60, 0.8), kForeignSpace));
        events.add(in_space(midi(0, 0x90, 62, 100), kForeignSpace));
        add_changes(events, params, 0.7, kForeignSpace);
        events.sort_by_time();
        AudioBuffers audio = by_process->make_buffers(64);
        if (!by_process->activate(48000.0, 1, 64) || !by_process->start_processing()) return;
        by_process->process(audio, 64, &events);
        by_flush->flush(&events, nullptr);
        for (const ParamInfo& p : params) {
            for (Instance* instance : {by_process.get(), by_flush.get()}) {
                const double v = instance->param_value(p.id).value_or(NAN);
                if (v != p.default_value)
                    fail("params.foreign-space", d.id,
                         "events of space " + std::to_string(kForeignSpace) + " moved \"" + p.name + "\" to " + num(v) +
                             (instance == by_process.get() ? " through process" : " through flush"));
            }
        }
    }

    // Inputs get uniform samples in [-1, 1). Out of place, outputs are zeroed first, so samples
    // the plug-in leaves unwritten read as zero rather than as values from an earlier call.
    void randomise(AudioBuffers& audio, uint32_t frames) {
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (uint32_t port = 0; port < audio.input_count(); ++port)
            for (uint32_t c = 0; c < audio.input_channels(port); ++c) {
                float* block = audio.input(port, c);
                for (uint32_t n = 0; n < frames; ++n) block[n] = sample(rng_);
            }
        if (!audio.in_place()) audio.fill_outputs(0.0f);
    }

    // Empty when every output sample is finite, else where the first is not.
    static std::string first_bad_sample(AudioBuffers& audio, uint32_t frames) {
        for (uint32_t port = 0; port < audio.output_count(); ++port)
            for (uint32_t c = 0; c < audio.output_channels(port); ++c) {
                const float* block = audio.output(port, c);
                for (uint32_t n = 0; n < frames; ++n)
                    if (!std::isfinite(block[n]))
                        return "output port " + std::to_string(port) + " channel " + std::to_string(c) + " frame " +
                               std::to_string(n) + " is " + num(block[n]);
            }
        return {};
    }

    // One call with random input; false after a failure was recorded.
    bool run_block(const PluginDescription& d, Instance& instance, AudioBuffers& audio, uint32_t frames,
                   const EventList* events, bool with_transport, const std::string& where) {
        // Song position is the instance's steady time divided by 48000, even when active at
        // another rate. Beats run at two per second, so a steady time of 96000 gives 2 s and 4
        // beats.
        randomise(audio, frames);
        clap_event_transport t{};
        if (with_transport) {
            TransportSpec spec;
            spec.song_pos_seconds = static_cast<double>(instance.steady_time()) / 48000.0;
            spec.song_pos_beats = spec.song_pos_seconds * 2.0;
            t = transport(spec);
        }
        const int32_t status = instance.process(audio, frames, events, nullptr, with_transport ? &t : nullptr);
        const std::string context = where + ", " + std::to_string(frames) + " frames" +
                                    (audio.in_place() ? " in place" : " out of place") +
                                    (with_transport ? "" : ", null transport");
        // Only the error status fails the block; any other status is accepted.
        if (status == CLAP_PROCESS_ERROR) {
            fail("audio.process", d.id, "process returned the error status (" + context + ")");
            return false;
        }
        const std::string bad = first_bad_sample(audio, frames);
        if (!bad.empty()) {
            fail("audio.finite", d.id, bad + " (" + context + ")");
            return false;
        }
        return true;
    }

    // Builds one block of events: a note on, a note off on an independently drawn key (so usually
    // unmatched), one raw MIDI message, and, if any parameter is writable, a gesture around one
    // value change. All are at random frames in [0, frames - 1], then sorted by time.
    void random_events(EventList& events, const std::vector<ParamInfo>& params, uint32_t frames) {
        events.clear();
        std::uniform_int_distribution<uint32_t> when(0, frames - 1);
        std::uniform_real_distribution<double> fraction(0.0, 1.0);
        std::uniform_int_distribution<int> key(28, 64);
        events.add(note_on(when(rng_), static_cast<int16_t>(key(rng_)), fraction(rng_)));
        events.add(note_off(when(rng_), static_cast<int16_t>(key(rng_))));
        events.add(midi(when(rng_), 0xB0, 1, 64));
        std::vector<const ParamInfo*> writable;
        for (const ParamInfo& p : params)
            if (is_writable(p)) writable.push_back(&p);
        if (!writable.empty()) {
            std::uniform_int_distribution<std::size_t> pick(0, writable.size() - 1);
            // Gesture begin, value and gesture end all share one frame.
            const ParamInfo& p = *writable[pick(rng_)];
            const uint32_t at = when(rng_);
            events.add(gesture_begin(at, p.id));
            events.add(param_value(at, p.id, value_at(p, fraction(rng_))));
            events.add(gesture_end(at, p.id));
        }
        events.sort_by_time();
    }

    // Hosts share a buffer only where the plug-in pairs the main ports.
    static bool can_run_in_place(const Instance& instance) {
        // In-place runs happen only when the first output names the first input as its in-place
        // pair and both have the same channel count.
        const std::vector<AudioPortInfo> ins = instance.audio_ports(true);
        const std::vector<AudioPortInfo> outs = instance.audio_ports(false);
        return !ins.empty() && !outs.empty() && outs[0].in_place_pair == ins[0].id &&
               outs[0].channel_count == ins[0].channel_count;
    }

    void check_audio(const PluginDescription& d) {
        auto instance = make(d);
        if (!instance) return;
        // Buffers are made once, for the largest block size; every call uses a prefix of them.
        const uint32_t max_frames = *std::max_element(options_.block_sizes.begin(), options_.block_sizes.end());
        const std::vector<ParamInfo> params = instance->params();
        AudioBuffers audio = instance->make_buffers(max_frames);
        EventList events;
        std::uniform_int_distribution<uint32_t> length(1, max_frames);
        // For each rate the sequence is: activate, fixed block sizes out of place then in place,
        // varying sizes with events, reset, deactivate and reactivate.
        for (double rate : options_.sample_rates) {
            const std::string at = "at " + num(rate) + " Hz";
            if (!instance->activate(rate, 1, max_frames) || !instance->start_processing()) {
                fail("audio.activate", d.id, "activate or start_processing failed " + at);
                continue;
            }
            bool ok = true;
            // with_transport flips on every call across both passes. With sizes {1, 64, 512}, out
            // of place runs none, with, none and in place runs with, none, with, so with an odd
            // count each size sees both cases.
            bool with_transport = false;
            for (bool in_place : {false, true}) {
                if (in_place && !can_run_in_place(*instance)) continue;
                audio.set_in_place(in_place);
                for (uint32_t frames : options_.block_sizes) {
                    // The && short-circuits: once a block fails, no further block runs at this
                    // rate, so a rate records at most one audio.process or audio.finite failure.
                    ok = ok && run_block(d, *instance, audio, frames, nullptr, with_transport, at);
                    with_transport = !with_transport;
                }
            }
            audio.set_in_place(false);
            for (uint32_t call = 0; ok && call < options_.varying_calls; ++call) {
                // Mostly short calls, now and then a long one.
                const uint32_t frames = call == 0 ? max_frames : ((length(rng_) >> ((call % 4) * 3)) | 1u);
                random_events(events, params, frames);
                // Every third call, starting with call 0, runs with a null transport.
                ok = run_block(d, *instance, audio, frames, &events, call % 3 != 0, at + ", varying sizes");
            }
            instance->reset();
            ok = ok && run_block(d, *instance, audio, 512, nullptr, true, at + ", after reset");
            // The second activate below tests reactivation after a full deactivate.
            instance->deactivate();
            if (!instance->activate(rate, 1, max_frames) || !instance->start_processing()) {
                fail("audio.activate", d.id, "reactivation failed " + at);
                continue;
            }
            ok = ok && run_block(d, *instance, audio, 512, nullptr, false, at + ", after reactivation");
            instance->deactivate();
        }
    }

    void check_state(const PluginDescription& d) {
        auto source = make(d);
        if (!source) return;
        // Plug-ins without the state extension skip every state check.
        if (!source->extension<clap_plugin_state>(CLAP_EXT_STATE)) return;
        auto empty_target = make(d);
        if (!empty_target) return;
        if (empty_target->load_state({}))
            fail("state.empty", d.id, "loading an empty stream succeeded");

        std::vector<uint8_t> blob(kBlobBytes);
        for (uint32_t b = 0; b < options_.random_blobs; ++b) {
            std::uniform_int_distribution<int> byte(0, 255);
            for (uint8_t& x : blob) x = static_cast<uint8_t>(byte(rng_));
            // Only the first blob begins with '{'; the others are random throughout.
            if (b == 0) blob[0] = '{';
            auto target = make(d);
            if (!target) return;
            const long before = peak_rss_kb();
            const bool loaded = target->load_state(blob);
            // The growth limit is in KiB and the message in MiB, by integer division: 200000 KiB
            // shows as 195 MiB.
            const long grown = peak_rss_kb() - before;
            if (loaded) fail("state.random-blob", d.id, "loading a random 1 MiB blob succeeded");
            if (grown > kHugeGrowthKb)
                fail("state.random-blob", d.id,
                     "loading a random 1 MiB blob grew the peak memory by " + std::to_string(grown / 1024) + " MiB");
        }

        EventList changes;
        // Changes at 0.61 are applied by flush while inactive, so the saved state carries
        // non-default values where parameters are writable.
        add_changes(changes, source->params(), 0.61, CLAP_CORE_EVENT_SPACE_ID);
        source->flush(&changes, nullptr);
        // This whole-stream save is the reference every later save must match byte for byte.
        const auto saved = source->save_state(whole_stream);
        if (!saved) {
            fail("state.round-trip", d.id, "save failed");
            return;
        }
        struct Mode {
            StreamChunks chunks;
            const char* name;
        };
        // For each chunking mode: saving again must equal the reference, a fresh instance must
        // load it, its own save must equal the reference, and every parameter must match the
        // source.
        for (const Mode& mode : {Mode{whole_stream, "whole streams"}, Mode{small_chunks, "17 bytes per read, 23 per write"}}) {
            const auto first = source->save_state(mode.chunks);
            if (!first || *first != *saved) {
                fail("state.round-trip", d.id, std::string("saving again gave different bytes (") + mode.name + ")");
                continue;
            }
            auto target = make(d);
            if (!target) return;
            if (!target->load_state(*first, mode.chunks)) {
                fail("state.round-trip", d.id, std::string("a saved state did not load (") + mode.name + ")");
                continue;
            }
            const auto again = target->save_state(mode.chunks);
            if (!again || *again != *saved)
                fail("state.round-trip", d.id,
                     std::string("save, load into a new instance and save again gave different bytes (") + mode.name +
                         ")");
            for (const ParamInfo& p : source->params()) {
                const double a = source->param_value(p.id).value_or(NAN);
                const double b = target->param_value(p.id).value_or(NAN);
                // NaN never equals itself, so a failed read on either side is reported.
                if (a != b)
                    fail("state.round-trip", d.id,
                         "\"" + p.name + "\" is " + num(b) + " after loading, " + num(a) + " when saved (" + mode.name +
                             ")");
            }
        }
    }

    std::string path_;
    Options options_;
    std::mt19937_64 rng_;
    std::shared_ptr<Module> module_;
    std::vector<Failure> failures_;
};

}  // namespace

// A fresh Checker per call keeps module, failures and random state from one run out of the next.
std::vector<Failure> run(const std::string& module_path, const std::string& plugin_id, const Options& options) {
    return Checker(module_path, options).run(plugin_id);
}

// Each failure becomes one line, "check [plugin]: message", with the bracket left out when the
// plug-in id is empty.
std::string format(const std::vector<Failure>& failures) {
    std::string out;
    for (const Failure& f : failures) {
        out += f.check;
        if (!f.plugin.empty()) out += " [" + f.plugin + "]";
        out += ": " + f.message + "\n";
    }
    return out;
}

}  // namespace korvane::host::conformance
