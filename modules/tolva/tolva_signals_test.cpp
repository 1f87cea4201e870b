// What the module's fault handler does to the host's own signals. Each
// scenario runs in a child process, once with a plug-in loaded and once
// without, and both must end alike: the same exit status or signal, the same
// host handlers run, no hang. The plug-ins are loaded as a host loads them:
// the trap probe as a library on the module runtime, and Tolva.clap.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "modules/tolva/address_space_limit.h"
#include "modules/tolva/probe/probe_routines.h"
#include "modules/tolva/tolva_signals_allocator.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

enum class PlugIn { none, probe, tolva };

// ---- In the child.

// Events go straight to the parent, so that handlers can report and a hang loses nothing.
int report_fd = -1;

void report(const char* event) {
    [[maybe_unused]] ssize_t written = write(report_fd, event, std::strlen(event));
    written = write(report_fd, " ", 1);
}

// The probe's routines as its library exports them.
struct ProbeLibrary {
    decltype(&probe_create) create = nullptr;
    decltype(&probe_destroy) destroy = nullptr;
    decltype(&probe_guarded) guarded = nullptr;
    decltype(&probe_read) read = nullptr;
    decltype(&probe_write) write = nullptr;
    decltype(&probe_recurse) recurse = nullptr;
    decltype(&probe_memory_size) memory_size = nullptr;
    decltype(&probe_memory_base) memory_base = nullptr;
};

template <class Fn>
void resolve(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
}

struct Child {
    PlugIn plugin = PlugIn::none;
    ProbeLibrary probe;
    ProbeModule* instance = nullptr;  // the probe's, on a guard region

    bool runs_module() const { return instance != nullptr; }

    // Loads the plug-in and creates an instance, which installs its fault handler.
    void load() {
        if (plugin == PlugIn::none) return;
        const char* path = plugin == PlugIn::probe ? TOLVA_PROBE_LIBRARY : KORVANE_TOLVA_CLAP;
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            report("plug-in-missing");
            return;
        }
        if (plugin == PlugIn::tolva) {
            // Its registration creates an instance.
            const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(library, "clap_entry"));
            if (entry == nullptr || !entry->init(path)) report("plug-in-refused");
            return;
        }
        resolve(library, "probe_create", probe.create);
        resolve(library, "probe_destroy", probe.destroy);
        resolve(library, "probe_guarded", probe.guarded);
        resolve(library, "probe_read", probe.read);
        resolve(library, "probe_write", probe.write);
        resolve(library, "probe_recurse", probe.recurse);
        resolve(library, "probe_memory_size", probe.memory_size);
        resolve(library, "probe_memory_base", probe.memory_base);
        instance = probe.create ? probe.create() : nullptr;
        if (instance == nullptr || !probe.guarded(instance)) report("plug-in-refused");
    }

    uint32_t size() const { return static_cast<uint32_t>(probe.memory_size(instance)); }

    // In the instance's guard, just past its memory.
    void* guard_address() const {
        return const_cast<char*>(static_cast<const char*>(probe.memory_base(instance))) + size() + 64;
    }
};

// What a module call should give; anything else shows in the events.
void expect_result(uint32_t got, uint32_t want) {
    if (got != want) report("module-misbehaved");
}

// An access past the end of the memory, and what still works after it.
void expect_trap(const Child& c) {
    uint32_t out = 0;
    expect_result(c.probe.read(c.instance, c.size(), &out), 1);
    expect_result(c.probe.write(c.instance, 4096, 77), 0);
    expect_result(c.probe.read(c.instance, 4096, &out), 0);
    expect_result(out, 77);
}

// A page the host faults on, outside any module region.
volatile int* forbidden = nullptr;

void host_crash() { *forbidden = 1; }

// A bus error: a shared page of a file that ends before it.
void host_bus_error() {
    FILE* file = std::tmpfile();
    auto* page = static_cast<volatile int*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0));
    if (page == MAP_FAILED) report("no-mapping");
    (void)*page;
}

