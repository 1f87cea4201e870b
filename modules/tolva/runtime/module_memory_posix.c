/* Guarded linear memory on POSIX systems: mmap reservations, mprotect for
   the pages in use, and a SIGSEGV/SIGBUS handler that turns faults inside a
   running module's region into traps. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include "modules/tolva/runtime/module_memory.h"
#include "modules/tolva/runtime/wasm-rt.h"

#ifndef MAP_NORESERVE
#define MAP_NORESERVE 0
#endif

void* module_memory_reserve(uint64_t bytes) {
    void* base = mmap(NULL, (size_t)bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? NULL : base;
}

bool module_memory_commit(void* base, uint64_t from, uint64_t to) {
    if (to <= from) return true;
    return mprotect((uint8_t*)base + from, (size_t)(to - from), PROT_READ | PROT_WRITE) == 0;
}

void module_memory_release(void* base, uint64_t bytes) { munmap(base, (size_t)bytes); }

static struct sigaction previous_segv, previous_bus;

static void pass_on(int sig, siginfo_t* info, void* context) {
    struct sigaction* previous = sig == SIGBUS ? &previous_bus : &previous_segv;
    if (previous->sa_flags & SA_SIGINFO) {
        previous->sa_sigaction(sig, info, context);
    } else if (previous->sa_handler == SIG_DFL || previous->sa_handler == SIG_IGN) {
        /* Returning re-runs the faulting instruction under the default action. */
        sigaction(sig, previous, NULL);
    } else {
        previous->sa_handler(sig);
    }
}

static void on_fault(int sig, siginfo_t* info, void* context) {
    if (module_fault_is_ours(info->si_addr)) module_trap(WASM_RT_TRAP_OOB);
    pass_on(sig, info, context);
}

static bool installed;

static void install(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    /* The trap leaves the handler by a jump: the signal must not stay blocked. */
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGSEGV, &action, &previous_segv) == 0 && sigaction(SIGBUS, &action, &previous_bus) == 0;
}

bool module_memory_catch_faults(void) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, install);
    return installed;
}
