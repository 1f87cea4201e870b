/*
 * A DeviceRig wraps one device and drives it the way the framework would. It keeps the options it
 * last gave the device, and records per-call allocation, free and lock counts, float flags and a
 * latency per block. Every audio-thread call goes through counted, which sets the float mode,
 * optionally flushes denormals and adds the counter's tallies to that call's record in
 * AudioThreadCounts. run and run_events cut a signal into blocks drawn from BlockSizes, turn timed
 * notes into block-relative events, and advance the transport position only while playing.
 * Construction activates the device, prepare re-activates it, and clear_records zeroes the records
 * without touching the device.
 */
#include "engine/testing/device_rig.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/flush_denormals.h"

namespace korvane::testing {
namespace {

// Bounds the reserved event buffers; gather_notes drops events past this many in one block.
constexpr std::size_t kEventCapacity = 4096;

void add(RealtimeCounts& into, const RealtimeCounts& c) {
    into.allocations += c.allocations;
    into.frees += c.frees;
    into.locks += c.locks;
}

bool quiet(const RealtimeCounts& c) { return c.allocations == 0 && c.frees == 0 && c.locks == 0; }

}  // namespace

BlockSizes BlockSizes::fixed(std::size_t frames) { return cycle({frames}); }

BlockSizes BlockSizes::cycle(std::vector<std::size_t> sizes) {
    BlockSizes b;
    b.sizes_ = std::move(sizes);
    // An empty list falls back to 256, so next never indexes an empty vector.
    if (b.sizes_.empty()) b.sizes_.push_back(256);
    return b;
}

BlockSizes BlockSizes::random(std::size_t smallest, std::size_t largest, std::uint64_t seed) {
    BlockSizes b;
    // The range is forced valid: random(0, 0) yields only 1, and a largest below smallest
    // collapses to smallest.
    b.smallest_ = std::max<std::size_t>(1, smallest);
    b.largest_ = std::max(b.smallest_, largest);
    b.random_.seed(seed);
    b.is_random_ = true;
    return b;
}

std::size_t BlockSizes::next() {
    // The range is inclusive: smallest 1 and largest 64 give 1 + x % 64, that is 1 to 64.
    if (is_random_) return smallest_ + static_cast<std::size_t>(random_() % (largest_ - smallest_ + 1));
    const std::size_t n = sizes_[index_];
    index_ = (index_ + 1) % sizes_.size();
    // A zero in the list becomes 1, so run always advances.
    return std::max<std::size_t>(n, 1);
}

RealtimeCounts AudioThreadCounts::total() const {
    RealtimeCounts t;
    for (const RealtimeCounts* c :
         {&process, &set_param, &apply_options, &process_events, &handle_message, &reset, &latency})
        add(t, *c);
    return t;
}

bool AudioThreadCounts::clean() const { return quiet(total()); }

// Lists only the calls that saw activity, joined by "; ", e.g. "process: 2 allocations; reset: 1
// locks".
std::string AudioThreadCounts::describe() const {
    std::string out;
    const std::pair<const char*, const RealtimeCounts*> calls[] = {{"process", &process},
                                                                   {"set_param", &set_param},
                                                                   {"apply_options", &apply_options},
                                                                   {"process_events", &process_events},
                                                                   {"handle_message", &handle_message},
                                                                   {"reset", &reset},
                                                                   {"latency", &latency}};
    for (const auto& [name, c] : calls) {
        if (quiet(*c)) continue;
        if (!out.empty()) out += "; ";
        out += std::string(name) + ":";
        if (c->allocations) out += " " + std::to_string(c->allocations) + " allocations";
        if (c->frees) out += " " + std::to_string(c->frees) + " frees";
        if (c->locks) out += " " + std::to_string(c->locks) + " locks";
    }
    return out;
}

template <class Call>
auto DeviceRig::counted(RealtimeCounts& into, Call&& call) {
    // The flags are read inside the flush scope, which puts back the flags
    // it found when it ends.
    FloatFlagScope mode(false);
    std::optional<ScopedFlushDenormals> flush;
    if (settings_.flush_denormals) flush.emplace();
    RealtimeCounter counter;
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        last_call_flags_ = mode.raised();
        add(into, counter.counts());
    } else {
        auto result = call();
        last_call_flags_ = mode.raised();
        add(into, counter.counts());
        return result;
    }
}

