#include "engine/assets/libav.h"

namespace korvane::assets {

// Linked into the module: the table is always there.
const LibavFunctions* libav(std::string&) {
    static const LibavFunctions linked = [] {
        LibavFunctions table;
#define KORVANE_LINKED(name) table.name = &::name;
        KORVANE_LIBAVUTIL_FUNCTIONS(KORVANE_LINKED)
        KORVANE_LIBAVCODEC_FUNCTIONS(KORVANE_LINKED)
        KORVANE_LIBAVFORMAT_FUNCTIONS(KORVANE_LINKED)
#undef KORVANE_LINKED
        table.av_log_set_level(AV_LOG_QUIET);
        return table;
    }();
    return &linked;
}

}  // namespace korvane::assets
