/*
 * Turns a CLAP id into a VST3 class id. name_uuid_v5 hashes the namespace bytes followed by the
 * name with SHA-1, keeps the first 16 digest bytes and sets the version and variant bits.
 * class_id_of splits those bytes into four big-endian words for make_uid, and uid_text reads a
 * TUID back into 32 hex digits in word order.
 */
#include "clap-plugins/vst3/class_id.h"

#include <cstdio>
#include <vector>

#include "engine/platform/digest.h"

namespace korvane::vst3 {
namespace {

// 6ba7b810-9dad-11d1-80b4-00c04fd430c8
constexpr std::uint8_t kDnsNamespace[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Reads bytes at to at+3 as one big-endian word, so at is 0, 4, 8 or 12.
uint32 word_at(const std::array<std::uint8_t, 16>& b, int at) {
    return uint32{b[at]} << 24 | uint32{b[at + 1]} << 16 | uint32{b[at + 2]} << 8 | uint32{b[at + 3]};
}

}  // namespace

std::array<std::uint8_t, 16> name_uuid_v5(std::string_view name) {
    std::vector<std::uint8_t> message(kDnsNamespace, kDnsNamespace + 16);
    message.insert(message.end(), name.begin(), name.end());
    platform::Sha1 digest{};
    std::array<std::uint8_t, 16> uuid{};
    // If hashing fails, the array is returned still zeroed and without version or variant bits.
    if (!platform::sha1(message, digest)) return uuid;
    for (int i = 0; i < 16; ++i) uuid[i] = digest[i];
    // The high nibble of byte 6 becomes 5 (name-based, SHA-1), and the top two bits of byte 8
    // become binary 10.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    return uuid;
}

Uid class_id_of(std::string_view clap_id) {
    const std::array<std::uint8_t, 16> u = name_uuid_v5(clap_id);
    return make_uid(word_at(u, 0), word_at(u, 4), word_at(u, 8), word_at(u, 12));
}

// On Windows the order reverses the first word's four bytes and swaps each of the next two byte
// pairs; elsewhere the bytes are read as stored. The test's e1 13 63 88 thus prints as 886313E1.
std::string uid_text(const char* tuid) {
    // Back from the platform's byte order to the four words.
    const auto* b = reinterpret_cast<const unsigned char*>(tuid);
#if defined(_WIN32)
    const unsigned char order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    const unsigned char order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    std::string text;
    char hex[3];
    for (unsigned char i : order) {
        // Three chars hold two hex digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02X", b[i]);
        text += hex;
    }
    return text;
}

}  // namespace korvane::vst3