void install(int sig, void (*handler)(int, siginfo_t*, void*), int flags, const sigset_t* mask = nullptr) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | flags;
    if (mask != nullptr)
        action.sa_mask = *mask;
    else
        sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void install_plain(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

sigset_t current_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

bool same_mask(const sigset_t& a, const sigset_t& b) {
    for (int sig = 1; sig < SIGRTMAX; ++sig)
        if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
    return true;
}

void report_mask() {
    const sigset_t mask = current_mask();
    report(sigismember(&mask, SIGSEGV) ? "segv-blocked" : "segv-open");
    report(sigismember(&mask, SIGUSR1) ? "usr1-blocked" : "usr1-open");
    report(sigismember(&mask, SIGUSR2) ? "usr2-blocked" : "usr2-open");
}

void exit_reporting(int, siginfo_t* info, void*) {
    report("handler");
    if (info->si_code == SEGV_ACCERR && info->si_addr == forbidden) report("at-the-fault");
    _exit(42);
}

void plain_exit(int) {
    report("handler");
    _exit(42);
}

void plain_return(int) { report("handler"); }

sigjmp_buf recovery;

void jump_back(int, siginfo_t*, void*) {
    report("handler");
    siglongjmp(recovery, 1);
}

void jump_back_with_mask(int, siginfo_t*, void*) {
    report_mask();
    siglongjmp(recovery, 1);
}

// A crash reporter that calls the action before it first, then reports and
// puts that action back, so that the crash ends the process as it would have.
struct sigaction before_reporter;

void chaining_reporter(int sig, siginfo_t* info, void* context) {
    const struct sigaction& before = before_reporter;
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        if (before.sa_flags & SA_SIGINFO)
            before.sa_sigaction(sig, info, context);
        else
            before.sa_handler(sig);
    }
    report("reported");
    sigaction(sig, &before_reporter, nullptr);
}

void install_chaining_reporter() {
    struct sigaction action {};
    action.sa_sigaction = chaining_reporter;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &before_reporter);
}

// ---- The scenarios.

// The thread has never run module code, so the plug-in's thread-local state
// does not exist for it yet.
void crash_inside_malloc(Child& c) {
    install(SIGSEGV, exit_reporting, 0);
    c.load();
    std::thread([] {
        void* (*volatile allocate)(size_t) = std::malloc;
        host_allocator_crash_on_this_thread();
        std::free(allocate(16));
    }).join();
    report("went-on");
}

void raise_segv(Child& c) {
    c.load();
    raise(SIGSEGV);
    report("went-on");
}

void kill_segv(Child& c) {
    c.load();
    kill(getpid(), SIGSEGV);
    report("went-on");
}

void sigqueue_segv(Child& c) {
    c.load();
    union sigval value {};
    if (c.runs_module()) value.sival_ptr = c.guard_address();
    sigqueue(getpid(), SIGSEGV, value);
    report("went-on");
}

void raise_sigbus(Child& c) {
    c.load();
    raise(SIGBUS);
    report("went-on");
}

void sent_to_a_host_handler(Child& c) {
    install_plain(SIGSEGV, plain_return);
    c.load();
    union sigval value {};
    if (c.runs_module()) value.sival_ptr = c.guard_address();
    raise(SIGSEGV);
    kill(getpid(), SIGSEGV);
    sigqueue(getpid(), SIGSEGV, value);
    if (c.runs_module()) expect_trap(c);
}

void sent_while_ignored(Child& c) {
    install_plain(SIGSEGV, SIG_IGN);
    c.load();
    raise(SIGSEGV);
    kill(getpid(), SIGSEGV);
    report("went-on");
    if (c.runs_module()) expect_trap(c);
}

void crash_while_ignored(Child& c) {
    install_plain(SIGSEGV, SIG_IGN);
    c.load();
    host_crash();
    report("went-on");
}

std::atomic<int> queued_seen{0};

void count_queued(int, siginfo_t* info, void*) {
    if (info->si_code == SI_QUEUE) queued_seen.fetch_add(1);
}

// Signals queued to a thread that runs module code, whose record names an
// address in the module's guard where a fault's would: each must reach the
// host's handler, none the module.
void queued_while_module_code_runs(Child& c) {
    install(SIGSEGV, count_queued, 0);
    c.load();
    std::atomic<pid_t> worker_id{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        worker_id = gettid();
        while (!stop) {
            uint32_t depth = 0;
            if (c.runs_module()) expect_result(c.probe.recurse(c.instance, 400, &depth), 0);
        }
    });
    while (worker_id == 0) sched_yield();
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SI_QUEUE;
    if (c.runs_module()) info.si_addr = c.guard_address();
    constexpr int kSignals = 50;
    // A signal that never reaches the host's handler leaves the child waiting here: the child's own
    // bound then counts it hung.
    for (int i = 0; i < kSignals; ++i) {
        syscall(SYS_rt_tgsigqueueinfo, getpid(), worker_id.load(), SIGSEGV, &info);
        while (queued_seen.load() <= i) sched_yield();
    }
    stop = true;
    worker.join();
    report("all-delivered");
}

