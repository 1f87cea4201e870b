// tolva-host: lists the plug-ins of a .clap module and renders audio files
// through one of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/tool/demo_bass.h"
#include "host/clap_host/plugin_instance.h"
#include "host/wav/wav.h"

namespace {

using namespace korvane::host;

constexpr const char* kUsage =
    "usage: tolva-host list MODULE.clap\n"
    "       tolva-host render MODULE.clap [--plugin ID] (--in IN.wav | --demo-bass) --out OUT.wav\n"
    "                  [--rate HZ] [--block FRAMES] [--param NAME=VALUE ...] [--seconds N]\n";

int usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "tolva-host: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

int error(const std::string& why) {
    std::fprintf(stderr, "tolva-host: %s\n", why.c_str());
    return 1;
}

bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

std::string dbfs(double level) {
    if (!(level > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dBFS", 20.0 * std::log10(level));
    return text;
}

int list(const std::string& path) {
    std::string why;
    auto module = Module::load(path, &why);
    if (!module) return error(why);
    const std::vector<PluginDescription> plugins = module->plugins();
    if (plugins.empty()) return error(path + " offers no plug-in");
    for (const PluginDescription& p : plugins) {
        std::string features;
        for (const std::string& f : p.features) features += (features.empty() ? "" : " ") + f;
        std::printf("%s\n  name: %s\n  vendor: %s\n  version: %s\n  features: %s\n", p.id.c_str(), p.name.c_str(),
                    p.vendor.c_str(), p.version.c_str(), features.c_str());
    }
    return 0;
}

struct RenderArgs {
    std::string module;
    std::string plugin;
    std::string in;
    bool demo_bass = false;
    std::string out;
    double rate = 0.0;  // 0: the input's rate, 48000 for the demo
    uint32_t block = 256;
    double seconds = -1.0;  // negative: the input's length, 8 s for the demo
    std::vector<std::pair<std::string, std::string>> params;
};

int parse_render(int argc, char** argv, RenderArgs& args) {
    if (argc < 3) return usage("render needs a module");
    args.module = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        if (flag == "--demo-bass") {
            args.demo_bass = true;
        } else if (flag == "--plugin") {
            if (!value(args.plugin)) return usage("--plugin needs an id");
        } else if (flag == "--in") {
            if (!value(args.in)) return usage("--in needs a file");
        } else if (flag == "--out") {
            if (!value(args.out)) return usage("--out needs a file");
        } else if (flag == "--rate") {
            if (!value(text) || !parse_number(text, args.rate) || args.rate < 1.0 || args.rate > 4.0e6)
                return usage("--rate needs a sample rate in Hz");
        } else if (flag == "--block") {
            double block = 0;
            if (!value(text) || !parse_number(text, block) || block < 1 || block > 65536 || block != std::floor(block))
                return usage("--block needs a whole number of frames from 1 to 65536");
            args.block = static_cast<uint32_t>(block);
        } else if (flag == "--seconds") {
            if (!value(text) || !parse_number(text, args.seconds) || args.seconds < 0 || args.seconds > 3600)
                return usage("--seconds needs a length from 0 to 3600");
        } else if (flag == "--param") {
            if (!value(text)) return usage("--param needs NAME=VALUE");
            const std::size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0) return usage("--param needs NAME=VALUE, not '" + text + "'");
            args.params.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        } else {
            return usage("unknown option " + flag);
        }
    }
    if (args.demo_bass == !args.in.empty()) return usage("give either --in or --demo-bass");
    if (args.out.empty()) return usage("--out is required");
    return 0;
}

// Input audio at the render rate, as two channels of the render length.
int prepare_input(RenderArgs& args, Audio& input) {
    if (args.demo_bass) {
        if (args.rate == 0.0) args.rate = 48000.0;
        input = demo_bass(args.rate, args.seconds >= 0 ? args.seconds : 8.0);
    } else {
        WavResult wav = read_wav(args.in);
        if (!wav.error.empty()) return error(wav.error);
        if (args.rate == 0.0) args.rate = wav.audio.sample_rate;
        if (args.rate != wav.audio.sample_rate)
            return error(args.in + " is at " + std::to_string(static_cast<long>(wav.audio.sample_rate)) +
                         " Hz; render it at that rate (--rate) or resample it first");
        input = std::move(wav.audio);
        if (input.channels.size() == 1) input.channels.push_back(input.channels[0]);
        input.channels.resize(2);
    }
    if (args.seconds >= 0) {
        const auto frames = static_cast<std::size_t>(std::round(args.seconds * args.rate));
        for (auto& channel : input.channels) channel.resize(frames, 0.0f);
    }
    return 0;
}

int render(RenderArgs& args) {
    Audio input;
    if (const int rc = prepare_input(args, input); rc != 0) return rc;

    std::string why;
    auto module = Module::load(args.module, &why);
    if (!module) return error(why);
    const std::vector<PluginDescription> plugins = module->plugins();
    if (plugins.empty()) return error(args.module + " offers no plug-in");
    const std::string id = args.plugin.empty() ? plugins.front().id : args.plugin;
    auto instance = Instance::create(module, id, &why);
    if (!instance) return error(why);
    if (!instance->init()) return error("init of " + id + " failed");

    EventList first_events;
    for (const auto& [name, text] : args.params) {
        const auto info = instance->find_param(name);
        if (!info) {
            std::string known;
            for (const ParamInfo& p : instance->params()) known += (known.empty() ? "" : ", ") + p.name;
            return error("no parameter named '" + name + "' (the plug-in has: " + known + ")");
        }
        double value = 0.0;
        if (!parse_number(text, value)) {
            const auto parsed = instance->text_to_value(info->id, text);
            if (!parsed) return error("'" + text + "' is not a value of " + name);
            value = *parsed;
        }
        first_events.add(param_value(0, info->id, value, info->cookie));
    }

    AudioBuffers audio = instance->make_buffers(args.block);
    if (audio.output_count() == 0 || audio.output_channels(0) == 0) return error(id + " has no audio output");
    if (!instance->activate(args.rate, 1, args.block)) return error("activate at " + std::to_string(args.rate) + " Hz failed");
    if (!instance->start_processing()) return error("start_processing failed");

    const std::size_t frames = input.frames();
    Audio output;
    output.sample_rate = args.rate;
    output.channels.assign(2, std::vector<float>(frames, 0.0f));
    EventList none;
    for (std::size_t at = 0; at < frames; at += args.block) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(args.block, frames - at));
        if (audio.input_count() > 0) {
            const uint32_t channels = audio.input_channels(0);
            for (uint32_t c = 0; c < channels; ++c) {
                float* to = audio.input(0, c);
                for (uint32_t k = 0; k < n; ++k)
                    to[k] = channels == 1 ? 0.5f * (input.channels[0][at + k] + input.channels[1][at + k])
                                          : (c < 2 ? input.channels[c][at + k] : 0.0f);
            }
        }
        const int32_t status = instance->process(audio, n, at == 0 ? &first_events : &none);
        if (status == CLAP_PROCESS_ERROR) return error("process failed at frame " + std::to_string(at));
        const uint32_t out_channels = audio.output_channels(0);
        for (uint32_t c = 0; c < 2; ++c) {
            const float* from = audio.output(0, std::min(c, out_channels - 1));
            std::copy(from, from + n, output.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
        }
        instance->pump_all();
    }

