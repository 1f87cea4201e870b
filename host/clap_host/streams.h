#pragma once
// Memory streams for state save and load. A stream may move fewer bytes per
// call than asked, as hosts do; plug-ins must loop.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::host {

struct StreamChunks {
    uint64_t read_limit = std::numeric_limits<uint64_t>::max();   // bytes per read call
    uint64_t write_limit = std::numeric_limits<uint64_t>::max();  // bytes per write call
};
inline constexpr StreamChunks whole_stream{};
inline constexpr StreamChunks small_chunks{17, 23};

class InputStream {
public:
    InputStream(std::span<const uint8_t> bytes, uint64_t read_limit);
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    const clap_istream* clap() const { return &stream_; }
    uint64_t position() const { return position_; }
    uint32_t calls() const { return calls_; }

private:
    static int64_t CLAP_ABI read_cb(const clap_istream* stream, void* buffer, uint64_t size);

    std::span<const uint8_t> bytes_;
    uint64_t read_limit_;
    uint64_t position_ = 0;
    uint32_t calls_ = 0;
    clap_istream stream_;
};

class OutputStream {
public:
    explicit OutputStream(uint64_t write_limit);
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    const clap_ostream* clap() const { return &stream_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }
    uint32_t calls() const { return calls_; }

private:
    static int64_t CLAP_ABI write_cb(const clap_ostream* stream, const void* buffer, uint64_t size);

    std::vector<uint8_t> bytes_;
    uint64_t write_limit_;
    uint32_t calls_ = 0;
    clap_ostream stream_;
};

}  // namespace korvane::host
