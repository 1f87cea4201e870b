// The test module of every row on a machine without the decoder's and the HTTP client's
// libraries: its loaders look for files that do not exist.
#include "engine/assets/libav_testing.h"
#include "engine/dsp/rollick/libcurl_testing.h"

namespace {

[[maybe_unused]] const bool pointed_nowhere = [] {
    korvane::assets::load_libav_from_for_testing(
        {"libavutil.so.absent", "libavcodec.so.absent", "libavformat.so.absent"});
    korvane::rollick::load_libcurl_from_for_testing({"libcurl.so.absent", "libssl.so.absent"});
    return true;
}();

}  // namespace
