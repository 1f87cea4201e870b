// Compiled for the Windows x64 (MSVC) target only: the declarations' pins
// hold there too, with COM byte order and HRESULT codes.
#include "clap-plugins/abi/vst3_abi.h"

static_assert(sizeof(void*) == 8, "a 64-bit target");
#if !defined(_WIN32)
#error "this file checks the Windows layout"
#endif
static_assert(korvane::vst3::kNoInterface == static_cast<korvane::vst3::tresult>(0x80004002u));