// Options start from the row defaults, and settings_.values override them by name. Buffers are
// sized up front: 65536 latency entries, one per block, fit before the vector grows.
DeviceRig::DeviceRig(std::unique_ptr<Device> device, const catalogue::BuiltinRow* row, RigSettings settings)
    : device_(std::move(device)), row_(row), settings_(std::move(settings)) {
    if (row_ != nullptr)
        for (const catalogue::ParamRow& p : row_->params)
            options_.insert_or_assign(std::string(p.name), p.default_value);
    for (const auto& [name, value] : settings_.values) options_.insert_or_assign(name, value);
    block_events_.reserve(kEventCapacity);
    event_output_.resize(kEventCapacity);
    latencies_.reserve(1 << 16);
    activate();
}

// The row pointer is passed on as found; the rig's code checks it for null before each use.
std::optional<DeviceRig> DeviceRig::for_key(std::string_view key, RigSettings settings) {
    auto device = create_device(key);
    if (!device) return std::nullopt;
    return DeviceRig(std::move(device), catalogue::find_row(key), std::move(settings));
}

// Activation runs outside counted, so setup costs are never recorded. Offline mode is only ever
// switched on here.
void DeviceRig::activate() {
    device_->prepare(settings_.sample_rate, settings_.max_block);
    meters_ = device_->meters();
    if (settings_.text)
        device_->set_text(std::string_view(*settings_.text));
    else
        device_->set_text(std::nullopt);
    device_->apply_options(options_);
    if (settings_.offline) device_->set_offline(true);
}

// Re-activation applies the stored merged options_, so options applied earlier survive a prepare.
void DeviceRig::prepare(float sample_rate, std::size_t max_block) {
    settings_.sample_rate = sample_rate;
    settings_.max_block = max_block;
    activate();
}

bool DeviceRig::set_param(std::size_t index, double value) {
    return counted(counts_.set_param, [&] { return device_->set_param(index, value); });
}

// The address test skips merging options_ into itself when change_param passes it. Merging inserts
// or overwrites by name; the device receives only the given options.
void DeviceRig::apply_options(const Options& options) {
    if (&options != &options_)
        for (const auto& [name, value] : options) options_.insert_or_assign(name, value);
    counted(counts_.apply_options, [&] { device_->apply_options(options); });
}

// The stored value is updated only for a name already held. If set_param returns false, the whole
// merged map is sent again.
void DeviceRig::change_param(std::size_t index, double value) {
    if (row_ != nullptr && index < row_->params.size()) {
        auto it = options_.find(row_->params[index].name);
        if (it != options_.end()) it->second = value;
    }
    if (!set_param(index, value)) apply_options(options_);
}

// Returns false when there is no row or no parameter of that name.
bool DeviceRig::change_param(std::string_view name, double value) {
    if (row_ == nullptr) return false;
    for (std::size_t i = 0; i < row_->params.size(); ++i)
        if (row_->params[i].name == name) {
            change_param(i, value);
            return true;
        }
    return false;
}

void DeviceRig::reset() {
    counted(counts_.reset, [&] { device_->reset(); });
}

bool DeviceRig::handle_message(DeviceMessage& message) {
    return counted(counts_.handle_message, [&] { return device_->handle_message(message); });
}

std::uint32_t DeviceRig::latency() {
    return counted(counts_.latency, [&] { return device_->latency(); });
}

// Not counted.
void DeviceRig::set_text(std::optional<std::string_view> text) { device_->set_text(text); }

// Note effects go through process_events only; process is not called and the audio spans are left
// as they were.
void DeviceRig::process_block(std::span<float> left, std::span<float> right, std::span<const NoteEvent> events,
                              std::span<const float> sidechain_left, std::span<const float> sidechain_right) {
    ProcessContext context = transport_context();
    context.events = events;
    context.sidechain_left = sidechain_left;
    context.sidechain_right = sidechain_right;
    if (settings_.note_effect) {
        NoteEventList output(event_output_);
        note_effect_block(left.size(), events, output);
        last_block_sent_ = output.size();
    } else {
        counted(counts_.process, [&] { device_->process(left, right, context); });
    }
    // Copied before latency(), which is itself counted and would overwrite last_call_flags_.
    last_block_flags_ = last_call_flags_;
    latencies_.push_back(latency());
    if (settings_.transport.playing) settings_.transport.position += left.size();
}

