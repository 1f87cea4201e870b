/*
 * Drives one CLAP plug-in through its life phases inside child processes, with the allocator
 * failing from a chosen allocation on, and reports in text what went wrong. Child holds everything
 * for one such run. First, run replays the earlier phases of kOrder with memory available. Then
 * prepare makes what the target phase needs, and only attempt runs inside the failing window.
 * Afterwards, play finishes the remaining setup with memory back, plays audio and destroys the
 * instance. The public functions wrap Child in testing::run_in_child and read its reply: a count
 * travels as "counted ...", and a message starts with a newline.
 */
#include "host/conformance/memory_phases.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#include "engine/testing/fresh_thread.h"
#include "host/clap_host/audio_buffers.h"

namespace korvane::host {
namespace {

// play_blocks hands the plug-in kBlock frames per call, so kBlock must stay within the 1 to 1024
// frame range passed to activate together with kRate.
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;
// Eight blocks of 512 frames, 4096 frames of audio per play.
constexpr int kBlocks = 8;
// 8 MiB reserved for the saved state before the save phase; Bytes::write refuses anything past it
// instead of letting the vector grow.
constexpr std::size_t kStateCapacity = std::size_t{8} << 20;
// Size of each per-parameter text buffer, given to value_to_text as its capacity.
constexpr std::uint32_t kTextCapacity = 256;

// A host that allocates nothing while the plug-in runs: its records are fixed
// and its requests only set flags.
std::atomic<bool> callback_asked{false};

const void* CLAP_ABI quiet_extension(const clap_host*, const char* id) noexcept;
void CLAP_ABI quiet_request(const clap_host*) noexcept {}
// Only raises callback_asked; play answers it with on_main_thread once memory is back, outside any
// failing window.
void CLAP_ABI quiet_callback(const clap_host*) noexcept { callback_asked = true; }
void CLAP_ABI quiet_rescan(const clap_host*, clap_param_rescan_flags) noexcept {}
void CLAP_ABI quiet_clear(const clap_host*, clap_id, clap_param_clear_flags) noexcept {}

// Static records, so get_extension hands them out without building anything; every request in them
// is a no-op.
const clap_host_params kQuietParams{quiet_rescan, quiet_clear, quiet_request};
const clap_host_latency kQuietLatency{quiet_request};

// Only the params and latency host extensions are offered; any other id, and a null id, get null.
const void* CLAP_ABI quiet_extension(const clap_host*, const char* id) noexcept {
    if (id == nullptr) return nullptr;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kQuietParams;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kQuietLatency;
    return nullptr;
}

// Fields in clap_host order: version, host_data, name, vendor, url, version string, then
// get_extension, request_restart, request_process and request_callback.
const clap_host kQuietHost{CLAP_VERSION_INIT, nullptr,       "memory test host", "korvane",     "", "1",
                           quiet_extension,   quiet_request, quiet_request,      quiet_callback};

// An input list that is always empty, and an output list whose push accepts and drops every event;
// neither keeps state.
struct Sink {
    static uint32_t CLAP_ABI size(const clap_input_events*) noexcept { return 0; }
    static const clap_event_header* CLAP_ABI get(const clap_input_events*, uint32_t) noexcept { return nullptr; }
    static bool CLAP_ABI push(const clap_output_events*, const clap_event_header*) noexcept { return true; }
};
const clap_input_events kNoEvents{nullptr, Sink::size, Sink::get};
const clap_output_events kDiscard{nullptr, Sink::push};

// A stream over a buffer reserved beforehand.
struct Bytes {
    // Capacity is reserved by prepare(save); read_at is the read position, which attempt(load)
    // rewinds.
    std::vector<std::uint8_t> data;
    std::size_t read_at = 0;