// The handler, registered one-shot, recovers from the first fault; the
// second ends the process.
void one_shot_handler_faulting_twice(Child& c) {
    install(SIGSEGV, jump_back, SA_RESETHAND);
    c.load();
    if (sigsetjmp(recovery, 1) == 0) host_crash();
    report("recovered");
    host_crash();
    report("went-on");
}

// The mask a host handler runs under: its own mask and, unless SA_NODEFER,
// the signal itself; and the mask after it jumped back.
template <int Flags>
void handler_mask(Child& c) {
    sigset_t also;
    sigemptyset(&also);
    sigaddset(&also, SIGUSR1);
    install(SIGSEGV, jump_back_with_mask, Flags, &also);
    c.load();
    if (sigsetjmp(recovery, 1) == 0) host_crash();
    report_mask();
}

void reporter_installed_after_the_plugin(Child& c) {
    c.load();
    install_chaining_reporter();
    if (c.runs_module()) {
        const sigset_t entered = current_mask();
        expect_trap(c);
        if (!same_mask(entered, current_mask())) report("mask-changed");
        expect_trap(c);
    }
    host_crash();
    report("went-on");
}

void thread_blocking_signals_runs_the_module(Child& c) {
    c.load();
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        if (c.runs_module()) {
            expect_trap(c);
            uint32_t out = 0;
            expect_result(c.probe.write(c.instance, 0xfffffff0u, 1), 1);
            expect_result(c.probe.recurse(c.instance, 501, &out), 1);
            expect_result(c.probe.recurse(c.instance, 500, &out), 0);
        }
        report("thread-done");
    }).join();
}

void crash_with_default_action(Child& c) {
    c.load();
    if (c.runs_module()) expect_trap(c);
    host_crash();
    report("went-on");
}

void bus_error_with_default_action(Child& c) {
    c.load();
    host_bus_error();
    report("went-on");
}

void crash_with_siginfo_handler(Child& c) {
    install(SIGSEGV, exit_reporting, 0);
    c.load();
    if (c.runs_module()) expect_trap(c);
    host_crash();
}

void crash_with_plain_handler(Child& c) {
    install_plain(SIGSEGV, plain_exit);
    c.load();
    if (c.runs_module()) expect_trap(c);
    host_crash();
}

void crash_with_handler_installed_after_the_plugin(Child& c) {
    c.load();
    install(SIGSEGV, exit_reporting, 0);
    host_crash();
}

// Creation fails at some point and gives null; once the instances are
// gone, as many can be created again.
void address_space_runs_out(Child& c) {
    c.load();
    if (!c.runs_module()) return;
    if (!limit_address_space(rlim_t{256} << 20)) report("no-limit");
    std::vector<ProbeModule*> made;
    auto create_up_to_300 = [&] {
        made.clear();
        while (made.size() < 300) {
            ProbeModule* m = c.probe.create();
            if (m == nullptr) break;
            made.push_back(m);
        }
        for (ProbeModule* m : made) {
            uint32_t out = 0;
            expect_result(c.probe.read(m, c.probe.memory_size(m) - 2, &out), 1);
        }
        const size_t count = made.size();
        for (ProbeModule* m : made) c.probe.destroy(m);
        return count;
    };
    const size_t first = create_up_to_300();
    if (first == 300 || first < 10) report("no-refusal");
    if (create_up_to_300() + 2 < first) report("space-not-given-back");
}

// The host's side of Tolva instances: fixed records, requests that do nothing.
const void* CLAP_ABI no_extension(const clap_host*, const char*) noexcept { return nullptr; }
void CLAP_ABI no_request(const clap_host*) noexcept {}
const clap_host kPlainHost{CLAP_VERSION_INIT, nullptr,    "signals test host", "korvane", "", "1",
                           no_extension,      no_request, no_request,          no_request};

