#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/dsp/lumo/mip_levels.h"
#include "engine/dsp/lumo/table_cache.h"
#include "engine/dsp/lumo/user_tables.h"

using namespace korvane::lumo;

namespace {

// Records as the format lays them out, then standard base64, written here by hand.
std::string encode(const std::vector<std::uint8_t>& b) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::uint32_t n = static_cast<std::uint32_t>(b[i]) << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                                (i + 2 < b.size() ? b[i + 2] : 0);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < b.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < b.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

void put_record(std::vector<std::uint8_t>& b, std::size_t index, std::uint16_t amplitude, std::uint16_t phase) {
    if (b.size() < 4 * (index + 1)) b.resize(4 * (index + 1));
    b[4 * index] = amplitude & 0xFF;
    b[4 * index + 1] = amplitude >> 8;
    b[4 * index + 2] = phase & 0xFF;
    b[4 * index + 3] = phase >> 8;
}

UserTable user(std::uint64_t frames, std::uint64_t harm, std::string data) {
    return {"t", "", frames, harm, std::move(data)};
}

}  // namespace

TEST(UserTables, RecordsBecomeBins) {
    // FF FF 00 40: amplitude 1, phase pi/2 into bin 1.
    const auto one = decode_user_table(user(1, 1, encode({0xFF, 0xFF, 0x00, 0x40})));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0][1].real(), 0.0f, 1e-6);
    EXPECT_NEAR(one[0][1].imag(), 1.0f, 1e-6);
    EXPECT_EQ(one[0][0], Bin{});

    // Frame-major with stride H: record (f, k) at index f H + k fills bin k + 1 of frame f.
    std::vector<std::uint8_t> b;
    put_record(b, 0 * 3 + 2, 32768, 0);      // frame 0, harmonic 3
    put_record(b, 1 * 3 + 0, 65535, 32768);  // frame 1, harmonic 1, phase pi
    const auto two = decode_user_table(user(2, 3, encode(b)));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0][3].real(), 32768.0 / 65535, 1e-6);
    EXPECT_NEAR(two[1][1].real(), -1.0, 1e-6);
    for (std::size_t k = 4; k < kSpectrumBins; ++k) ASSERT_EQ(two[0][k], Bin{});
}

TEST(UserTables, FramesAndHarmonicsAreClamped) {
    struct Case {
        std::uint64_t frames, harm;
        std::size_t want_frames, stride;
    };
    for (const Case& c : {Case{0, 0, 1, 1}, Case{40, 5, 32, 5}, Case{2, 2000, 2, 1023}, Case{32, 1023, 32, 1023}}) {
        std::vector<std::uint8_t> b;
        put_record(b, 0, 65535, 0);
        put_record(b, 1, 65535, 0);              // harmonic 2 of frame 0, or frame 1 when H is 1
        put_record(b, c.stride, 65535, 16384);   // first record of frame 1
        put_record(b, 32 * c.stride, 65535, 0);  // a frame 32 that is never read
        const auto spectra = decode_user_table(user(c.frames, c.harm, encode(b)));
        ASSERT_EQ(spectra.size(), c.want_frames) << c.frames;
        EXPECT_EQ(spectra[0][1], Bin(1.0f, 0.0f));
        if (c.want_frames > 1) {
            EXPECT_NEAR(spectra[1][1].imag(), 1.0f, 1e-6) << "stride " << c.stride;
        }
        if (c.stride == 1) {
            EXPECT_EQ(spectra[0][2], Bin{});  // one harmonic: only the first record of frame 0
        }
    }
}

TEST(UserTables, BadOrShortDataTouchesOnlyItsOwnBins) {
    std::vector<std::uint8_t> b;
    put_record(b, 0, 65535, 0);
    put_record(b, 1, 65535, 0);
    std::string data = encode(std::vector<std::uint8_t>(b.begin(), b.begin() + 7));  // second record cut short
    const auto short_one = decode_user_table(user(1, 4, data));
    EXPECT_EQ(short_one[0][1], Bin(1.0f, 0.0f));
    EXPECT_EQ(short_one[0][2], Bin{});
    for (const char* bad : {"A", "AAA=", "@@@@", "Zh=="}) {
        const auto spectra = decode_user_table(user(3, 4, bad));
        ASSERT_EQ(spectra.size(), 3u);
        for (const Spectrum& s : spectra)
            for (const Bin& bin : s) ASSERT_EQ(bin, Bin{}) << bad;
    }
}

TEST(UserTables, BuiltTablesAreOwnedAndNormalised) {
    // Frame 0: one full cosine (peak 1.0 after normalising); frame 1: all amplitudes zero (a unit sine).
    std::vector<std::uint8_t> b;
    put_record(b, 0, 65535, 0);
    put_record(b, 2, 0, 0);
    put_record(b, 3, 0, 0);
    const TableRef table = build_user_wavetable(user(2, 2, encode(b)));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->frames, 2u);
    EXPECT_EQ(table.use_count(), 1u);
    for (std::size_t m = 0; m < kMipLevels; ++m) {
        const float* cosine = table->cycle(m, 0);
        const float* sine = table->cycle(m, 1);
        EXPECT_NEAR(cosine[0], 1.0f, 1e-6);
        EXPECT_NEAR(cosine[1024], -1.0f, 1e-6);
        EXPECT_NEAR(sine[512], 1.0f, 1e-6);
        EXPECT_NEAR(sine[0], 0.0f, 1e-6);
        EXPECT_EQ(cosine[2048], cosine[0]);
    }
    // Not a bank table: none of the cache's slots hands it out.
    for (std::size_t i = 0; i < 160; ++i) ASSERT_NE(live_wavetable(i).get(), table.get());
    // Invalid data everywhere: a plain sine in every frame.
    const TableRef silent = build_user_wavetable(user(3, 10, "!!"));
    for (std::size_t f = 0; f < 3; ++f) EXPECT_NEAR(silent->cycle(0, f)[512], 1.0f, 1e-6);
}
