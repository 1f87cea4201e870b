// tolva-host: lists the plug-ins of a .clap module with their parameters, and
// renders audio and notes through any one of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/platform/shared_library.h"
#include "engine/testing/signals.h"
#include "host/clap_host/plugin_instance.h"
#include "host/clap_host/timeline.h"
#include "host/tool/demo_bass.h"
#include "host/tool/note_text.h"
#include "host/tool/tool_main.h"
#include "host/wav/wav.h"

namespace {

using namespace korvane::host;

// Printed as is by tool_main for --help, -h or help; the ranges it promises for tempo, block,
// seconds and the time signature are the ones parse_render enforces.
constexpr const char* kUsage =
    "usage: tolva-host list MODULE.clap\n"
    "       tolva-host render MODULE.clap [OPTIONS] (--out OUT.wav | --notes-out)\n"
    "       tolva-host --help\n"
    "\n"
    "list prints every plug-in of the module with its parameters: name, range,\n"
    "default and unit (the unit as the plug-in shows values; choices by name).\n"
    "\n"
    "render options:\n"
    "  --plugin ID           the plug-in by its id or the id's last part, e.g. tolva\n"
    "                        (default: the first the module lists)\n"
    "  --in IN.wav           input audio\n"
    "  --demo-bass           a bass riff made in code as input\n"
    "  --signal TEXT         a generated input: sine:HZ:DBFS, sweep:F0:F1:DBFS, impulse,\n"
    "                        noise:DBFS, silence, or a sum such as sine:55:-6+noise:-40\n"
    "                        (without an input, effects hear silence)\n"
    "  --sidechain WAV|TEXT  the sidechain or carrier input, a file or a signal; a\n"
    "                        parameter named sc_external is switched on\n"
    "  --notes TEXT|@FILE    notes and controllers for instruments and note effects:\n"
    "                        KEY[:VELOCITY]@START+LENGTH[/CHANNEL], ccN=VALUE@TIME and\n"
    "                        bend=VALUE@TIME, separated by commas or spaces; KEY is\n"
    "                        0..127 or a name (C4 = 60), VELOCITY 1..127 (100),\n"
    "                        times in seconds, e.g. \"C3:110@0+0.5, E3@0.5+0.5, cc1=64@0.25\"\n"
    "  --notes-out           print the notes and controllers the plug-in sends, in\n"
    "                        the same form\n"
    "  --tempo BPM           the host's tempo, above 0 up to 1000 (default 120); the\n"
    "                        transport plays from the first beat\n"
    "  --time-signature N/D  the host's time signature (default 4/4)\n"
    "  --state-in FILE       load this saved state before playing\n"
    "  --state-out FILE      save the plug-in's state after playing\n"
    "  --param NAME=VALUE    set a parameter at the start, by number or text; NAME is\n"
    "                        its name, its key or its id (repeatable)\n"
    "  --rate HZ             sample rate (default: the input file's, else 48000)\n"
    "  --block FRAMES        host block size, 1 to 65536 (default 256)\n"
    "  --offline             render as a host bouncing offline: the plug-in may take\n"
    "                        its time (a drum sampler waits for its kit)\n"
    "  --seconds N           length (default: the input file, 8 s of demo bass, the\n"
    "                        last note and 1 s more, else 2 s)\n"
    "\n"
    "Bad arguments exit with status 2, failures of the module or of files with 1.\n";

// A failure with its exit status: 2 for a bad request, 1 for what went wrong running it.
struct Failure {
    // Becomes the process's exit status through report and tool_main.
    int status;
    std::string message;
};

// These two helpers only choose the status: 2 when the user's request was wrong, 1 when the
// module, a file or the plug-in failed.
Failure bad(std::string message) { return {2, std::move(message)}; }
Failure failed(std::string message) { return {1, std::move(message)}; }

// Prints the message to stderr with the tool's prefix and returns the status, so a caller can
// write return report(...).
int report(const Failure& f) {
    std::fprintf(stderr, "tolva-host: %s\n", f.message.c_str());
    return f.status;
}

// Accepts only text that strtod consumes to the end and that yields a finite value: "1.5" passes,
// "1.5x" stops early and fails, and "inf" or "nan" parse but fail the finiteness test; out is
// written even when the result is false.
bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

// %g keeps at most six significant digits and drops trailing zeros: 48000 prints as 48000, 0.5 as
// 0.5, 1234567 as 1.23457e+06.
std::string short_number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Converts a linear amplitude to decibels of full scale: 0.5 gives 20·log10(0.5) ≈ -6.02 dBFS and
// 1.0 gives 0.00. Zero, negatives and NaN all fail level > 0 and print as -inf, which also keeps
// them out of log10.
std::string dbfs(double level) {
    if (!(level > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dBFS", 20.0 * std::log10(level));
    return text;
}

// Paths are UTF-8 text on every platform; the file streams take them as the system names files.
std::filesystem::path file_path(const std::string& text) { return korvane::platform::utf8_path(text); }

// The error_code overload keeps a permission or path error from throwing; any such error counts as
// the file not existing.
bool file_exists(const std::string& text) {
    std::error_code ec;
    return std::filesystem::exists(file_path(text), ec);
}

// Reads the whole file as raw bytes; the result is nullopt only when the file cannot be opened, so
// an empty file gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(file_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- list ----

// What follows the number in a value's text: "dB" of "-6.0 dB", "%" of "50%".
std::string unit_of(const std::string& text) {
    // Example: for "-6.0 dB" the sign is skipped, then the digits and dot "6.0", then the space,
    // and "dB" is returned.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    // No digits after the optional sign means the text is not a number with a unit, so "Off" or a
    // lone "+" yield no unit.
    if (i == digits) return {};
    while (i < text.size() && text[i] == ' ') ++i;
    return text.substr(i);
}

void print_param(const Instance& instance, const ParamInfo& p) {
    // Each parameter prints on one indented line with its numeric id, so that --param can name it
    // by id as well as by name.
    std::string line = "    " + p.name + (p.module.empty() ? "" : " in " + p.module) + " [id " + std::to_string(p.id) + "]: ";
    // Only enumerations spanning at most 257 values are listed choice by choice; wider ones fall
    // back to the range form.
    if ((p.flags & CLAP_PARAM_IS_ENUM) != 0 && p.max_value - p.min_value <= 256) {
        std::string choices;
        // Steps through whole numbers from the minimum, asking the plug-in for each value's text
        // and using the bare number where it gives none; a range of 0 to 2 lists three choices.
        for (double v = p.min_value; v <= p.max_value; v += 1.0)
            choices += (choices.empty() ? "" : ", ") + instance.value_to_text(p.id, v).value_or(short_number(v));
        line += "choice of " + choices + "; default " +
                instance.value_to_text(p.id, p.default_value).value_or(short_number(p.default_value));
    } else {
        // The unit is read from the text of the minimum only; a plug-in that gives no text, or
        // text with no leading number there, reports the unit as none.
        const std::string unit = unit_of(instance.value_to_text(p.id, p.min_value).value_or(""));
        line += short_number(p.min_value) + " to " + short_number(p.max_value) + ", default " +
                short_number(p.default_value) + ", unit " + (unit.empty() ? "none" : unit);
        if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) line += ", whole steps";
    }
    std::printf("%s\n", line.c_str());
}

// A bare file name is the file here, not a library on the loader's search path; any other
// path (absolute, with backslashes or a drive, UNC) is taken as it is.
std::string module_path(const std::string& path) {
    // Prefixing "./" makes the loader open the file in the working directory instead of searching
    // its library path for a bare name; the prefix is added only when such a file exists,
    // otherwise the name goes to the loader unchanged.
    if (korvane::platform::loader_searches_for(path) && file_exists(path)) return "./" + path;
    return path;
}

int list(const std::string& path) {
    std::string why;
    // On failure why holds the loader's reason; the same string is reused for each
    // Instance::create below.
    auto module = Module::load(module_path(path), &why);
    if (!module) return report(failed(why));
    const std::vector<PluginDescription> plugins = module->plugins();
    if (plugins.empty()) return report(failed(path + " offers no plug-in"));
    for (const PluginDescription& p : plugins) {
        std::string features;
        for (const std::string& f : p.features) features += (features.empty() ? "" : " ") + f;
        std::printf("%s\n  name: %s\n  vendor: %s\n  version: %s\n  features: %s\n", p.id.c_str(), p.name.c_str(),
                    p.vendor.c_str(), p.version.c_str(), features.c_str());
        // Each plug-in gets its own instance only to read its parameters; it is initialised but
        // never activated.
        auto instance = Instance::create(module, p.id, &why);
        // A plug-in that cannot be created or initialised is noted and skipped, so the listing
        // goes on with the next one and the exit status is unaffected.
        if (!instance || !instance->init()) {
            std::printf("  parameters: unknown (the plug-in could not be made)\n");
            continue;
        }
        const std::vector<ParamInfo> params = instance->params();
        std::printf("  parameters:%s\n", params.empty() ? " none" : "");
        for (const ParamInfo& param : params) print_param(*instance, param);
    }
    // Returns 0 even when some plug-ins' parameters were unknown; only a failed load or a module
    // with no plug-in give status 1.
    return 0;
}

// ---- render: the request ----

struct RenderArgs {
    std::string module;
    std::string plugin;
    std::string in;
    bool demo_bass = false;
    // Set by --signal; the main input may come from only one of in, demo_bass and signal, which
    // parse_render checks after all flags are read.
    std::optional<korvane::testing::SignalSpec> signal;
    // A --sidechain value that names an existing file lands here; any other value is parsed as a
    // signal into sidechain_signal.
    std::string sidechain_file;
    std::optional<korvane::testing::SignalSpec> sidechain_signal;
    // A later --notes replaces the notes of an earlier one rather than adding to them.
    std::vector<TextNote> notes;
    bool notes_out = false;
    bool offline = false;
    double tempo = 120.0;
    uint16_t numerator = 4;
    uint16_t denominator = 4;
    std::string state_in;
    std::string state_out;
    std::string out;
    double rate = 0.0;  // 0: the input's rate, else 48000
    uint32_t block = 256;
    double seconds = -1.0;  // negative: from the input or the notes
    // Kept in the order given; set_params may append sc_external, and render prints each one's
    // final value after playing.
    std::vector<std::pair<std::string, std::string>> params;
};

// Example: "3/4" gives n = 3 and d = 4; "6.0/8" also passes because 6.0 is whole, while "0/4",
// "3/5" and "7.5/8" are refused.
std::optional<Failure> parse_time_signature(const std::string& text, RenderArgs& args) {
    const std::size_t slash = text.find('/');
    double n = 0, d = 0;
    if (slash == std::string::npos || !parse_number(text.substr(0, slash), n) ||
        !parse_number(text.substr(slash + 1), d) || n != std::floor(n) || n < 1 || n > 64 ||
        (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32 && d != 64))
        return bad("--time-signature needs N/D with N from 1 to 64 and D a power of two up to 64, not '" + text + "'");
    // The checks above leave n whole and between 1 and 64 and d one of seven powers of two, so
    // both casts are exact.
    args.numerator = static_cast<uint16_t>(n);
    args.denominator = static_cast<uint16_t>(d);
    return std::nullopt;
}

// argv[1] is "render" and argv[2] the module, so options start at index 3; each option that takes
// a value consumes the argument after it.
std::optional<Failure> parse_render(int argc, char** argv, RenderArgs& args) {
    if (argc < 3) return bad("render needs a module");
    args.module = argv[2];
    // Counts main-input flags, so two different ones or the same one twice are refused once the
    // loop is done.
    int inputs = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        std::string text;
        // Advances i past the value it reads, so the loop resumes after it; returns false when the
        // flag is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (flag == "--demo-bass") {
            args.demo_bass = true;
            ++inputs;
        } else if (flag == "--notes-out") {
            args.notes_out = true;
        } else if (flag == "--plugin") {
            if (!value(args.plugin)) return bad("--plugin needs an id");
        } else if (flag == "--in") {
            if (!value(args.in)) return bad("--in needs a file");
            ++inputs;
        } else if (flag == "--out") {
            if (!value(args.out)) return bad("--out needs a file");
        } else if (flag == "--state-in") {
            if (!value(args.state_in)) return bad("--state-in needs a file");
        } else if (flag == "--state-out") {
            if (!value(args.state_out)) return bad("--state-out needs a file");
        } else if (flag == "--signal") {
            if (!value(text)) return bad("--signal needs a signal such as sine:440:-6");
            auto spec = korvane::testing::parse_signal(text);
            if (!spec) return bad("--signal: " + spec.error());
            args.signal = spec.value();
            ++inputs;
        } else if (flag == "--sidechain") {
            if (!value(text)) return bad("--sidechain needs a file or a signal");
            // A value counts as a file only if it exists at parse time; a mistyped file name falls
            // through to parse_signal and is reported as a bad signal.
            if (file_exists(text)) {
                args.sidechain_file = text;
            } else {
                auto spec = korvane::testing::parse_signal(text);
                if (!spec) return bad("--sidechain: " + spec.error());
                args.sidechain_signal = spec.value();
            }
        } else if (flag == "--notes") {
            if (!value(text)) return bad("--notes needs notes such as C3@0+0.5");
            // "@name" reads the notes from that file, which is then parsed exactly like notes
            // given on the command line.
            if (text.starts_with("@")) {
                const auto file = read_file(text.substr(1));
                if (!file) return bad("--notes: cannot read " + text.substr(1));
                text = *file;
            }
            auto notes = parse_notes(text);
            if (!notes) return bad("--notes: " + notes.error());
            args.notes = notes.value();
        } else if (flag == "--tempo") {
            // The bounds match the usage text: 0 itself is refused and 1000 is accepted.
            if (!value(text) || !parse_number(text, args.tempo) || !(args.tempo > 0.0) || args.tempo > 1000.0)
                return bad("--tempo needs beats per minute above 0 and up to 1000");
        } else if (flag == "--time-signature") {
            if (!value(text)) return bad("--time-signature needs N/D such as 3/4");
            if (auto f = parse_time_signature(text, args)) return f;
        } else if (flag == "--rate") {
            if (!value(text) || !parse_number(text, args.rate) || args.rate < 1.0 || args.rate > 4.0e6)
                return bad("--rate needs a sample rate in Hz");
        } else if (flag == "--block") {
            double block = 0;
            // The floor comparison refuses fractional frame counts such as 256.5.
            if (!value(text) || !parse_number(text, block) || block < 1 || block > 65536 || block != std::floor(block))
                return bad("--block needs a whole number of frames from 1 to 65536");
            args.block = static_cast<uint32_t>(block);
        } else if (flag == "--offline") {
            args.offline = true;
        } else if (flag == "--seconds") {
            // Zero is allowed and gives a render of no frames.
            if (!value(text) || !parse_number(text, args.seconds) || args.seconds < 0 || args.seconds > 3600)
                return bad("--seconds needs a length from 0 to 3600");
        } else if (flag == "--param") {
            if (!value(text)) return bad("--param needs NAME=VALUE");
            const std::size_t eq = text.find('=');
            // eq == 0 refuses an empty name such as "=5"; an empty value such as "gain=" is kept
            // and judged later by set_params.
            if (eq == std::string::npos || eq == 0) return bad("--param needs NAME=VALUE, not '" + text + "'");
            // Splits at the first '=', so a value may itself contain '=', as in "mode=a=b".
            args.params.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        } else {
            return bad("unknown option " + flag);
        }
    }
    // Both checks run after the loop, so the order of the flags does not matter.
    if (inputs > 1) return bad("give one input: --in, --demo-bass or --signal");
    if (args.out.empty() && !args.notes_out) return bad("give --out, --notes-out or both");
    return std::nullopt;
}