// Tolva instances under 256 MiB of address space in all, created, activated
// and played until no more fit: the one that does not fit fails its call and
// nothing ends. Once they are gone, as many fit again.
void absolute_limit_with_playing_instances(Child& c) {
    c.load();
    if (!limit_address_space_to(rlim_t{256} << 20)) report("no-limit");
    if (c.plugin != PlugIn::tolva) return;
    // Loaded and initialised by load(): this only finds it.
    void* library = dlopen(KORVANE_TOLVA_CLAP, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const auto* entry = library ? static_cast<const clap_plugin_entry*>(dlsym(library, "clap_entry")) : nullptr;
    const auto* factory =
        entry ? static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID)) : nullptr;
    if (factory == nullptr) {
        report("no-factory");
        return;
    }
    constexpr uint32_t kFrames = 256;
    static float in[2][kFrames], out[2][kFrames];
    float* ins[2] = {in[0], in[1]};
    float* outs[2] = {out[0], out[1]};
    for (uint32_t i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = 0.25f * static_cast<float>((i % 64) < 32 ? 1 : -1);
    clap_audio_buffer input{ins, nullptr, 2, 0, 0};
    clap_audio_buffer output{outs, nullptr, 2, 0, 0};
    struct NoEvents {
        static uint32_t CLAP_ABI size(const clap_input_events*) noexcept { return 0; }
        static const clap_event_header* CLAP_ABI get(const clap_input_events*, uint32_t) noexcept { return nullptr; }
        static bool CLAP_ABI push(const clap_output_events*, const clap_event_header*) noexcept { return true; }
    };
    const clap_input_events no_in{nullptr, NoEvents::size, NoEvents::get};
    const clap_output_events no_out{nullptr, NoEvents::push};
    constexpr size_t kMost = 300;
    static const clap_plugin* made[kMost];
    auto play_up_to_300 = [&] {
        size_t count = 0;
        while (count < kMost) {
            const clap_plugin* p = factory->create_plugin(factory, &kPlainHost, "com.korvane.community.tolva");
            if (p == nullptr) break;
            if (!p->init(p) || !p->activate(p, 48000.0, 1, kFrames) || !p->start_processing(p)) {
                p->destroy(p);
                break;
            }
            clap_process process{};
            process.frames_count = kFrames;
            process.audio_inputs = &input;
            process.audio_outputs = &output;
            process.audio_inputs_count = process.audio_outputs_count = 1;
            process.in_events = &no_in;
            process.out_events = &no_out;
            if (p->process(p, &process) != CLAP_PROCESS_CONTINUE) report("process-failed");
            for (uint32_t i = 0; i < kFrames; ++i)
                if (!std::isfinite(out[0][i]) || !std::isfinite(out[1][i])) report("not-finite");
            made[count++] = p;
        }
        for (size_t i = 0; i < count; ++i) {
            made[i]->stop_processing(made[i]);
            made[i]->deactivate(made[i]);
            made[i]->destroy(made[i]);
        }
        return count;
    };
    const size_t first = play_up_to_300();
    if (first == 0) report("none-fit");
    if (first == kMost) report("no-refusal");
    if (play_up_to_300() + 2 < first) report("space-not-given-back");
}

// ---- In the parent.

enum class Needs { nothing, replaced_allocator, address_space_limit };

struct Scenario {
    const char* name;
    void (*run)(Child&);
    // How it ends without a plug-in, as the kernel has it.
    const char* ends;
    // Only meaningful on the probe, which can be made to trap.
    bool module_calls;
    Needs needs;
    // Only meaningful on Tolva.clap, whose instances it plays.
    bool tolva_only = false;
};

