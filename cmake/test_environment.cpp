// Linked into every test: a test never reaches the pack server nor reads the
// user's kits folder unless it points them somewhere itself.
#include <cstdlib>

namespace {

#if !defined(_WIN32)
const bool kits_kept_local = [] {
    ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 0);
    ::setenv("KORVANE_KITS_DIR", KORVANE_TEST_KITS_DIR, 0);
    return true;
}();
#endif

}  // namespace
