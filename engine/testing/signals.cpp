/*
 * Generates test signals as float samples and converts them to and from a one-line text form.
 * `parse_signal` splits the text on '+' and `parse_part` turns each term into a `SignalPart`;
 * `signal_text` writes a spec back in the same form. `SignalSource` turns a spec into samples:
 * each frame's value depends only on the absolute frame index and, for noise, on a per-part
 * generator state. Because of this, the output is the same however the frames are split into
 * blocks. `render_signal` and the single-kind helpers wrap a source over one whole buffer.
 */
#include "engine/testing/signals.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <sstream>
#include <utility>

namespace korvane::testing {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::uint64_t splitmix64(std::uint64_t& state) {
    // Adds a fixed increment to the state on each call and then mixes the result with xor-shifts
    // and multiplies, so one seed gives a repeatable sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [-1, 1).
double uniform(std::uint64_t& state) { return static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-52 - 1.0; }

// Phase in radians of a sine at `hz` after n frames, reduced exactly in double.
double sine_phase(double hz, double rate, std::size_t n) {
    // For example, with hz 1000, rate 48000 and n 60: 60000 mod 48000 = 12000, giving 2π·0.25 =
    // π/2.
    return kTwoPi * std::fmod(hz * static_cast<double>(n), rate) / rate;
}

// Exponential sweep: the phase's derivative is f0·exp(ratio·t/length), which is f0 at t 0 and f1
// at t = length. For 100 to 10000 Hz over 2 s, the frequency at 1 s is 1000 Hz.
double sweep_phase(double f0, double f1, double rate, std::size_t total, std::size_t n) {
    const double t = static_cast<double>(n) / rate;
    const double length = static_cast<double>(total) / rate;
    const double ratio = std::log(f1 / f0);
    // Equal ends, or no length to sweep over, degrade to a plain sine at f0.
    if (total == 0 || std::abs(ratio) < 1e-12) return kTwoPi * f0 * t;
    // Past the sweep's length, the phase continues from its end value at f1, so the waveform has
    // no jump.
    if (t > length) {
        const double end = kTwoPi * f0 * length / ratio * (std::exp(ratio) - 1.0);
        return end + kTwoPi * f1 * (t - length);
    }
    return kTwoPi * f0 * length / ratio * (std::exp(ratio * t / length) - 1.0);
}

std::string number_text(double v) {
    std::ostringstream s;
    // Default stream precision is six significant digits, so 12345.678 prints as "12345.7" and
    // text written here can differ from the stored value.
    s << v;
    return s.str();
}

Result<double> read_number(std::string_view term, std::string_view what, std::string_view text) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    // from_chars accepts no leading spaces or '+', so text such as "440 " stops early and fails
    // the ptr check below.
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // "nan" and "inf" parse but fail isfinite; "1e400" fails with an out-of-range error code.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v))
        return Error{"bad signal '" + std::string(term) + "': " + std::string(what) + " '" + std::string(text) +
                     "' is not a number"};
    return v;
}

Result<double> read_hz(std::string_view term, std::string_view what, std::string_view text) {
    auto v = read_number(term, what, text);
    // Only a successful parse is range-checked; a parse error passes through unchanged.
    if (v && v.value() <= 0.0)
        return Error{"bad signal '" + std::string(term) + "': " + std::string(what) + " must be above 0 Hz"};
    return v;
}

Result<double> read_dbfs(std::string_view term, std::string_view text) {
    auto v = read_number(term, "level", text);
    // There is no lower bound on the level; any finite negative value is accepted.
    if (v && v.value() > kMaxSignalDbfs)
        return Error{"bad signal '" + std::string(term) + "': level must be at most " + number_text(kMaxSignalDbfs) +
                     " dBFS"};
    return v;
}

// Always returns at least one piece. "" gives {""}, and "a+" or "a++b" give empty pieces, which
// lets parse_signal report empty terms.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

Result<SignalPart> parse_part(std::string_view term) {
    const auto fields = split(term, ':');
    const std::string_view name = fields[0];
    const std::size_t args = fields.size() - 1;
    // Returns an empty string when the term has `want` fields after its name, or else the error
    // line showing the expected form.
    auto arity = [&](std::size_t want, std::string_view form) -> std::string {
        if (args == want) return {};
        return "bad signal '" + std::string(term) + "': write it as " + std::string(form);
    };
    // Kind names are matched case-sensitively, and arity is checked before any number is read.
    if (name == "silence" || name == "impulse") {
        if (auto e = arity(0, name); !e.empty()) return Error{e};
        return name == "silence" ? silence_part() : impulse_part();
    }
    if (name == "sine") {
        if (auto e = arity(2, "sine:HZ:DBFS"); !e.empty()) return Error{e};
        auto hz = read_hz(term, "frequency", fields[1]);
        if (!hz) return Error{hz.error()};
        auto db = read_dbfs(term, fields[2]);
        if (!db) return Error{db.error()};
        return sine_part(hz.value(), db.value());
    }
    if (name == "sweep") {
        if (auto e = arity(3, "sweep:F0:F1:DBFS"); !e.empty()) return Error{e};
        auto f0 = read_hz(term, "start frequency", fields[1]);
        if (!f0) return Error{f0.error()};
        auto f1 = read_hz(term, "end frequency", fields[2]);
        if (!f1) return Error{f1.error()};
        auto db = read_dbfs(term, fields[3]);
        if (!db) return Error{db.error()};
        return sweep_part(f0.value(), f1.value(), db.value());
    }
    if (name == "noise") {
        if (auto e = arity(1, "noise:DBFS"); !e.empty()) return Error{e};
        auto db = read_dbfs(term, fields[1]);
        if (!db) return Error{db.error()};
        return noise_part(db.value());
    }
    return Error{"bad signal '" + std::string(term) +
                 "': the kinds are sine:HZ:DBFS, sweep:F0:F1:DBFS, impulse, noise:DBFS and silence"};
}

}  // namespace

