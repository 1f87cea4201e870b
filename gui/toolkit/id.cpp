/*
 * Derives child ids by hashing the parent's mixed value with the bytes of a text or a 64-bit
 * number. Each kind starts from its own constant and ends with a final mix. A result of zero is
 * turned into 1, since zero is the none id.
 */
#include "gui/toolkit/id.h"

namespace korvane::gui {
namespace {

constexpr uint64_t kPrime = 0x100000001b3ull;

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

uint64_t nonzero(uint64_t h) { return h == 0 ? 1 : h; }

}  // namespace

Id Id::with(std::string_view text) const {
  uint64_t h = mix(value_) ^ 0x74657874ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= kPrime;
  }
  // The length keeps ("ab", "c") apart from ("a", "bc").
  h ^= text.size();
  h *= kPrime;
  return Id(nonzero(mix(h)));
}

Id Id::with_number(uint64_t n) const {
  uint64_t h = mix(value_) ^ 0x6e756dull;
  // Hashes all eight bytes, lowest first, so any integer that casts to the same 64-bit value gives
  // the same id.
  for (int i = 0; i < 8; ++i) {
    h ^= (n >> (8 * i)) & 0xff;
    h *= kPrime;
  }
  return Id(nonzero(mix(h)));
}

}  // namespace korvane::gui