    for (const auto& [name, text] : args.params) {
        const auto info = instance->find_param(name);
        const auto value = instance->param_value(info->id);
        const auto shown = value ? instance->value_to_text(info->id, *value) : std::nullopt;
        std::printf("%s = %s\n", name.c_str(), shown ? shown->c_str() : text.c_str());
    }
    instance.reset();

    if (const std::string failed = write_wav_float(args.out, output); !failed.empty()) return error(failed);
    double peak = 0.0;
    double sum = 0.0;
    for (const auto& channel : output.channels)
        for (float s : channel) {
            peak = std::max(peak, static_cast<double>(std::fabs(s)));
            sum += static_cast<double>(s) * s;
        }
    const double count = static_cast<double>(frames) * 2.0;
    const double rms = count > 0 ? std::sqrt(sum / count) : 0.0;
    std::printf("wrote %s: %zu frames at %.0f Hz through %s\n", args.out.c_str(), frames, args.rate, id.c_str());
    std::printf("peak %s\nrms %s\n", dbfs(peak).c_str(), dbfs(rms).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("");
    const std::string command = argv[1];
    if (command == "list") {
        if (argc != 3) return usage("list needs exactly one module");
        return list(argv[2]);
    }
    if (command == "render") {
        RenderArgs args;
        if (const int rc = parse_render(argc, argv, args); rc != 0) return rc;
        return render(args);
    }
    return usage("unknown command " + command);
}