// ---- render: the plug-in and its inputs ----

std::optional<std::string> pick_plugin(const std::vector<PluginDescription>& plugins, const std::string& wanted) {
    // An empty wanted id picks the first listed plug-in; render returns early for a module with no
    // plug-ins, so front() always has an element here.
    if (wanted.empty()) return plugins.front().id;
    for (const PluginDescription& p : plugins)
        if (p.id == wanted) return p.id;
    // Reached only when no id matches exactly, so an exact id always wins over a suffix match;
    // "tolva" matches "x.y.tolva" but not "x.ytolva", and the first listed match wins.
    for (const PluginDescription& p : plugins)
        if (p.id.size() > wanted.size() && p.id.ends_with("." + wanted)) return p.id;
    return std::nullopt;
}

// Two channels of `frames` at the render rate.
std::optional<Failure> fit_wav(WavResult wav, const std::string& file, double rate, std::size_t frames, Audio& into) {
    // A read error is a file failure (status 1), while a rate mismatch is a bad request (status
    // 2), since no resampling is done.
    if (!wav.error.empty()) return failed(wav.error);
    if (wav.audio.sample_rate != rate)
        return bad(file + " is at " + short_number(wav.audio.sample_rate) +
                   " Hz; render at that rate (--rate) or resample it first");
    into = std::move(wav.audio);
    // An input with no channels gets one empty channel, a mono one is copied to both sides, and
    // channels beyond the second are dropped.
    if (into.channels.empty()) into.channels.emplace_back();
    if (into.channels.size() == 1) into.channels.push_back(into.channels[0]);
    into.channels.resize(2);
    // Pads with silence or cuts to the render length: a 1 s file at 48000 Hz rendered for 2 s
    // gains 48000 zero frames on each channel.
    for (auto& channel : into.channels) channel.resize(frames, 0.0f);
    return std::nullopt;
}

