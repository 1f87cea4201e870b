/* Guarded linear memory on Windows: VirtualAlloc reservations, commits for
   the pages in use, and a vectored exception handler that turns access
   violations inside a running module's region into traps. */
#include <pthread.h>
#include <setjmp.h>
#include <string.h>
#include <windows.h>

#include "modules/tolva/runtime/module_memory.h"
#include "modules/tolva/runtime/wasm-rt.h"

void* module_memory_reserve(uint64_t bytes) { return VirtualAlloc(NULL, (SIZE_T)bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool module_memory_commit(void* base, uint64_t from, uint64_t to) {
    if (to <= from) return true;
    return VirtualAlloc((uint8_t*)base + from, (SIZE_T)(to - from), MEM_COMMIT, PAGE_READWRITE) != NULL;
}

void module_memory_release(void* base, uint64_t bytes) {
    (void)bytes;
    VirtualFree(base, 0, MEM_RELEASE);
}

/* Resumes at the armed routine's setjmp as longjmp would without unwinding:
   the frames in between are module code, which holds nothing to unwind. */
static LONG CALLBACK on_fault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    if (!module_fault_is_ours((const void*)record->ExceptionInformation[1])) return EXCEPTION_CONTINUE_SEARCH;
    const _JUMP_BUFFER* jump = (const _JUMP_BUFFER*)module_trap_begin();
    CONTEXT* c = info->ContextRecord;
    c->Rbx = jump->Rbx;
    c->Rsp = jump->Rsp;
    c->Rbp = jump->Rbp;
    c->Rsi = jump->Rsi;
    c->Rdi = jump->Rdi;
    c->R12 = jump->R12;
    c->R13 = jump->R13;
    c->R14 = jump->R14;
    c->R15 = jump->R15;
    c->Rip = jump->Rip;
    c->Rax = WASM_RT_TRAP_OOB;
    c->MxCsr = jump->MxCsr;
    c->FltSave.MxCsr = jump->MxCsr;
    c->FltSave.ControlWord = jump->FpCsr;
    memcpy(&c->Xmm6, &jump->Xmm6, 10 * sizeof(SETJMP_FLOAT128));
    return EXCEPTION_CONTINUE_EXECUTION;
}

static bool installed;

static void install(void) { installed = AddVectoredExceptionHandler(1, on_fault) != NULL; }

bool module_memory_catch_faults(void) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, install);
    return installed;
}

/* No thread can keep a vectored handler from seeing its faults. */
bool module_memory_thread_catches_faults(void) { return true; }
