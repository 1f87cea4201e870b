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

    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    uint32 KORVANE_VST3_API addRef() override;
    uint32 KORVANE_VST3_API release() override;

    tresult KORVANE_VST3_API isPlatformTypeSupported(FIDString type) override;
    tresult KORVANE_VST3_API attached(void* parent, FIDString type) override;
    tresult KORVANE_VST3_API removed() override;
    tresult KORVANE_VST3_API onWheel(float distance) override;
    tresult KORVANE_VST3_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult KORVANE_VST3_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult KORVANE_VST3_API getSize(ViewRect* size) override;
    tresult KORVANE_VST3_API onSize(ViewRect* newSize) override;
    tresult KORVANE_VST3_API onFocus(TBool state) override;
    tresult KORVANE_VST3_API setFrame(IPlugFrame* frame) override;
    tresult KORVANE_VST3_API canResize() override;
    tresult KORVANE_VST3_API checkSizeConstraint(ViewRect* rect) override;

    tresult KORVANE_VST3_API setContentScaleFactor(ScaleFactor factor) override;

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