std::optional<Failure> fit_signal(const korvane::testing::SignalSpec& signal, double rate, std::size_t frames,
                                  const char* what, Audio& into) {
    // The signal may be refused at this rate, for example a frequency the rate cannot carry; the
    // message names the flag it came from.
    if (const std::string e = korvane::testing::signal_rate_error(signal, rate); !e.empty())
        return bad(std::string(what) + ": " + e);
    into.sample_rate = rate;
    // Both channels receive the same rendered signal.
    into.channels.assign(2, korvane::testing::render_signal(signal, rate, frames));
    return std::nullopt;
}

// The rate and length of the render, and its main input.
std::optional<Failure> prepare_input(RenderArgs& args, Audio& input) {
    // The wav is kept, not only its audio, so its length can set the render length below.
    std::optional<WavResult> wav;
    if (!args.in.empty()) {
        wav = read_wav(args.in);
        if (!wav->error.empty()) return failed(wav->error);
        // An explicit --rate wins; the file's rate is used only when none was given, and fit_wav
        // later refuses a file whose rate differs.
        if (args.rate == 0.0) args.rate = wav->audio.sample_rate;
    }
    if (args.rate == 0.0) args.rate = 48000.0;
    double seconds = args.seconds;
    // Order of choice: --seconds, then the input file's length, then 8 s for the demo bass, then
    // the end of the last note plus 1 s, else 2 s.
    if (seconds < 0.0) {
        if (wav) seconds = static_cast<double>(wav->audio.frames()) / wav->audio.sample_rate;
        else if (args.demo_bass) seconds = 8.0;
        else if (!args.notes.empty()) seconds = notes_end(args.notes) + 1.0;
        else seconds = 2.0;
    }
    // Example: 2 s at 44100 Hz gives 88200 frames; rounding, not truncation, keeps a product such
    // as 4409.9999 at 4410.
    const auto frames = static_cast<std::size_t>(std::round(seconds * args.rate));
    if (wav) return fit_wav(std::move(*wav), args.in, args.rate, frames, input);
    if (args.signal) return fit_signal(*args.signal, args.rate, frames, "--signal", input);
    // Set before the branches; the demo_bass branch replaces the whole Audio, rate included, with
    // what demo_bass returns.
    input.sample_rate = args.rate;
    if (args.demo_bass) {
        input = demo_bass(args.rate, seconds);
        // Resizing pins every channel to the frame count computed above.
        for (auto& channel : input.channels) channel.resize(frames, 0.0f);
    } else {
        // With no input given, the plug-in hears two channels of silence.
        input.channels.assign(2, std::vector<float>(frames, 0.0f));
    }
    return std::nullopt;
}