SignalPart sine_part(double hz, double dbfs) { return {SignalKind::sine, hz, hz, dbfs}; }
SignalPart sweep_part(double f0_hz, double f1_hz, double dbfs) { return {SignalKind::sweep, f0_hz, f1_hz, dbfs}; }
SignalPart impulse_part() { return {SignalKind::impulse, 0.0, 0.0, 0.0}; }
SignalPart noise_part(double dbfs) { return {SignalKind::noise, 0.0, 0.0, dbfs}; }
// The default-constructed part is silence with all numbers 0.
SignalPart silence_part() { return {}; }

// For example, -6 dBFS gives 10^-0.3 ≈ 0.501187, and 0 dBFS gives 1.
double dbfs_to_amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

SignalSource::SignalSource(SignalSpec spec, double sample_rate, std::size_t total_frames, std::uint64_t seed)
    : sample_rate_(sample_rate), total_frames_(total_frames) {
    std::uint64_t mix = seed;
    for (const SignalPart& p : spec.parts) {
        PartState s;
        s.part = p;
        // An impulse part's dbfs is ignored and its peak is always 1.
        s.amplitude = p.kind == SignalKind::impulse ? 1.0 : dbfs_to_amplitude(p.dbfs);
        // Two noise parts of one sum are not the same noise.
        s.noise_state = splitmix64(mix);
        parts_.push_back(s);
    }
}

// `n` is the absolute frame, so sine and sweep phases are recomputed each time rather than
// accumulated. Only noise advances state, one draw per call.
double SignalSource::sample(PartState& s, std::size_t n) const {
    switch (s.part.kind) {
        case SignalKind::silence:
            return 0.0;
        case SignalKind::sine:
            return s.amplitude * std::sin(sine_phase(s.part.f0_hz, sample_rate_, n));
        case SignalKind::sweep:
            return s.amplitude * std::sin(sweep_phase(s.part.f0_hz, s.part.f1_hz, sample_rate_, total_frames_, n));
        case SignalKind::impulse:
            return n == 0 ? s.amplitude : 0.0;
        case SignalKind::noise:
            return s.amplitude * uniform(s.noise_state);
    }
    return 0.0;
}