ProcessContext DeviceRig::transport_context() const {
    ProcessContext context;
    context.tempo = settings_.transport.tempo;
    context.numerator = settings_.transport.numerator;
    context.denominator = settings_.transport.denominator;
    context.sample_position = settings_.transport.position;
    context.sample_rate = settings_.sample_rate;
    context.playing = settings_.transport.playing;
    return context;
}

// next persists across blocks, so notes must be in frame order; the loop stops at the first note
// at or beyond the block's end. With pos 256 and n 128, a note at 300 gets frame 44, and one at
// 200 reached only now gets frame 0. Notes past capacity are dropped but still consumed.
void DeviceRig::gather_notes(std::span<const TimedNote> notes, std::size_t& next, std::size_t pos, std::size_t n) {
    block_events_.clear();
    for (; next < notes.size() && notes[next].frame < pos + n; ++next) {
        NoteEvent e = notes[next].event;
        e.frame = static_cast<std::uint32_t>(notes[next].frame > pos ? notes[next].frame - pos : 0);
        if (block_events_.size() < kEventCapacity) block_events_.push_back(e);
    }
}

// The output starts as a copy of the input and is processed in place. A sidechain must be at least
// as long as the input, since it is sliced at the same positions.
StereoBuffer DeviceRig::run(const StereoBuffer& input, BlockSizes blocks, std::span<const TimedNote> notes,
                            const StereoBuffer* sidechain) {
    StereoBuffer out = input;
    const std::size_t frames = input.frames();
    std::size_t pos = 0, next_note = 0;
    while (pos < frames) {
        const std::size_t n = std::min({blocks.next(), frames - pos, settings_.max_block});
        gather_notes(notes, next_note, pos, n);
        std::span<const float> sl, sr;
        if (sidechain != nullptr) {
            sl = std::span<const float>(sidechain->left).subspan(pos, n);
            sr = std::span<const float>(sidechain->right).subspan(pos, n);
        }
        process_block(std::span<float>(out.left).subspan(pos, n), std::span<float>(out.right).subspan(pos, n),
                      block_events_, sl, sr);
        pos += n;
    }
    return out;
}

StereoBuffer DeviceRig::run_silence(std::size_t frames, BlockSizes blocks, std::span<const TimedNote> notes) {
    return run(StereoBuffer(frames), std::move(blocks), notes);
}

// A returned event counts as malformed if its frame lies outside the block, its size is outside 1
// to 3, or a data byte that its size includes exceeds 127. Size 2 with data1 130 counts; size 1
// with data1 200 does not.
void DeviceRig::note_effect_block(std::size_t frames, std::span<const NoteEvent> events, NoteEventList& output) {
    const ProcessContext context = transport_context();
    counted(counts_.process_events, [&] { device_->process_events(frames, context, events, false, output); });
    events_sent_ += output.size();
    for (const NoteEvent& e : output.events())
        if (e.frame >= frames || e.size < 1 || e.size > 3 || (e.size > 1 && e.data1 > 127) ||
            (e.size > 2 && e.data2 > 127))
            ++malformed_events_;
}

// Produced events get absolute frames (pos + e.frame). Unlike process_block, this leaves
// last_block_sent_ and last_block_flags_ alone.
std::vector<TimedNote> DeviceRig::run_events(std::size_t frames, BlockSizes blocks, std::span<const TimedNote> notes) {
    std::vector<TimedNote> produced;
    std::size_t pos = 0, next_note = 0;
    while (pos < frames) {
        const std::size_t n = std::min({blocks.next(), frames - pos, settings_.max_block});
        gather_notes(notes, next_note, pos, n);
        NoteEventList output(event_output_);
        note_effect_block(n, block_events_, output);
        for (const NoteEvent& e : output.events()) produced.push_back({pos + e.frame, e});
        latencies_.push_back(latency());
        if (settings_.transport.playing) settings_.transport.position += n;
        pos += n;
    }
    return produced;
}

// The device, the options, the text and the transport position are kept.
void DeviceRig::clear_records() {
    counts_ = {};
    events_sent_ = malformed_events_ = 0;
    latencies_.clear();
}

}  // namespace korvane::testing