void add_notes(const RenderArgs& args, Timeline& timeline) {
    // Seconds become frames at the render rate, rounded to nearest: 0.5 s at 48000 Hz is frame
    // 24000.
    auto frame_of = [&](double seconds) { return static_cast<uint64_t>(std::llround(seconds * args.rate)); };
    for (const TextNote& n : args.notes) {
        const auto channel = static_cast<int16_t>(n.channel);
        switch (n.kind) {
            case TextNote::Kind::note:
                // Velocity 1..127 is scaled to 0..1, so 110 gives about 0.866; each event's own
                // time is 0 and its place comes from the timeline frame.
                timeline.add(frame_of(n.start), note_on(0, static_cast<int16_t>(n.key), n.value / 127.0, channel));
                timeline.add(frame_of(n.start + n.length), note_off(0, static_cast<int16_t>(n.key), 0.0, channel));
                break;
            case TextNote::Kind::controller:
                // A controller goes out as a raw MIDI control change: status 0xB0 with the channel
                // in the low four bits, then the controller number and its value.
                timeline.add(frame_of(n.start), midi(0, static_cast<uint8_t>(0xB0 | n.channel),
                                                     static_cast<uint8_t>(n.key), static_cast<uint8_t>(n.value)));
                break;
            case TextNote::Kind::bend: {
                // Bend values are signed around 0; adding 8192 centres them in the 14-bit MIDI
                // range, sent as the low then the high seven bits, so 0 becomes 8192, sent as 0x00
                // and 0x40.
                const int v = n.value + 8192;
                timeline.add(frame_of(n.start), midi(0, static_cast<uint8_t>(0xE0 | n.channel),
                                                     static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)));
                break;
            }
        }
    }
}

