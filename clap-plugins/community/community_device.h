#pragma once
#include <cstddef>
#include <cstdint>

#include "clap-plugins/community/community_abi.h"
#include "engine/catalogue/builtin_row.h"
#include "engine/device/device.h"

namespace korvane::community {

// The device over a community module's routines. After any failing routine
// it writes silence until it is prepared again; its output stays within
// [-8, 8] and non-finite samples become 0.
class CommunityDevice final : public Device {
public:
    CommunityDevice(const CommunityAbi* abi, const catalogue::BuiltinRow* row, std::uint32_t latency);
    ~CommunityDevice() override;
    CommunityDevice(const CommunityDevice&) = delete;
    CommunityDevice& operator=(const CommunityDevice&) = delete;

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    bool set_param(std::size_t index, double value) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override { return latency_; }

    bool failed() const { return failed_; }
    std::uint32_t max_frames() const { return max_frames_; }

private:
    const CommunityAbi* abi_;
    const catalogue::BuiltinRow* row_;
    std::uint32_t latency_;
    void* instance_ = nullptr;
    std::uint32_t max_frames_ = 0;
    bool failed_ = false;
};

}  // namespace korvane::community
