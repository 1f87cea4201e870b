/* First-fit heap on the module's linear memory, grown with memory.grow.
   Blocks lie end to end from __heap_base; neighbouring free blocks are merged
   while searching. Only prepare and the descriptor writer allocate. */
#include <stddef.h>

#include "modules/tolva/dsp/tolva_alloc.h"

extern unsigned char __heap_base;

#define PAGE 65536u
#define ALIGN 16u
#define HEADER 16u
#define MIN_SPLIT 64u

typedef struct Block {
    uint32_t size; /* whole block, header included */
    uint32_t used;
    uint32_t pad[2];
} Block;

static uintptr_t heap_start;
static uintptr_t heap_end;

static uintptr_t align_up(uintptr_t v) { return (v + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1); }

static Block* block_at(uintptr_t at) { return (Block*)at; }

/* Appends `bytes` of free space to the heap, merged into a free last block. */
static Block* heap_extend(Block* last_free, uint32_t bytes) {
    uintptr_t memory_end = (uintptr_t)__builtin_wasm_memory_size(0) * PAGE;
    if (bytes > 0xffffffffu - heap_end) tolva_abort();
    if (heap_end + bytes > memory_end) {
        uintptr_t missing = heap_end + bytes - memory_end;
        uintptr_t pages = (missing + PAGE - 1) / PAGE;
        if (__builtin_wasm_memory_grow(0, pages) == (size_t)-1) tolva_abort();
    }
    Block* b = last_free;
    if (b) {
        b->size += bytes;
    } else {
        b = block_at(heap_end);
        b->size = bytes;
        b->used = 0;
    }
    heap_end += bytes;
    return b;
}

static void merge_following(Block* b) {
    for (;;) {
        uintptr_t next = (uintptr_t)b + b->size;
        if (next >= heap_end) return;
        Block* n = block_at(next);
        if (n->used) return;
        b->size += n->size;
    }
}

static void* take(Block* b, uint32_t need) {
    if (b->size - need >= MIN_SPLIT) {
        Block* rest = block_at((uintptr_t)b + need);
        rest->size = b->size - need;
        rest->used = 0;
        b->size = need;
    }
    b->used = 1;
    void* payload = (unsigned char*)b + HEADER;
    tolva_memset(payload, 0, b->size - HEADER);
    return payload;
}

void* tolva_alloc_zeroed(uint32_t size) {
    if (!heap_start) {
        heap_start = align_up((uintptr_t)&__heap_base);
        heap_end = heap_start;
    }
    if (size > 0x7fff0000u) tolva_abort();
    uint32_t need = (uint32_t)align_up((uintptr_t)size + HEADER);
    Block* last_free = NULL;
    for (uintptr_t at = heap_start; at < heap_end; at += block_at(at)->size) {
        Block* b = block_at(at);
        last_free = NULL;
        if (b->used) continue;
        merge_following(b);
        if (b->size >= need) return take(b, need);
        last_free = b;
    }
    uint32_t have = last_free ? last_free->size : 0;
    return take(heap_extend(last_free, need - have), need);
}

void tolva_free(void* block) {
    if (!block) return;
    Block* b = block_at((uintptr_t)block - HEADER);
    b->used = 0;
    merge_following(b);
}

_Noreturn void tolva_abort(void) { __builtin_trap(); }

/* The compiler may call these for struct copies and clears. */
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
void* memcpy(void* dst, const void* src, size_t n) { return tolva_memcpy(dst, src, (uint32_t)n); }
void* memset(void* dst, int value, size_t n) { return tolva_memset(dst, value, (uint32_t)n); }