// ---- render: the notes the plug-in sends ----

class NotesOut {
public:
    // The rate turns the absolute frames given to take back into seconds.
    explicit NotesOut(double rate) : rate_(rate) {}

    // frame is the event's absolute frame in the render; events outside the core event space are
    // ignored.
    void take(uint64_t frame, const clap_event_header* e) {
        if (e->space_id != CLAP_CORE_EVENT_SPACE_ID) return;
        const double at = static_cast<double>(frame) / rate_;
        if (e->type == CLAP_EVENT_MIDI) {
            const auto* m = reinterpret_cast<const clap_event_midi*>(e);
            const int kind = m->data[0] >> 4, channel = m->data[0] & 0x0F;
            // A MIDI note-on with velocity 0 is treated as a note-off, as MIDI allows.
            if (kind == 0x9 && m->data[2] > 0) start(channel, m->data[1], m->data[2], at);
            else if (kind == 0x8 || kind == 0x9) stop(channel, m->data[1], at);
            else if (kind == 0xB) add({TextNote::Kind::controller, m->data[1], m->data[2], channel, at, 0.0});
            else if (kind == 0xE)
                add({TextNote::Kind::bend, 0, (m->data[1] | (m->data[2] << 7)) - 8192, channel, at, 0.0});
        } else if (e->type == CLAP_EVENT_NOTE_ON || e->type == CLAP_EVENT_NOTE_OFF || e->type == CLAP_EVENT_NOTE_CHOKE) {
            const auto* n = reinterpret_cast<const clap_event_note*>(e);
            // Keys and channels outside the MIDI ranges, negative ones included, cannot be written
            // as note text and are dropped.
            if (n->key < 0 || n->key > 127 || n->channel < 0 || n->channel > 15) return;
            if (e->type == CLAP_EVENT_NOTE_ON)
                start(n->channel, n->key, std::clamp(static_cast<int>(std::lround(n->velocity * 127.0)), 1, 127), at);
            else
                stop(n->channel, n->key, at);
        }
    }

