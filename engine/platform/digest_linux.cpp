// OpenSSL's digest functions that work on a context of the caller's: they
// need no library set-up and allocate nothing. The fetched digests need the
// library's one-time set-up, which stays failed once memory ran out during
// it, and then crash rather than fail.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>

#include "engine/platform/digest.h"

namespace korvane::platform {

bool sha1(std::span<const std::uint8_t> data, Sha1& out) {
    static_assert(std::tuple_size_v<Sha1> == SHA_DIGEST_LENGTH);
    SHA_CTX context;
    return SHA1_Init(&context) == 1 && SHA1_Update(&context, data.data(), data.size()) == 1 &&
           SHA1_Final(out.data(), &context) == 1;
}

bool sha256(std::span<const std::uint8_t> data, Sha256& out) {
    static_assert(std::tuple_size_v<Sha256> == SHA256_DIGEST_LENGTH);
    SHA256_CTX context;
    return SHA256_Init(&context) == 1 && SHA256_Update(&context, data.data(), data.size()) == 1 &&
           SHA256_Final(out.data(), &context) == 1;
}

bool system_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace korvane::platform