    // Appends only while the result fits the reserved capacity, so the vector does not reallocate;
    // otherwise it returns -1 and writes nothing. E.g. with 8 MiB reserved and 10 bytes short of
    // it held, a 20-byte write is refused whole.
    static int64_t CLAP_ABI write(const clap_ostream* s, const void* from, uint64_t n) noexcept {
        auto& self = *static_cast<Bytes*>(s->ctx);
        if (self.data.size() + n > self.data.capacity()) return -1;
        const auto* p = static_cast<const std::uint8_t*>(from);
        self.data.insert(self.data.end(), p, p + n);
        return static_cast<int64_t>(n);
    }
    // Copies up to n bytes from read_at. Once everything is read it returns 0, which ends the
    // stream for the plug-in.
    static int64_t CLAP_ABI read(const clap_istream* s, void* to, uint64_t n) noexcept {
        auto& self = *static_cast<Bytes*>(s->ctx);
        const std::size_t left = self.data.size() - self.read_at;
        const std::size_t taken = n < left ? static_cast<std::size_t>(n) : left;
        std::memcpy(to, self.data.data() + self.read_at, taken);
        self.read_at += taken;
        return static_cast<int64_t>(taken);
    }
};

// Casts whatever get_extension returns for id; null when the plug-in does not offer it.
template <class Extension>
const Extension* extension_of(const clap_plugin* plugin, const char* id) {
    return static_cast<const Extension*>(plugin->get_extension(plugin, id));
}

// State for one run in one child process: the initialised entry, the instance, and the extensions,
// ids, buffers and state stream gathered by prepare. The destructor deactivates and destroys an
// instance still alive when a run returned early; play clears plugin_, so a finished run skips
// this.
class Child {
public:
    explicit Child(const ClapSubject& subject) : s_(subject) {}
    ~Child() {
        if (plugin_ == nullptr) return;
        if (active_) plugin_->deactivate(plugin_);
        plugin_->destroy(plugin_);
    }

    // The phase, with allocation k on failing (counting only for k = 0); what went wrong.
    std::string run(ClapPhase phase, std::int64_t k, std::int64_t* counted) {
        // Earlier phases run with memory available. A failure there means the target phase cannot
        // be reached, so the run ends with that message.
        for (ClapPhase before : kOrder) {
            if (before == phase) break;
            if (!prepare(before) || !attempt(before)) return "the phase before, " + phase_name(before) + ", failed";
        }
        if (!prepare(phase)) return "cannot prepare " + phase_name(phase);
        // Only attempt runs between these two calls, so prepare's allocations fall outside the
        // window; allow_allocations returns how many allocations were asked for inside it.
        testing::fail_allocations_from(k);
        const bool done = attempt(phase);
        const std::int64_t asked = testing::allow_allocations();
        if (counted != nullptr) *counted = asked;
        // With k = 0 nothing fails, so a failure is reported as is. process is judged at once. A
        // failed load must leave the values as they were, and any other phase must work when tried
        // again with memory back.
        if (!done) {
            if (k == 0) return phase_name(phase) + " failed with memory to spare";
            if (phase == ClapPhase::process) return "process failed or played a non-finite sample";
            if (phase == ClapPhase::load && !values_unchanged()) return "a failed load changed the values";
            if (!attempt(phase)) return phase_name(phase) + " failed again once memory was back";
        }
        // Whether the phase worked at once or on the retry, the instance must still finish its
        // setup and play.
        return play(phase);
    }

    // Every phase in order, each counted; the counts separated by spaces.
    std::string count_all(std::string& counts) {
        // Each phase is prepared, then counted with k = 0. Counts end with a space, e.g. "0 12 3
        // ".
        for (ClapPhase phase : kOrder) {
            if (!prepare(phase)) return "cannot prepare " + phase_name(phase);
            testing::fail_allocations_from(0);
            const bool done = attempt(phase);
            counts += std::to_string(testing::allow_allocations()) + " ";
            if (!done) return phase_name(phase) + " failed with memory to spare";
        }
        // With load last, play reruns no earlier phase and only plays and destroys the instance.
        return play(kOrder[std::size(kOrder) - 1]);
    }

private:
    // Same order as the ClapPhase enum; run and play rely on it to know which phases come before
    // and after a given one.
    static constexpr ClapPhase kOrder[] = {ClapPhase::entry,    ClapPhase::create,  ClapPhase::text, ClapPhase::gui,
                                           ClapPhase::activate, ClapPhase::process, ClapPhase::save, ClapPhase::load};