    // Notes still sounding at the end last until the end.
    std::vector<TextNote> finish(double end) {
        // The stored indexes still point at the right notes because done_ only grows until this
        // point.
        for (const auto& [slot, index] : sounding_) done_[index].length = std::max(0.0, end - done_[index].start);
        sounding_.clear();
        // A stable sort keeps events with the same start time in the order the plug-in sent them.
        std::stable_sort(done_.begin(), done_.end(),
                         [](const TextNote& a, const TextNote& b) { return a.start < b.start; });
        return done_;
    }

private:
    void add(TextNote note) { done_.push_back(note); }
    void start(int channel, int key, int velocity, double at) {
        stop(channel, key, at);  // a strike again ends the sounding one
        // The new note will sit at index done_.size() once add has pushed it, which is what stop
        // later uses to set its length.
        sounding_[{channel, key}] = done_.size();
        add({TextNote::Kind::note, key, velocity, channel, at, 0.0});
    }
    void stop(int channel, int key, double at) {
        auto it = sounding_.find({channel, key});
        if (it == sounding_.end()) return;
        // A note's length runs from its start to the time of the matching note-off.
        done_[it->second].length = at - done_[it->second].start;
        sounding_.erase(it);
    }

    double rate_;
    std::vector<TextNote> done_;
    // Maps (channel, key) to the index in done_ of the note still sounding on it.
    std::map<std::pair<int, int>, std::size_t> sounding_;
};

// ---- render ----

std::optional<Failure> check_ports(const RenderArgs& args, const Instance& instance, const std::string& id) {
    // A second audio input port is what counts as the sidechain or carrier input below.
    const std::size_t inputs = instance.audio_ports(true).size();
    const bool has_output = !instance.audio_ports(false).empty();
    // Any main input given to a plug-in without audio inputs is refused rather than silently
    // ignored.
    if (inputs == 0 && (!args.in.empty() || args.demo_bass || args.signal))
        return bad(id + " has no audio input; play it with --notes");
    if ((!args.sidechain_file.empty() || args.sidechain_signal) && inputs < 2)
        return bad(id + " has no sidechain or carrier input");
    if (!args.notes.empty() && instance.note_ports(true).empty()) return bad(id + " takes no notes");
    if (!args.out.empty() && !has_output) return bad(id + " has no audio output; print its notes with --notes-out");
    return std::nullopt;
}

std::optional<Failure> set_params(RenderArgs& args, Instance& instance, Timeline& timeline) {
    const std::vector<ParamInfo> all = instance.params();
    const bool has_sidechain = !args.sidechain_file.empty() || args.sidechain_signal;
    EventList at_start;
    // sc_external=1 is added only when the plug-in has that parameter and the user did not set it,
    // so an explicit --param sc_external=0 still wins.
    if (has_sidechain && instance.find_param("sc_external") &&
        std::none_of(args.params.begin(), args.params.end(), [](const auto& p) { return p.first == "sc_external"; }))
        args.params.emplace_back("sc_external", "1");
    for (const auto& [name, text] : args.params) {
        auto info = instance.find_param(name);
        double id = 0;
        // Name or key lookup comes first; only a name that fails it and reads as a number is
        // matched against parameter ids.
        if (!info && parse_number(name, id))
            for (const ParamInfo& p : all)
                if (p.id == id) info = p;
        if (!info) {
            std::string known;
            for (const ParamInfo& p : all) known += (known.empty() ? "" : ", ") + p.name;
            return bad("no parameter named '" + name + "' (the plug-in has: " + (known.empty() ? "none" : known) + ")");
        }
        double value = 0.0;
        // A numeric value is used as it stands; any other text goes to the plug-in's own parser,
        // and text it rejects is a bad request.
        if (!parse_number(text, value)) {
            const auto parsed = instance.text_to_value(info->id, text);
            if (!parsed) return bad("'" + text + "' is not a value of " + name);
            value = *parsed;
        }
        // Each value goes both into the timeline at frame 0, reaching the plug-in with the first
        // processed block, and into at_start.
        timeline.add(0, param_value(0, info->id, value, info->cookie));
        at_start.add(param_value(0, info->id, value, info->cookie));
    }
    // Flushed before activation as well, so that the device starts with them: rows that
    // take their values on the main thread would otherwise hear the first notes without them.
    instance.flush(&at_start, nullptr);
    return std::nullopt;
}

