// The exception globals of the C++ runtime a module carries (korvane_own_runtime). The runtime's
// own are reached through __tls_get_addr, and once any library with thread-local data has been
// loaded since a thread last looked, that call brings the thread's table of them up to date with
// malloc and ends the process when that fails: at the thread's first bad_alloc, of all times.
// Defined here, the runtime's are never linked: these sit in the module's static block and are
// reached without a call.

namespace {

// The layout the runtime reads (the C++ ABI's __cxa_eh_globals on x86-64).
struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

[[gnu::tls_model("initial-exec")]] constinit thread_local ExceptionGlobals globals{};

}  // namespace

extern "C" {
ExceptionGlobals* __cxa_get_globals() noexcept;
ExceptionGlobals* __cxa_get_globals_fast() noexcept;

ExceptionGlobals* __cxa_get_globals() noexcept { return &globals; }
ExceptionGlobals* __cxa_get_globals_fast() noexcept { return &globals; }
}