    // What a phase needs from the host, made while memory is there.
    bool prepare(ClapPhase phase) {
        switch (phase) {
            case ClapPhase::text: {
                // Everything the text phase needs is read with memory available: ids, defaults and
                // the text of each default, which attempt converts back. scratch_ takes the texts
                // attempt writes.
                params_ = extension_of<clap_plugin_params>(plugin_, CLAP_EXT_PARAMS);
                if (params_ == nullptr) return false;
                const uint32_t n = params_->count(plugin_);
                ids_.clear();
                defaults_.clear();
                // assign leaves n zero-filled arrays of kTextCapacity chars in each of texts_ and
                // scratch_.
                texts_.assign(n, {});
                scratch_.assign(n, {});
                for (uint32_t i = 0; i < n; ++i) {
                    clap_param_info info{};
                    // Any parameter whose info or default text cannot be read makes the text phase
                    // unpreparable.
                    if (!params_->get_info(plugin_, i, &info)) return false;
                    ids_.push_back(info.id);
                    defaults_.push_back(info.default_value);
                    if (!params_->value_to_text(plugin_, info.id, info.default_value, texts_[i].data(), kTextCapacity))
                        return false;
                }
                return true;
            }
            case ClapPhase::gui:
                // A null gui_ is allowed; attempt then passes without calling anything.
                gui_ = extension_of<clap_plugin_gui>(plugin_, CLAP_EXT_GUI);
                return true;
            case ClapPhase::process: {
                // Channel counts per port, inputs then outputs; without the audio-ports extension
                // both lists stay empty.
                std::vector<uint32_t> ins, outs;
                if (const auto* ports = extension_of<clap_plugin_audio_ports>(plugin_, CLAP_EXT_AUDIO_PORTS)) {
                    for (bool input : {true, false}) {
                        for (uint32_t i = 0; i < ports->count(plugin_, input); ++i) {
                            clap_audio_port_info info{};
                            if (!ports->get(plugin_, i, input, &info)) return false;
                            (input ? ins : outs).push_back(info.channel_count);
                        }
                    }
                }
                // The buffers and the thread are made here, before the window; the thread's job is
                // play_blocks, started by attempt.
                buffers_ = std::make_unique<AudioBuffers>(ins, outs, kBlock);
                audio_thread_ = std::make_unique<testing::FreshThread>([this] { return play_blocks(); });
                return true;
            }
            case ClapPhase::save:
                // Reserving kStateCapacity here means the save itself does not grow the buffer. A
                // plug-in without the state extension cannot reach save or load.
                state_ = extension_of<clap_plugin_state>(plugin_, CLAP_EXT_STATE);
                saved_.data.clear();
                saved_.data.reserve(kStateCapacity);
                return state_ != nullptr;
            case ClapPhase::load: {
                // The instance before the load differs from the state loaded: its first
                // parameter is at another value.
                if (state_ == nullptr || params_ == nullptr || ids_.empty()) return false;
                clap_param_info info{};
                if (!params_->get_info(plugin_, 0, &info)) return false;
                // E.g. a parameter from 0 to 1 with default 0.5 is set to 1; with default 1 it is
                // set to 0.
                const double other = info.default_value == info.max_value ? info.min_value : info.max_value;
                set_value(info.id, other);
                // The values after that change, which a load failing under the limit must leave as
                // they are.
                before_load_ = present_values();
                return true;
            }
            default:
                return true;
        }
    }