const Scenario kScenarios[] = {
    {"CrashInsideMallocOnAThreadThatNeverRanTheModule", crash_inside_malloc, "exit 42 [handler]", false,
     Needs::replaced_allocator},
    {"RaiseWithNoHostHandler", raise_segv, "signal 11 []", false, Needs::nothing},
    {"KillWithNoHostHandler", kill_segv, "signal 11 []", false, Needs::nothing},
    {"SigqueueWithNoHostHandler", sigqueue_segv, "signal 11 []", false, Needs::nothing},
    {"RaiseSigbusWithNoHostHandler", raise_sigbus, "signal 7 []", false, Needs::nothing},
    {"SentSignalsReachAHostHandler", sent_to_a_host_handler, "exit 0 [handler handler handler]", false, Needs::nothing},
    {"SentSignalsIgnored", sent_while_ignored, "exit 0 [went-on]", false, Needs::nothing},
    {"CrashWhileIgnored", crash_while_ignored, "signal 11 []", false, Needs::nothing},
    {"QueuedWhileModuleCodeRuns", queued_while_module_code_runs, "exit 0 [all-delivered]", true, Needs::nothing},
    {"OneShotHandlerFaultingTwice", one_shot_handler_faulting_twice, "signal 11 [handler recovered]", false,
     Needs::nothing},
    {"HandlerMask", handler_mask<0>, "exit 0 [segv-blocked usr1-blocked usr2-open segv-open usr1-open usr2-open]",
     false, Needs::nothing},
    {"HandlerMaskWithNodefer", handler_mask<SA_NODEFER>,
     "exit 0 [segv-open usr1-blocked usr2-open segv-open usr1-open usr2-open]", false, Needs::nothing},
    {"ChainingReporterInstalledAfterThePlugIn", reporter_installed_after_the_plugin, "signal 11 [reported]", false,
     Needs::nothing},
    {"ThreadBlockingSignalsRunsTheModule", thread_blocking_signals_runs_the_module, "exit 0 [thread-done]", true,
     Needs::nothing},
    {"CrashWithDefaultAction", crash_with_default_action, "signal 11 []", false, Needs::nothing},
    {"BusErrorWithDefaultAction", bus_error_with_default_action, "signal 7 []", false, Needs::nothing},
    {"CrashWithSiginfoHandler", crash_with_siginfo_handler, "exit 42 [handler at-the-fault]", false, Needs::nothing},
    {"CrashWithPlainHandler", crash_with_plain_handler, "exit 42 [handler]", false, Needs::nothing},
    {"CrashWithHandlerInstalledAfterThePlugIn", crash_with_handler_installed_after_the_plugin,
     "exit 42 [handler at-the-fault]", false, Needs::nothing},
    {"AddressSpaceRunsOut", address_space_runs_out, "exit 0 []", true, Needs::address_space_limit},
    {"AbsoluteAddressSpaceLimitWithPlayingInstances", absolute_limit_with_playing_instances, "exit 0 []", false,
     Needs::address_space_limit, true},
};

struct Outcome {
    bool hung = false;
    int status = 0;
    std::string events;

    std::string text() const {
        std::string trimmed = events.substr(0, 300);
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::string how;
        if (hung)
            how = "hung";
        else if (WIFEXITED(status))
            how = "exit " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            how = "signal " + std::to_string(WTERMSIG(status));
        else
            how = "status " + std::to_string(status);
        return how + " [" + trimmed + "]";
    }
};

// A child that has not ended by then hangs: far beyond what any scenario takes on a busy machine.
constexpr auto kChildTime = std::chrono::seconds(60);

Outcome run_in_child(const Scenario& scenario, PlugIn plugin) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        report_fd = fds[1];
        // The deaths are on purpose: no core files.
        prctl(PR_SET_DUMPABLE, 0);
        forbidden = static_cast<volatile int*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        Child child;
        child.plugin = plugin;
        scenario.run(child);
        _exit(0);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + kChildTime;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            outcome.hung = true;
            break;
        }
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        if (outcome.events.size() < 4096) outcome.events.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (outcome.hung) kill(pid, SIGKILL);
    waitpid(pid, &outcome.status, 0);
    return outcome;
}

struct Case {
    const Scenario* scenario;
    PlugIn plugin;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Scenario& s : kScenarios) {
        if (!s.tolva_only) all.push_back({&s, PlugIn::probe});
        if (!s.module_calls) all.push_back({&s, PlugIn::tolva});
    }
    return all;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.scenario->name << (c.plugin == PlugIn::probe ? " with the probe" : " with Tolva.clap");
}

class HostSignals : public ::testing::TestWithParam<Case> {};

TEST_P(HostSignals, EndAsWithoutThePlugIn) {
    const Scenario& scenario = *GetParam().scenario;
    if (scenario.needs == Needs::replaced_allocator && !host_allocator_can_crash())
        GTEST_SKIP() << "the host's allocator cannot be replaced here (AddressSanitizer brings its own)";
    if (scenario.needs == Needs::address_space_limit && kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory is far beyond any address-space limit";
    const Outcome without = run_in_child(scenario, PlugIn::none);
    // Under AddressSanitizer the host's own handler is the sanitizer's.
    if (!kAddressSanitizer) {
        EXPECT_EQ(without.text(), scenario.ends) << "without the plug-in";
    }
    EXPECT_EQ(run_in_child(scenario, GetParam().plugin).text(), without.text()) << "with the plug-in";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostSignals, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& test) {
                             return std::string(test.param.scenario->name) +
                                    (test.param.plugin == PlugIn::probe ? "_Probe" : "_TolvaClap");
                         });

}  // namespace
