#ifndef KORVANE_COMMUNITY_ABI_H
#define KORVANE_COMMUNITY_ABI_H
/* The routine table a community module hands to the framework.
   C calling convention; every routine but create returns 0 on success and
   non-zero on failure. The table must stay valid for the life of the process. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CommunityAbi {
    void* (*create)(void);
    void (*destroy)(void* handle);
    uint32_t (*prepare)(void* handle, float sample_rate, int32_t max_frames);
    uint32_t (*describe)(void* handle, uint8_t* buffer, uint32_t capacity, uint32_t* out_len);
    uint32_t (*set_param)(void* handle, int32_t index, float value);
    uint32_t (*midi)(void* handle, uint32_t time, uint32_t status, uint32_t data1, uint32_t data2);
    uint32_t (*process)(void* handle, float* left, float* right, int32_t frames);
    uint32_t (*reset)(void* handle);
    uint32_t (*asset)(uint32_t index, const char** name, const uint8_t** data, uint32_t* len);
} CommunityAbi;

#ifdef __cplusplus
}
#endif
#endif