    // The phase's calls; true when every one worked.
    bool attempt(ClapPhase phase) {
        switch (phase) {
            case ClapPhase::entry:
                // init is called at most once per child; once it has worked, a retry only asks for
                // the factory again.
                if (!initialised_) initialised_ = s_.entry->init(s_.path.c_str());
                if (!initialised_) return false;
                factory_ = static_cast<const clap_plugin_factory*>(s_.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
                return factory_ != nullptr;
            case ClapPhase::create:
                // The instance is created once; a retry calls init again on the same instance.
                if (plugin_ == nullptr) plugin_ = factory_->create_plugin(factory_, &kQuietHost, s_.plugin_id.c_str());
                if (plugin_ == nullptr) return false;
                return plugin_->init(plugin_);
            case ClapPhase::text: {
                bool all = true;
                // Each call comes before "&& all", so it is always evaluated: every parameter is
                // converted both ways even after a failure.
                for (std::size_t i = 0; i < ids_.size(); ++i) {
                    double value = 0.0;
                    all = params_->value_to_text(plugin_, ids_[i], defaults_[i], scratch_[i].data(), kTextCapacity) &&
                          all;
                    all = params_->text_to_value(plugin_, ids_[i], texts_[i].data(), &value) && all;
                }
                return all;
            }
            case ClapPhase::gui:
                // Only an embedded x11 GUI is tried; without a GUI extension or x11 support the
                // phase passes.
                if (gui_ == nullptr || !gui_->is_api_supported(plugin_, "x11", false)) return true;
                if (!gui_->create(plugin_, "x11", false)) return false;
                gui_->destroy(plugin_);
                return true;
            case ClapPhase::activate:
                // Sample rate kRate, with 1 to 1024 frames per block.
                active_ = plugin_->activate(plugin_, kRate, 1, 1024);
                return active_;
            case ClapPhase::process:
                // The first attempt plays on the prepared thread, and std::exchange drops that
                // thread, so any later attempt plays on this thread.
                if (!audio_thread_) return play_blocks();
                return std::exchange(audio_thread_, nullptr)->run();
            case ClapPhase::save:
                // clear keeps the reserved capacity, so each save starts empty within the 8 MiB.
                saved_.data.clear();
                return state_->save(plugin_, &saved_out_);
            case ClapPhase::load:
                // Rewound so that a retried load reads the saved bytes from the start.
                saved_.read_at = 0;
                return state_->load(plugin_, &saved_in_);
        }
        // Reached only for a value outside the enum.
        return false;
    }

    // Sends one parameter value through the params flush, outside processing. The event lives on
    // the stack, and one_event_ points at it while the flush runs.
    void set_value(clap_id id, double value) {
        clap_event_param_value event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = id;
        // -1 in note_id, port_index, channel and key applies the value to every note, port,
        // channel and key.
        event.note_id = event.port_index = event.channel = event.key = -1;
        event.value = value;
        one_event_ = &event.header;
        // The list reports one event and returns it at any index, finding it through ctx, which is
        // this Child. The lambdas capture nothing, so they convert to the function pointers
        // clap_input_events needs.
        const clap_input_events one{this, [](const clap_input_events*) noexcept -> uint32_t { return 1; },
                                    [](const clap_input_events* l, uint32_t) noexcept {
                                        return static_cast<const Child*>(l->ctx)->one_event_;
                                    }};
        params_->flush(plugin_, &one, &kDiscard);
    }

    // Allocates its result, and prepare is where it is used; a value that cannot be read stays
    // 0.0.
    std::vector<double> present_values() const {
        std::vector<double> values(ids_.size(), 0.0);
        for (std::size_t i = 0; i < ids_.size(); ++i) params_->get_value(plugin_, ids_[i], &values[i]);
        return values;
    }

    // Without allocating: the values are read into what was kept before.
    bool values_unchanged() {
        // Exact comparison: any change counts, as does a value that can no longer be read.
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            double value = 0.0;
            if (!params_->get_value(plugin_, ids_[i], &value) || value != before_load_[i]) return false;
        }
        return true;
    }

    bool play_blocks() {
        // start_processing is called once and remembered, so a later play does not call it again.
        if (!processing_) processing_ = plugin_->start_processing(plugin_);
        if (!processing_) return false;
        bool finite = true;
        for (int b = 0; b < kBlocks; ++b) {
            // A 0.3-amplitude sine that runs on across blocks and is shifted by the channel index.
            // E.g. block 2, frame 0, channel 1 gets 0.3 * sin(0.05 * 1024 + 1).
            for (uint32_t p = 0; p < buffers_->input_count(); ++p)
                for (uint32_t c = 0; c < buffers_->input_channels(p); ++c)
                    for (uint32_t i = 0; i < kBlock; ++i)
                        buffers_->input(p, c)[i] = static_cast<float>(0.3 * std::sin(0.05 * (b * kBlock + i) + c));
            clap_process process{};
            // steady_time counts frames from the first block: 0, 512, 1024 and so on.
            process.steady_time = static_cast<int64_t>(b) * kBlock;
            process.frames_count = kBlock;
            buffers_->attach(process);
            process.in_events = &kNoEvents;
            process.out_events = &kDiscard;
            // Any status but CLAP_PROCESS_CONTINUE ends the play as a failure, CLAP_PROCESS_SLEEP
            // included.
            if (plugin_->process(plugin_, &process) != CLAP_PROCESS_CONTINUE) return false;
            // All blocks are still played after a non-finite sample; finite only records it.
            for (uint32_t p = 0; p < buffers_->output_count(); ++p)
                for (uint32_t c = 0; c < buffers_->output_channels(p); ++c)
                    for (uint32_t i = 0; i < kBlock; ++i) finite = finite && std::isfinite(buffers_->output(p, c)[i]);
        }
        return finite;
    }

