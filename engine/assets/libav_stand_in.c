/* A stand-in for the decoder's three libraries at once, for the tests of their loading: every
   function the table takes (doing nothing: the tests never decode through it) and the version
   functions, answering the headers' major versions plus KORVANE_STAND_IN_MAJOR_OFFSET. Built
   with -Dname=other, it lacks that function. */
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>

#include "engine/assets/libav_functions.h"

#ifndef KORVANE_STAND_IN_MAJOR_OFFSET
#define KORVANE_STAND_IN_MAJOR_OFFSET 0
#endif

#define KORVANE_STAND_IN(name) \
    void name(void);           \
    void name(void) {}
/* The one function loading calls, with its own parameters. */
#define av_log_set_level korvane_stand_in_typed_below
KORVANE_LIBAVUTIL_FUNCTIONS(KORVANE_STAND_IN)
KORVANE_LIBAVCODEC_FUNCTIONS(KORVANE_STAND_IN)
KORVANE_LIBAVFORMAT_FUNCTIONS(KORVANE_STAND_IN)
#undef av_log_set_level
void av_log_set_level(int level);
void av_log_set_level(int level) { (void)level; }

unsigned avutil_version(void);
unsigned avcodec_version(void);
unsigned avformat_version(void);
unsigned avutil_version(void) { return (LIBAVUTIL_VERSION_MAJOR + KORVANE_STAND_IN_MAJOR_OFFSET) << 16; }
unsigned avcodec_version(void) { return (LIBAVCODEC_VERSION_MAJOR + KORVANE_STAND_IN_MAJOR_OFFSET) << 16; }
unsigned avformat_version(void) { return (LIBAVFORMAT_VERSION_MAJOR + KORVANE_STAND_IN_MAJOR_OFFSET) << 16; }
