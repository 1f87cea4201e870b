#pragma once
/* The module's built-in files: the panel description and its images,
   read-only for the life of the process. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TolvaAsset {
    const char* name;
    const uint8_t* data;
    uint32_t len;
} TolvaAsset;

#define TOLVA_ASSET_COUNT 8
extern const TolvaAsset tolva_assets[TOLVA_ASSET_COUNT];

#ifdef __cplusplus
}
#endif
