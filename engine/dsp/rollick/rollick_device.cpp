/*
 * Implements the rollick sampler device. set_text parses the kit text into pad parameters for
 * every note, a table of mic gains and per-parameter bus offsets from the kit's mix. It then
 * builds a kit load request, which request_kit hands to a background loader through the shared
 * handoff. The kit parameters the bus uses are the device options plus those kit offsets, clamped
 * to each row's range. prepare requests the kit again when the sample rate changes. In offline
 * mode pick_up_kit blocks until the wanted kit is ready, so it is in place before rendering
 * continues.
 */
#include "engine/dsp/rollick/rollick_device.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/device/device_options.h"
#include "engine/device/row_options.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/kit_release.h"
#include "engine/dsp/rollick/kit_resolve.h"
#include "engine/dsp/rollick/kit_state.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/pad_setup.h"
#include "engine/filters/decibels.h"

namespace korvane::rollick {
namespace {

// Built once on first use and shared by every sampler instance.
const RowOptions& rollick_row() {
    static const RowOptions row{"rollick"};
    return row;
}

// NaN marks a bus parameter that the kit's mix does not set; kit_param then ignores it.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
// Upper bound on a mic's level before conversion: 48 dB is a gain of about 251.
constexpr double kMaxMicLevelDb = 48.0;
constexpr float kSqrt2 = 1.41421356f;
constexpr double kQuarterPi = 0.78539816339744831;

// The folder's last named component ("a/b/" gives "b").
std::string last_component(const std::string& folder) {
    std::string last;
    for (const auto& part : std::filesystem::path(folder)) {
        const std::string name = part.string();
        if (!name.empty() && name != "." && name != "/") last = name;
    }
    return last;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_key(a) == path_key(b);
}

}  // namespace

// Constant-power pan scaled so the centre keeps unity. At pan 0 the angle is pi/4, and cos and sin
// are both 0.707, times sqrt 2 gives 1. At pan -1 the result is left 1.414 and right 0. Any mute
// above 0.5 gives zero gain on both sides.
MicGain mic_gain(std::uint64_t id, double level_db, double pan, double mute) {
    const double g = mute > 0.5 ? 0.0 : std::pow(10.0, std::min(level_db, kMaxMicLevelDb) / 20.0);
    const double a = (pan + 1.0) * kQuarterPi;
    return {id, static_cast<float>(std::cos(a) * g * kSqrt2), static_cast<float>(std::sin(a) * g * kSqrt2)};
}

RollickSampler::RollickSampler()
    : handoff_(std::make_shared<KitHandoff>()),
      strips_(kNotes),
      pad_left_(kRollickChunk, 0.0f),
      pad_right_(kRollickChunk, 0.0f),
      meters_(DeviceMeters::make(4, 0)) {
    register_kit_handoff(handoff_);
    const PadParams defaults = pad_params_from_settings(default_pad_settings());
    pads_.fill(defaults);
    // 0xFFFF stands for no previous round-robin hit on that pad.
    for (auto& last : rr_last_) last.fill(0xFFFF);
    for (auto& pair : kit_mic_gains_) pair = {1.0f, 1.0f};
    // No kit mix offsets apply until set_text reads a kit.
    mix_values_.fill(kNoValue);
    meters_->set_sample_rate(rate_);
    meters_->set_points_per_second(0.0f);
    derive_rate_constants();
    apply_options(default_options("rollick"));
}

RollickSampler::~RollickSampler() = default;

std::unique_ptr<Device> create_rollick_device() { return std::make_unique<RollickSampler>(); }

// Adds the kit mix's offset from the row default. For example, a stored -6 with a kit value of -3
// and a default of 0 gives -9, which is then clamped to the row range. A raw kit mix (mix_raw_)
// skips the offset entirely.
float RollickSampler::kit_param(std::size_t index) const {
    const catalogue::ParamRow& row = rollick_row().params()[index];
    float value = stored_[index];
    if (!mix_raw_ && !std::isnan(mix_values_[index]))
        value = value + mix_values_[index] - static_cast<float>(row.default_value);
    return std::clamp(value, static_cast<float>(row.min), static_cast<float>(row.max));
}

// A missing or NaN option falls back to the row default, so every slot is written.
void RollickSampler::apply_options(const Options& options) {
    const auto rows = rollick_row().params();
    for (std::size_t i = 0; i < kKitParamCount && i < rows.size(); ++i) {
        const auto it = options.find(rows[i].name);
        const bool given = it != options.end() && !std::isnan(it->second);
        stored_[i] = static_cast<float>(given ? it->second : rows[i].default_value);
    }
    apply_kit_options();
}

void RollickSampler::apply_kit_options() {
    for (std::size_t i = 0; i < kKitParamCount; ++i) kit_[i] = kit_param(i);
    // Before the device has started, the output gain is set directly; after that only configure
    // receives the new level.
    if (!started_) bus_.set_output_gain(dsp::db_to_gain(kit_[kKitLevelDb]));
    bus_.configure(kit_);
}

void RollickSampler::prepare(float sample_rate, std::size_t max_block) {
    const float old = rate_;
    rate_ = sample_rate;
    derive_rate_constants();
    max_block_ = max_block;
    bus_.prepare(sample_rate);
    for (PadStrip& strip : strips_) strip.prepare(sample_rate);
    meters_->set_sample_rate(sample_rate);
    meters_->set_points_per_second(0.0f);
    // A kit request carries the sample rate, so a rate change of more than 0.5 Hz asks for the kit
    // again at the new rate.
    if (std::fabs(sample_rate - old) > 0.5f && request_) request_kit();
    handoff_->collect();
}

void RollickSampler::reset() {
    for (PadStrip& strip : strips_) strip.reset();
    voices_.fill(SamplerVoice{});
    drop_previous_kit();
    // The bus as a new sampler's is: configured at the catalogue defaults
    // and cleared there, its glue, room and EQ gliding to the kit's values.
    KitValues defaults{};
    const auto rows = rollick_row().params();
    for (std::size_t i = 0; i < kKitParamCount && i < rows.size(); ++i)
        defaults[i] = static_cast<float>(rows[i].default_value);
    bus_.configure(defaults);
    bus_.reset(dsp::db_to_gain(kit_[kKitLevelDb]));
    bus_.configure(kit_);
    // Round robins, humanize and the hit count from the start, as a new sampler has them.
    rr_counters_ = {};
    for (auto& last : rr_last_) last.fill(0xFFFF);
    serial_ = 0;
    hit_counter_ = 0;
    random_ = HitRandom{};
    pad_levels_.fill(0.0f);
    pad_reductions_.fill(0.0f);
}

void RollickSampler::set_offline(bool offline) {
    offline_ = offline;
    if (offline_) pick_up_kit(kOfflineWaitSeconds);
}

// With no request, wanting key 0 and storing null clears the current kit. Each store's returned
// previous kit is held in a local until the function returns.
void RollickSampler::request_kit() {
    if (!request_) {
        handoff_->want(0);
        auto released = handoff_->store(nullptr);
        return;
    }
    request_->sample_rate = rate_;
    const std::uint64_t key = kit_request_key(*request_);
    handoff_->want(key);
    const KitLoadStatus status = start_kit_loader(*request_, handoff_);
    if (status.state == KitLoadStatus::State::ready) {
        auto released = handoff_->store(status.kit);
    } else if (status.state != KitLoadStatus::State::loading) {
        auto released = handoff_->store(nullptr);
    }
    // Offline rendering waits here so the kit is in place before audio is produced.
    if (offline_) pick_up_kit(kOfflineWaitSeconds);
    handoff_->collect();
}

// Key 0 means no kit is wanted. The result is stored only if the same key is still wanted after
// the wait, so a newer request is not overwritten by an older load.
void RollickSampler::pick_up_kit(std::uint64_t seconds) {
    const std::uint64_t key = handoff_->wanted_key();
    if (key == 0) return;
    const KitLoadStatus status = wait_for_kit(key, seconds, 0);
    if (status.state == KitLoadStatus::State::ready && handoff_->wanted_key() == key)
        auto released = handoff_->store(status.kit);
}

// Mics without an entry in the table get unity on both sides; when several entries share an id,
// the last match wins.
void RollickSampler::update_mic_gains() {
    if (active_ == nullptr) return;
    const std::size_t mics = std::min(active_->mic_ids.size(), kMaxKitMics);
    for (std::size_t m = 0; m < mics; ++m) {
        std::array<float, 2> gains{1.0f, 1.0f};
        for (std::size_t e = 0; e < mic_count_; ++e)
            if (mic_table_[e].id == active_->mic_ids[m]) gains = {mic_table_[e].left, mic_table_[e].right};
        kit_mic_gains_[m] = gains;
    }
}

void RollickSampler::set_text(std::optional<std::string_view> text) {
    std::optional<std::string> incoming;
    if (text) incoming = std::string(*text);
    if (incoming == text_) {
        // A kit that was missing may have been installed since, or its install stopped for now.
        const bool retry = !request_ && incoming &&
                           (library_generation() != text_generation_ || pack_requests_let_go() != text_let_go_);
        if (!retry) return;
    }
    text_ = std::move(incoming);
    text_generation_ = library_generation();
    text_let_go_ = pack_requests_let_go();

    const KitState state = read_kit_state(text_ ? std::optional<std::string_view>(*text_) : std::nullopt);
    PadSetup setup;
    setup.raw = state.raw;
    if (const std::optional<std::filesystem::path> folder = resolve_kit_folder(state)) {
        const auto manifest = cached_kit_manifest(*folder);
        if (manifest.ok() && manifest.value()) setup = setup_kit_pads(state, *manifest.value());
    }
    raw_ = state.raw;

    // Notes the kit does not define start from the defaults, and the state's own settings are
    // applied on top of either base.
    const PadSettings defaults = default_pad_settings();
    any_solo_ = false;
    for (std::size_t n = 0; n < kNotes; ++n) {
        const auto note = static_cast<std::uint8_t>(n);
        const auto kit_pad = setup.pads.find(note);
        const PadSettings settings =
            pad_settings_from_state(state, note, kit_pad != setup.pads.end() ? kit_pad->second : defaults);
        pads_[n] = pad_params_from_settings(settings);
        strips_[n].configure(pads_[n]);
        any_solo_ = any_solo_ || pads_[n].solo;
    }

    // The kit's own mics come first, then mics named only in the state. Slots stop at kMaxKitMics,
    // so any later names get no entry.
    std::vector<std::string> mic_names;
    for (const auto& [name, settings] : setup.mics) mic_names.push_back(name);
    for (const auto& [name, settings] : state.mics)
        if (!setup.mics.contains(name)) mic_names.push_back(name);
    mic_count_ = 0;
    for (const std::string& name : mic_names) {
        if (mic_count_ == kMaxKitMics) break;
        const auto kit_mic = setup.mics.find(name);
        // A mic named only in the state starts at 0 dB, centred and unmuted.
        const MicSettings base = kit_mic != setup.mics.end() ? kit_mic->second : MicSettings{0.0, 0.0, 0.0};
        const MicSettings s = mic_settings_from_state(state, name, base);
        mic_table_[mic_count_++] = mic_gain(hash_name_nocase(name), s.level_db, s.pan, s.mute);
    }
    update_mic_gains();

    const auto rows = rollick_row().params();
    for (std::size_t i = 0; i < kKitParamCount && i < rows.size(); ++i) {
        const auto it = setup.bus.find(std::string(rows[i].name));
        // Bus rows the kit mix leaves out are marked NaN so kit_param uses the stored option
        // unchanged.
        mix_values_[i] = it != setup.bus.end() ? static_cast<float>(it->second) : kNoValue;
    }
    mix_raw_ = setup.raw;
    apply_kit_options();

    kit_message_.clear();
    std::optional<KitLoadRequest> request = prepare_kit(state, rate_);
    if (!request) {
        // With neither an id nor a folder there is nothing to ask the pack server for.
        std::string wanted = state.kit_id.value_or("");
        if (wanted.empty() && state.kit) wanted = last_component(*state.kit);
        if (!wanted.empty()) {
            if (const Status asked = ensure_kit_installed(wanted); !asked.ok()) kit_message_ = asked.error();
        }
        if (request_) {
            request_.reset();
            request_kit();
        }
        return;
    }
    // When the folder, assignments and excluded mics match and a key is already wanted, no new
    // load starts. The sample rate is left out of this check because prepare handles rate changes.
    if (request_ && same_components(request_->folder, request->folder) &&
        assigns_equal(request_->assigns, request->assigns) && request_->excluded_mics == request->excluded_mics &&
        handoff_->wanted_key() != 0)
        return;
    request_ = std::move(request);
    request_kit();
}

}  // namespace korvane::rollick