    // With memory back: the phases up to activation that are still to come,
    // then the instance plays finite audio and goes.
    std::string play(ClapPhase from) {
        // Reruns the phases after `from` that come before process. E.g. from = text reruns gui and
        // activate; from = process, save or load reruns none.
        bool after = false;
        for (ClapPhase later : kOrder) {
            if (later == ClapPhase::process) break;
            if (after && (!prepare(later) || !attempt(later)))
                return phase_name(later) + " failed after " + phase_name(from) + " once memory was back";
            after = after || later == from;
        }
        // A callback asked for during the failing phase is answered here, with memory back.
        if (callback_asked.exchange(false)) plugin_->on_main_thread(plugin_);
        // Made only if the process phase has not prepared them already.
        if (!buffers_ && !prepare(ClapPhase::process)) return "cannot prepare to play";
        if (!active_) active_ = plugin_->activate(plugin_, kRate, 1, 1024);
        if (!active_) return "activate failed once memory was back";
        if (!play_blocks()) return "the instance did not play finite audio once memory was back";
        if (callback_asked.exchange(false)) plugin_->on_main_thread(plugin_);
        plugin_->stop_processing(plugin_);
        processing_ = false;
        plugin_->deactivate(plugin_);
        active_ = false;
        // plugin_ is cleared so that the destructor does not destroy the instance a second time.
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
        return {};
    }

    // A reference member: the ClapSubject must outlive the Child.
    const ClapSubject& s_;
    // Set once entry init has worked, so a retry of entry does not call init again.
    bool initialised_ = false;
    const clap_plugin_factory* factory_ = nullptr;
    const clap_plugin* plugin_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
    const clap_plugin_params* params_ = nullptr;
    const clap_plugin_state* state_ = nullptr;
    const clap_plugin_gui* gui_ = nullptr;
    // Held from prepare(process) until the first attempt of process takes it.
    std::unique_ptr<testing::FreshThread> audio_thread_;
    std::vector<clap_id> ids_;
    std::vector<double> defaults_;
    // Values just before a load, compared by values_unchanged.
    std::vector<double> before_load_;
    std::vector<std::array<char, kTextCapacity>> texts_, scratch_;
    std::unique_ptr<AudioBuffers> buffers_;
    Bytes saved_;
    // ctx of both streams points at this Child's saved_, so each save and load works on that
    // buffer.
    const clap_ostream saved_out_{&saved_, Bytes::write};
    const clap_istream saved_in_{&saved_, Bytes::read};
    // Points at set_value's stack event only while its flush runs.
    const clap_event_header* one_event_ = nullptr;
};

}  // namespace

// The names that open every message; "?" only for a value outside the enum.
std::string phase_name(ClapPhase phase) {
    switch (phase) {
        case ClapPhase::entry:
            return "entry init";
        case ClapPhase::create:
            return "create and init";
        case ClapPhase::text:
            return "value texts";
        case ClapPhase::gui:
            return "GUI create";
        case ClapPhase::activate:
            return "activate";
        case ClapPhase::process:
            return "process";
        case ClapPhase::save:
            return "state save";
        case ClapPhase::load:
            return "state load";
    }
    return "?";
}

// RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the module's symbols out of
// later lookups. entry stays null when either dlopen or the clap_entry lookup fails.
ClapSubject open_clap_subject(const std::string& path, const std::string& plugin_id) {
    ClapSubject subject{path, nullptr, plugin_id};
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
        subject.entry = static_cast<const clap_plugin_entry*>(dlsym(library, "clap_entry"));
    return subject;
}

// The child answers with one id per line, and its failures are texts containing a space. Lines
// that are empty or hold a space are dropped, so a module that cannot be opened, or lists nothing,
// gives an empty list.
std::vector<std::string> listed_plugin_ids(const std::string& path) {
    std::string listed;
    const std::string wrong = testing::run_in_child([&] {
        const ClapSubject subject = open_clap_subject(path, "");
        if (subject.entry == nullptr || !subject.entry->init(path.c_str())) return std::string("\nno module");
        const auto* factory =
            static_cast<const clap_plugin_factory*>(subject.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        std::string ids;
        for (uint32_t i = 0; factory != nullptr && i < factory->get_plugin_count(factory); ++i)
            if (const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, i))
                ids += std::string(d->id) + "\n";
        return ids.empty() ? std::string("\nno plug-in") : ids;
    });
    std::vector<std::string> ids;
    std::istringstream lines(wrong);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find(' ') == std::string::npos) ids.push_back(line);
    return ids;
}

