#pragma once
// A host's IBStream as the CLAP state streams. Calls the host gets wrong
// (errors, negative counts, more bytes than asked) end the transfer.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

class StreamReader {
public:
    explicit StreamReader(IBStream* stream);
    const clap_istream* clap() const { return &stream_; }

private:
    static int64_t CLAP_ABI read_cb(const clap_istream* stream, void* buffer, uint64_t size) noexcept;
    IBStream* host_;
    clap_istream stream_;
};

class StreamWriter {
public:
    explicit StreamWriter(IBStream* stream);
    const clap_ostream* clap() const { return &stream_; }

private:
    static int64_t CLAP_ABI write_cb(const clap_ostream* stream, const void* buffer, uint64_t size) noexcept;
    IBStream* host_;
    clap_ostream stream_;
};

}  // namespace korvane::vst3
