/*
 * Computes SHA-1 and SHA-256 through a BCrypt hash object opened for each call, and fills random
 * bytes from the system-preferred generator. Both loops feed BCrypt in ULONG-sized pieces because
 * its lengths are 32-bit.
 */
#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "engine/platform/digest.h"

namespace korvane::platform {
namespace {

template <std::size_t N>
bool digest(LPCWSTR algorithm, std::span<const std::uint8_t> data, std::array<std::uint8_t, N>& out) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0))) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // If the hash object cannot be made, ok stays false, the loop and the finish are skipped, and
    // only the provider is closed.
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
    // In pieces: a download may be larger than one call takes. BCryptHashData takes a non-const
    // pointer but only reads.
    for (std::size_t done = 0; ok && done < data.size();) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, std::numeric_limits<ULONG>::max()));
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data.data() + done), n, 0));
        done += n;
    }
    // Finish runs only when every piece went in; once the provider has opened, the handles are
    // released on every path.
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(N), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(provider, 0);
    return ok;
}

}  // namespace

bool sha1(std::span<const std::uint8_t> data, Sha1& out) { return digest(BCRYPT_SHA1_ALGORITHM, data, out); }
bool sha256(std::span<const std::uint8_t> data, Sha256& out) { return digest(BCRYPT_SHA256_ALGORITHM, data, out); }

bool system_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The system-preferred flag requires a null algorithm handle.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        done += n;
    }
    return true;
}

}  // namespace korvane::platform