std::optional<std::int64_t> count_clap_phase(const ClapSubject& subject, ClapPhase phase, std::string* why) {
    const std::string told = testing::run_in_child([&] {
        std::int64_t counted = -1;
        std::string wrong = Child(subject).run(phase, 0, &counted);
        // The prefix marks success; a message starts with a newline so it cannot be read as a
        // count.
        return wrong.empty() ? "counted " + std::to_string(counted) : "\n" + wrong;
    });
    // substr(8) skips "counted ", e.g. "counted 42" gives 42; any other reply goes to *why.
    if (told.starts_with("counted ")) return std::stoll(told.substr(8));
    if (why != nullptr) *why = told;
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> count_clap_phases(const ClapSubject& subject, std::string* why) {
    const std::string told = testing::run_in_child([&] {
        std::string counts;
        std::string wrong = Child(subject).count_all(counts);
        return wrong.empty() ? "counted " + counts : "\n" + wrong;
    });
    if (!told.starts_with("counted ")) {
        if (why != nullptr) *why = told;
        return std::nullopt;
    }
    std::vector<std::int64_t> counts;
    std::istringstream numbers(told.substr(8));
    // Reads numbers up to the first non-number, e.g. "counted 0 12 3 " gives {0, 12, 3}.
    for (std::int64_t n = 0; numbers >> n;) counts.push_back(n);
    return counts;
}

std::string fail_clap_phase(const ClapSubject& subject, ClapPhase phase, std::int64_t k) {
    // Each call runs a new Child in a child process of its own.
    return testing::run_in_child([&] { return Child(subject).run(phase, k, nullptr); });
}

PhaseFindings check_clap_phase(const ClapSubject& subject, ClapPhase phase, std::int64_t points,
                               std::optional<std::int64_t> counted) {
    PhaseFindings found;
    std::string why;
    // A given count spares the child; without one, a failure to count ends the check with a single
    // line and 0 allocations.
    const std::optional<std::int64_t> count = counted ? counted : count_clap_phase(subject, phase, &why);
    if (!count) return {0, {phase_name(phase) + " with memory to spare: " + why}};
    found.allocations = *count;
    // A phase that allocates nothing must work with none to be had.
    const std::vector<std::int64_t> ks =
        *count == 0 ? std::vector<std::int64_t>{1} : testing::spread_points(*count, points);
    for (std::int64_t k : ks) {
        std::string errors;
        // Each k gets its own child. Whatever run_in_child puts in errors is added after the
        // message line.
        const std::string w = testing::run_in_child([&] { return Child(subject).run(phase, k, nullptr); }, &errors);
        if (w.empty()) continue;
        // E.g. "process, allocation 5 of 40 failing: process failed or played a non-finite
        // sample".
        const std::string line = phase_name(phase) + ", allocation " + std::to_string(k) + " of " +
                                 std::to_string(*count) + " failing: " + w;
        found.wrong.push_back(errors.empty() ? line : line + "\n" + errors);
    }
    return found;
}

}  // namespace korvane::host