void SignalSource::fill(std::span<float> out) {
    for (float& x : out) {
        double sum = 0.0;
        // Parts are summed in double and in order, then rounded once to float.
        for (PartState& s : parts_) sum += sample(s, position_);
        x = static_cast<float>(sum);
        ++position_;
    }
}

std::vector<float> render_signal(const SignalSpec& spec, double sample_rate, std::size_t frames, std::uint64_t seed) {
    // The sweep's length is set to `frames`, so the sweep spans the whole buffer.
    std::vector<float> out(frames);
    SignalSource source(spec, sample_rate, frames, seed);
    source.fill(out);
    return out;
}

std::vector<float> sine(double hz, double dbfs, double sample_rate, std::size_t frames) {
    return render_signal({{sine_part(hz, dbfs)}}, sample_rate, frames);
}

std::vector<float> log_sweep(double f0_hz, double f1_hz, double dbfs, double sample_rate, std::size_t frames) {
    return render_signal({{sweep_part(f0_hz, f1_hz, dbfs)}}, sample_rate, frames);
}

std::vector<float> impulse(std::size_t frames, std::size_t at, double dbfs) {
    std::vector<float> out(frames, 0.0f);
    // Unlike impulse_part, this impulse takes its level from dbfs; an `at` past the end leaves the
    // buffer all zeros.
    if (at < frames) out[at] = static_cast<float>(dbfs_to_amplitude(dbfs));
    return out;
}

std::vector<float> white_noise(double dbfs, std::size_t frames, std::uint64_t seed) {
    // The rate is fixed because noise samples do not depend on it.
    return render_signal({{noise_part(dbfs)}}, 48000.0, frames, seed);
}

std::vector<float> silence(std::size_t frames) { return std::vector<float>(frames, 0.0f); }

Result<SignalSpec> parse_signal(std::string_view text) {
    if (text.empty())
        return Error{"bad signal '': give one of sine:HZ:DBFS, sweep:F0:F1:DBFS, impulse, noise:DBFS, silence"};
    SignalSpec spec;
    for (std::string_view term : split(text, '+')) {
        // Catches a leading, trailing or doubled '+'; no terms are kept from a text that fails.
        if (term.empty()) return Error{"bad signal '" + std::string(text) + "': an empty term around '+'"};
        auto part = parse_part(term);
        if (!part) return Error{part.error()};
        spec.parts.push_back(part.value());
    }
    return spec;
}

std::string signal_text(const SignalSpec& spec) {
    // An empty spec writes "silence", which parses back as one silence part rather than as no
    // parts.
    if (spec.parts.empty()) return "silence";
    std::string out;
    for (const SignalPart& p : spec.parts) {
        if (!out.empty()) out += '+';
        switch (p.kind) {
            case SignalKind::silence:
                out += "silence";
                break;
            case SignalKind::impulse:
                out += "impulse";
                break;
            case SignalKind::sine:
                out += "sine:" + number_text(p.f0_hz) + ":" + number_text(p.dbfs);
                break;
            case SignalKind::sweep:
                out += "sweep:" + number_text(p.f0_hz) + ":" + number_text(p.f1_hz) + ":" + number_text(p.dbfs);
                break;
            case SignalKind::noise:
                out += "noise:" + number_text(p.dbfs);
                break;
        }
    }
    return out;
}

std::string signal_rate_error(const SignalSpec& spec, double sample_rate) {
    const double nyquist = sample_rate / 2.0;
    for (const SignalPart& p : spec.parts) {
        if (p.kind != SignalKind::sine && p.kind != SignalKind::sweep) continue;
        // A sine stores its frequency in both fields, so it is checked twice. A frequency equal to
        // half the rate fails.
        for (double f : {p.f0_hz, p.f1_hz})
            if (f >= nyquist)
                return "signal frequency " + number_text(f) + " Hz is not below half the sample rate (" +
                       number_text(nyquist) + " Hz)";
    }
    return {};
}

}  // namespace korvane::testing
