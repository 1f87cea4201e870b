#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

#include "engine/platform/digest.h"

namespace korvane::platform {
namespace {

template <std::size_t N>
bool digest(const EVP_MD* md, std::span<const std::uint8_t> data, std::array<std::uint8_t, N>& out) {
    unsigned int length = 0;
    unsigned char value[EVP_MAX_MD_SIZE];
    if (EVP_Digest(data.data(), data.size(), value, &length, md, nullptr) != 1 || length != N) return false;
    for (std::size_t i = 0; i < N; ++i) out[i] = value[i];
    return true;
}

}  // namespace

bool sha1(std::span<const std::uint8_t> data, Sha1& out) { return digest(EVP_sha1(), data, out); }
bool sha256(std::span<const std::uint8_t> data, Sha256& out) { return digest(EVP_sha256(), data, out); }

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
