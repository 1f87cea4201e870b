// Linked into what may fetch packs, the module of every row and the tests that fail memory in a
// download: the TLS library sets itself up while the module loads, with memory at hand. The
// Tolva modules offer no row that fetches, and a scan of them is spared it.
#include "engine/dsp/rollick/http_get.h"

namespace {

[[maybe_unused]] const bool tls_ready = korvane::rollick::http_client_prepare();

}  // namespace
