#pragma once
// The editor as an IPlugView: the CLAP editor embedded in the host's X11
// window, its timers and descriptors on the host's run loop.
#include <atomic>

#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

class Vst3Plugin;

class PlugView final : public IPlugView, public IPlugViewContentScaleSupport {
public:
    // Holds a reference to the owner.
    explicit PlugView(Vst3Plugin& owner);
    PlugView(const PlugView&) = delete;
    PlugView& operator=(const PlugView&) = delete;

    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override;
    uint32 KORVANE_VST3_API addRef() noexcept override;
    uint32 KORVANE_VST3_API release() noexcept override;

    tresult KORVANE_VST3_API isPlatformTypeSupported(FIDString type) noexcept override;
    tresult KORVANE_VST3_API attached(void* parent, FIDString type) noexcept override;
    tresult KORVANE_VST3_API removed() noexcept override;
    tresult KORVANE_VST3_API onWheel(float distance) noexcept override;
    tresult KORVANE_VST3_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) noexcept override;
    tresult KORVANE_VST3_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) noexcept override;
    tresult KORVANE_VST3_API getSize(ViewRect* size) noexcept override;
    tresult KORVANE_VST3_API onSize(ViewRect* newSize) noexcept override;
    tresult KORVANE_VST3_API onFocus(TBool state) noexcept override;
    tresult KORVANE_VST3_API setFrame(IPlugFrame* frame) noexcept override;
    tresult KORVANE_VST3_API canResize() noexcept override;
    tresult KORVANE_VST3_API checkSizeConstraint(ViewRect* rect) noexcept override;

    tresult KORVANE_VST3_API setContentScaleFactor(ScaleFactor factor) noexcept override;

    // The plug-in asks for a new size; the host answers through onSize.
    bool request_resize(uint32_t width, uint32_t height);
    // The owner's CLAP instance goes away.
    void drop_editor();

private:
    ~PlugView();
    bool ensure_editor();

    Vst3Plugin& owner_;
    std::atomic<uint32> refs_{1};
    IPlugFrame* frame_ = nullptr;
    bool created_ = false;
    bool attached_ = false;
    double scale_ = 0.0;  // none given yet
};

}  // namespace korvane::vst3