std::optional<Failure> load_state(const RenderArgs& args, Instance& instance) {
    if (args.state_in.empty()) return std::nullopt;
    const auto bytes = read_file(args.state_in);
    if (!bytes) return failed("cannot read " + args.state_in);
    const std::vector<uint8_t> data(bytes->begin(), bytes->end());
    // A state the plug-in rejects is a failure of the run (status 1), not a bad request.
    if (!instance.load_state(data)) return failed("the plug-in refused the state in " + args.state_in);
    instance.pump_all();
    return std::nullopt;
}

std::optional<Failure> save_state(const RenderArgs& args, Instance& instance) {
    if (args.state_out.empty()) return std::nullopt;
    const auto bytes = instance.save_state();
    if (!bytes) return failed("the plug-in did not save its state");
    // The file is opened only after the plug-in has returned its state, so a refusal leaves an
    // existing file untouched.
    std::ofstream out(file_path(args.state_out), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Checked after writing, so a failure to open the file and a failed write both end here.
    if (!out) return failed("cannot write " + args.state_out);
    return std::nullopt;
}

std::optional<Failure> render(RenderArgs& args) {
    Audio input;
    // prepare_input fixes args.rate and the render length first; the sidechain, the notes and the
    // loop below all use them.
    if (auto f = prepare_input(args, input)) return f;
    const std::size_t frames = input.frames();

    std::string why;
    auto module = Module::load(module_path(args.module), &why);
    if (!module) return failed(why);
    const std::vector<PluginDescription> plugins = module->plugins();
    if (plugins.empty()) return failed(args.module + " offers no plug-in");
    const std::optional<std::string> picked = pick_plugin(plugins, args.plugin);
    if (!picked) {
        std::string ids;
        for (const PluginDescription& p : plugins) ids += (ids.empty() ? "" : ", ") + p.id;
        return bad("the module has no plug-in '" + args.plugin + "' (it has: " + ids + ")");
    }
    const std::string id = *picked;
    auto instance = Instance::create(module, id, &why);
    if (!instance) return failed(why);
    if (!instance->init()) return failed("init of " + id + " failed");
    // Port checks come before any sidechain is read or state loaded, so a mismatched request fails
    // early.
    if (auto f = check_ports(args, *instance, id)) return f;

    Audio sidechain;
    if (!args.sidechain_file.empty())
        if (auto f = fit_wav(read_wav(args.sidechain_file), args.sidechain_file, args.rate, frames, sidechain)) return f;
    if (args.sidechain_signal)
        if (auto f = fit_signal(*args.sidechain_signal, args.rate, frames, "--sidechain", sidechain)) return f;
    // The state is loaded before set_params, so --param values are applied on top of it.
    if (auto f = load_state(args, *instance)) return f;
    Timeline timeline;
    if (auto f = set_params(args, *instance, timeline)) return f;
    add_notes(args, timeline);

    // Buffers are sized for one block of args.block frames.
    AudioBuffers audio = instance->make_buffers(args.block);
    if (args.offline) {
        // Offline mode must be accepted by the plug-in before activation; a missing extension or a
        // refusal is a failure.
        const auto* render = instance->extension<clap_plugin_render>(CLAP_EXT_RENDER);
        if (render == nullptr || render->set == nullptr || !render->set(instance->plugin(), CLAP_RENDER_OFFLINE))
            return failed("the plug-in cannot render offline");
    }
    // Activated with a minimum of 1 frame and a maximum of one block, since the last block may be
    // shorter.
    if (!instance->activate(args.rate, 1, args.block)) return failed("activate at " + short_number(args.rate) + " Hz failed");
    if (!instance->start_processing()) return failed("start_processing failed");

    Audio output;
    output.sample_rate = args.rate;
    output.channels.assign(2, std::vector<float>(frames, 0.0f));
    EventList in;
    OutputEvents out;
    NotesOut sent(args.rate);
    // The last block may be short: 1000 frames with blocks of 256 run as 256, 256, 256 and 232.
    for (std::size_t at = 0; at < frames; at += args.block) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(args.block, frames - at));
        // Port 0 takes the main input and port 1 the sidechain; further input ports are never
        // written here.
        for (uint32_t port = 0; port < audio.input_count() && port < 2; ++port) {
            const Audio& from = port == 0 ? input : sidechain;
            const uint32_t channels = audio.input_channels(port);
            for (uint32_t c = 0; c < channels; ++c) {
                float* to = audio.input(port, c);
                for (uint32_t k = 0; k < n; ++k)
                    to[k] = from.channels.empty() ? 0.0f
                            : channels == 1 ? 0.5f * (from.channels[0][at + k] + from.channels[1][at + k])
                                            : (c < 2 ? from.channels[c][at + k] : 0.0f);
            }
        }
        timeline.slice(at, n, in);
        out.clear();
        TransportSpec spec;
        spec.tempo = args.tempo;
        spec.tsig_num = args.numerator;
        spec.tsig_denom = args.denominator;
        // The transport plays from the first beat: at 120 BPM, frame 48000 at 48 kHz is 1 s and 2
        // beats.
        spec.song_pos_seconds = static_cast<double>(at) / args.rate;
        spec.song_pos_beats = spec.song_pos_seconds * args.tempo / 60.0;
        const clap_event_transport transport = korvane::host::transport(spec);
        if (instance->process(audio, n, &in, &out, &transport) == CLAP_PROCESS_ERROR)
            return failed("process failed at frame " + std::to_string(at));
        if (audio.output_count() > 0 && audio.output_channels(0) > 0) {
            const uint32_t out_channels = audio.output_channels(0);
            for (uint32_t c = 0; c < 2; ++c) {
                // With a mono output, channel 1 reads channel 0, so both sides of the file carry
                // it.
                const float* from = audio.output(0, std::min(c, out_channels - 1));
                std::copy(from, from + n, output.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        // An output event's time is relative to its block, so adding at gives its absolute frame.
        for (uint32_t i = 0; i < out.size(); ++i) sent.take(at + out.get(i)->time, out.get(i));
        instance->pump_all();
    }

    // Prints each --param's value as the plug-in holds it after playing, as its own text where
    // possible, else as the user's text.
    for (const auto& [name, text] : args.params) {
        auto info = instance->find_param(name);
        for (const ParamInfo& p : instance->params())
            if (!info && std::to_string(p.id) == name) info = p;
        const auto value = instance->param_value(info->id);
        const auto shown = value ? instance->value_to_text(info->id, *value) : std::nullopt;
        std::printf("%s = %s\n", name.c_str(), shown ? shown->c_str() : text.c_str());
    }
    // Notes still sounding when the render stops are closed at its last frame.
    if (args.notes_out)
        for (const TextNote& note : sent.finish(static_cast<double>(frames) / args.rate))
            std::printf("%s\n", note_text(note).c_str());
    if (auto f = save_state(args, *instance)) return f;
    // The instance is released here, before the file is written; everything below uses only
    // output.
    instance.reset();

    if (args.out.empty()) return std::nullopt;
    if (const std::string failed_write = write_wav_float(args.out, output); !failed_write.empty())
        return failed(failed_write);
    // Peak and RMS are taken over both channels together.
    double peak = 0.0;
    double sum = 0.0;
    for (const auto& channel : output.channels)
        for (float s : channel) {
            peak = std::max(peak, static_cast<double>(std::fabs(s)));
            sum += static_cast<double>(s) * s;
        }
    const double count = static_cast<double>(frames) * 2.0;
    // A render of zero frames would divide by zero, so its RMS is reported as silence.
    const double rms = count > 0 ? std::sqrt(sum / count) : 0.0;
    std::printf("wrote %s: %zu frames at %.0f Hz through %s\n", args.out.c_str(), frames, args.rate, id.c_str());
    // For example, an RMS of 0.5 prints as -6.02 dBFS.
    std::printf("peak %s\nrms %s\n", dbfs(peak).c_str(), dbfs(rms).c_str());
    return std::nullopt;
}

}  // namespace

int tool_main(int argc, char** argv) {
    // A missing command is a bad request, status 2.
    if (argc < 2) return report(bad("give a command, list or render (see tolva-host --help)"));
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "list") {
        // list takes exactly one module; extra or missing arguments are refused.
        if (argc != 3) return report(bad("list needs exactly one module"));
        return list(argv[2]);
    }
    if (command == "render") {
        RenderArgs args;
        if (auto f = parse_render(argc, argv, args)) return report(*f);
        // Only a request that parsed is rendered; either step's Failure becomes the exit status.
        if (auto f = render(args)) return report(*f);
        return 0;
    }
    return report(bad("unknown command " + command + " (see tolva-host --help)"));
}
