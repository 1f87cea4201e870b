#pragma once
// SipHash with C compression and D finalisation rounds over a byte stream,
// fed in pieces; the 64-bit result does not depend on how the bytes were split.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::hash {

template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ & 7));
            ++length_;
            if ((length_ & 7) == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }
    void write(std::string_view text) {
        write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void write_byte(std::uint8_t b) { write(std::span(&b, 1)); }
    // Eight bytes, least significant first.
    void write_u64(std::uint64_t x) {
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(x >> (8 * i));
        write(bytes);
    }

    std::uint64_t finish() const {
        SipHasher s = *this;
        const std::uint64_t last = (static_cast<std::uint64_t>(length_ & 0xFF) << 56) | tail_;
        s.compress(last);
        s.v2_ ^= 0xFF;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::size_t length_ = 0;
};

// The engine's hash of names and request keys: one compression round, three
// finalisation rounds.
using SipHash13 = SipHasher<1, 3>;
using SipHash24 = SipHasher<2, 4>;

}  // namespace korvane::hash
