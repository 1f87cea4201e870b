/* Guarded linear memory on POSIX systems: mmap reservations, mprotect for
   the pages in use, and a SIGSEGV/SIGBUS handler that turns faults inside a
   running module's region into traps and hands every other signal on as the
   host's own action would have taken it. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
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

/* The action each signal had before ours. A one-shot action (SA_RESETHAND)
   is spent by its first call, as the kernel would have reset it then. */
typedef struct Previous {
    struct sigaction action;
    atomic_flag spent;
} Previous;

static Previous previous_segv = {.spent = ATOMIC_FLAG_INIT}, previous_bus = {.spent = ATOMIC_FLAG_INIT};

static Previous* previous_of(int sig) { return sig == SIGBUS ? &previous_bus : &previous_segv; }

static void take_default_action(int sig, bool sent) {
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, NULL);
    /* A fault comes again when the handler returns and ends the process then;
       a sent signal does not, so it is sent again (and waits, if a handler
       below us blocks it, until that handler is done). */
    if (sent) raise(sig);
}

/* What the kernel would have done with the signal without our handler. */
static void pass_on(int sig, siginfo_t* info, void* context) {
    Previous* previous = previous_of(sig);
    const struct sigaction* action = &previous->action;
    const bool sent = info != NULL && info->si_code <= 0;
    bool handler = action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN;
    if (handler && (action->sa_flags & SA_RESETHAND) && atomic_flag_test_and_set(&previous->spent)) handler = false;
    if (!handler) {
        /* An ignored fault gets the default action: the kernel forces it on a
           fault that cannot be delivered. */
        if (action->sa_handler == SIG_IGN && sent) return;
        take_default_action(sig, sent);
        return;
    }
    sigset_t during, before;
    during = action->sa_mask;
    if (!(action->sa_flags & SA_NODEFER)) sigaddset(&during, sig);
    pthread_sigmask(SIG_BLOCK, &during, &before);
    if (action->sa_flags & SA_SIGINFO)
        action->sa_sigaction(sig, info, context);
    else
        action->sa_handler(sig);
    pthread_sigmask(SIG_SETMASK, &before, NULL);
}

/* The trap leaves by a jump, past the return that would restore the mask:
   a handler that called ours (a crash reporter installed after us, running
   without SA_NODEFER) has blocked SIGSEGV and maybe more on its way here.
   The mask goes back to the one that the fault interrupted, saved in the
   context, which is the one the routine was entered with, since module code
   changes no mask. SIGSEGV and SIGBUS were open then, or the kernel would
   have ended the process instead of calling a handler. */
static void restore_mask_of_fault(const void* context) {
    sigset_t mask;
    if (context)
        mask = ((const ucontext_t*)context)->uc_sigmask;
    else
        pthread_sigmask(SIG_BLOCK, NULL, &mask);
    sigdelset(&mask, SIGSEGV);
    sigdelset(&mask, SIGBUS);
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
}

/* A signal that no fault raised (kill, raise, sigqueue) is never the
   module's, whatever its si_addr seems to say; a fault is, only where the
   module running on this thread made it. */
static void on_fault(int sig, siginfo_t* info, void* context) {
    if (info != NULL && info->si_code > 0 && module_fault_is_ours(info->si_addr)) {
        restore_mask_of_fault(context);
        module_trap(WASM_RT_TRAP_OOB);
    }
    pass_on(sig, info, context);
}

static bool install_for(int sig) {
    Previous* previous = previous_of(sig);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    /* Nothing more is blocked in the handler than in the code it interrupts,
       so that the previous action's own mask is added to that alone. */
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(sig, &action, &previous->action) != 0) return false;
    /* The alternate stack is used where the previous action used it. */
    if (!(previous->action.sa_flags & SA_ONSTACK)) return true;
    action.sa_flags |= SA_ONSTACK;
    return sigaction(sig, &action, NULL) == 0;
}

static bool installed;

static void install(void) { installed = install_for(SIGSEGV) && install_for(SIGBUS); }

bool module_memory_catch_faults(void) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, install);
    return installed;
}

/* The kernel ends the process on a fault whose signal the thread blocks. */
bool module_memory_thread_catches_faults(void) {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, NULL, &blocked) != 0) return false;
    return !sigismember(&blocked, SIGSEGV) && !sigismember(&blocked, SIGBUS);
}
