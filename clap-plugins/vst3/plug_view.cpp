/*
 * Implements the VST3 editor view on top of the owning plugin's CLAP gui extension. The view holds
 * a reference on its owner from construction to destruction and reports to it when it is attached,
 * removed or gone. The CLAP editor is created on demand by ensure_editor, on the main thread only,
 * from attached, getSize, onSize or checkSizeConstraint, and it gets any scale set before then.
 * drop_editor destroys it on removal, failed attachment or destruction, and size and scale calls
 * pass through to the gui extension.
 */
#include "clap-plugins/vst3/plug_view.h"

#include <cstring>

#include "clap-plugins/vst3/com.h"
#include "clap-plugins/vst3/plugin.h"
#include "clap-plugins/window/window_api.h"

namespace korvane::vst3 {
namespace {

// The host's window of this platform: an X11 window id, or an HWND on Windows.
bool is_native(FIDString type) { return type != nullptr && std::strcmp(type, window::kVst3PlatformType) == 0; }

}  // namespace

// The reference keeps owner_ valid for the view's whole life.
PlugView::PlugView(Vst3Plugin& owner) : owner_(owner) { owner_.addRef(); }

// The editor is dropped while the owner's gui is still reachable; the owner is released last,
// since that release may destroy it.
PlugView::~PlugView() {
    drop_editor();
    owner_.view_gone(this);
    owner_.release();
}

tresult KORVANE_VST3_API PlugView::queryInterface(const TUID asked, void** obj) noexcept {
    if (obj == nullptr) return kInvalidArgument;
    // The static_casts pick the subobject that matches each interface; FUnknown is answered
    // through IPlugView.
    if (asked != nullptr &&
        (answer<FUnknown>(asked, static_cast<IPlugView*>(this), obj) ||
         answer<IPlugView>(asked, static_cast<IPlugView*>(this), obj) ||
         answer<IPlugViewContentScaleSupport>(asked, static_cast<IPlugViewContentScaleSupport*>(this), obj)))
        return kResultOk;
    return no_interface(obj);
}

uint32 KORVANE_VST3_API PlugView::addRef() noexcept { return ++refs_; }

uint32 KORVANE_VST3_API PlugView::release() noexcept {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Returns false without a plugin or gui, or off the main thread. Once created_ is set, later calls
// return true without creating again. A positive scale_ from an earlier setContentScaleFactor is
// applied to the new editor.
bool PlugView::ensure_editor() {
    const clap_plugin* plugin = owner_.clap();
    const clap_plugin_gui* gui = owner_.gui();
    if (plugin == nullptr || gui == nullptr || !owner_.on_main_thread()) return false;
    if (created_) return true;
    if (!gui->create(plugin, window::kClapWindowApi, false)) return false;
    created_ = true;
    if (scale_ > 0.0) gui->set_scale(plugin, scale_);
    return true;
}

// The editor is destroyed only if it was created, and the owner hears of the removal only if it
// was told of the attachment; with both flags cleared, a second call does nothing.
void PlugView::drop_editor() {
    if (created_ && owner_.clap() != nullptr && owner_.gui() != nullptr) owner_.gui()->destroy(owner_.clap());
    created_ = false;
    if (attached_) owner_.view_removed(this);
    attached_ = false;
}

tresult KORVANE_VST3_API PlugView::isPlatformTypeSupported(FIDString type) noexcept {
    return host_call([&]() -> tresult { return is_native(type) ? kResultTrue : kResultFalse; });
}

tresult KORVANE_VST3_API PlugView::attached(void* parent, FIDString type) noexcept {
    return host_call([&]() -> tresult {
        if (!is_native(type) || parent == nullptr) return kInvalidArgument;
        // A second attach without removed in between is refused.
        if (attached_) return kResultFalse;
        Owned<IRunLoop> loop{query<IRunLoop>(frame_)};
        // attached_ is set before the editor is built so that drop_editor on failure also sends
        // view_removed, undoing view_attached.
        owner_.view_attached(this, loop.get());
        attached_ = true;
        const clap_plugin_gui* gui = owner_.gui();
        clap_window window{};
        window.api = window::kClapWindowApi;
        window::set_window_handle(window, reinterpret_cast<std::uintptr_t>(parent));
        // If ensure_editor fails, the condition stops before gui is used, so a null gui is never
        // called.
        if (!ensure_editor() || !gui->set_parent(owner_.clap(), &window) || !gui->show(owner_.clap())) {
            drop_editor();
            return kResultFalse;
        }
        return kResultOk;
    });
}

tresult KORVANE_VST3_API PlugView::removed() noexcept {
    return host_call([&]() -> tresult {
        // Removal without attachment is refused and leaves the editor alone.
        if (!attached_) return kResultFalse;
        drop_editor();
        return kResultOk;
    });
}

// Wheel and key events are reported as not handled; focus changes are accepted.
tresult KORVANE_VST3_API PlugView::onWheel(float) noexcept { return kResultFalse; }
tresult KORVANE_VST3_API PlugView::onKeyDown(char16, int16, int16) noexcept { return kResultFalse; }
tresult KORVANE_VST3_API PlugView::onKeyUp(char16, int16, int16) noexcept { return kResultFalse; }
tresult KORVANE_VST3_API PlugView::onFocus(TBool) noexcept { return kResultOk; }

tresult KORVANE_VST3_API PlugView::getSize(ViewRect* size) noexcept {
    return host_call([&]() -> tresult {
        if (size == nullptr) return kInvalidArgument;
        uint32_t width = 0, height = 0;
        // Asking for the size creates the editor if needed; the rect starts at the origin.
        if (!ensure_editor() || !owner_.gui()->get_size(owner_.clap(), &width, &height)) return kResultFalse;
        *size = {0, 0, static_cast<int32>(width), static_cast<int32>(height)};
        return kResultOk;
    });
}

tresult KORVANE_VST3_API PlugView::onSize(ViewRect* newSize) noexcept {
    return host_call([&]() -> tresult {
        if (newSize == nullptr) return kInvalidArgument;
        const int32 width = newSize->right - newSize->left, height = newSize->bottom - newSize->top;
        // A zero or negative width or height is refused before the editor is touched.
        if (width <= 0 || height <= 0 || !ensure_editor()) return kResultFalse;
        return owner_.gui()->set_size(owner_.clap(), static_cast<uint32_t>(width), static_cast<uint32_t>(height))
                   ? kResultOk
                   : kResultFalse;
    });
}

tresult KORVANE_VST3_API PlugView::setFrame(IPlugFrame* frame) noexcept {
    return host_call([&]() -> tresult {
        frame_ = frame;
        return kResultOk;
    });
}

tresult KORVANE_VST3_API PlugView::canResize() noexcept {
    return host_call([&]() -> tresult {
        const clap_plugin_gui* gui = owner_.gui();
        // Resizability is asked only when the gui offers can_resize, and no editor is created
        // here.
        if (owner_.clap() == nullptr || gui == nullptr || gui->can_resize == nullptr) return kResultFalse;
        return gui->can_resize(owner_.clap()) ? kResultTrue : kResultFalse;
    });
}

tresult KORVANE_VST3_API PlugView::checkSizeConstraint(ViewRect* rect) noexcept {
    return host_call([&]() -> tresult {
        if (rect == nullptr) return kInvalidArgument;
        const int32 width = rect->right - rect->left, height = rect->bottom - rect->top;
        if (!ensure_editor()) return kResultFalse;
        // Negative sizes are passed as 0; the adjusted size is written back while left and top are
        // kept.
        uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 0, h = height > 0 ? static_cast<uint32_t>(height) : 0;
        if (!owner_.gui()->adjust_size(owner_.clap(), &w, &h)) return kResultFalse;
        rect->right = rect->left + static_cast<int32>(w);
        rect->bottom = rect->top + static_cast<int32>(h);
        return kResultTrue;
    });
}

tresult KORVANE_VST3_API PlugView::setContentScaleFactor(ScaleFactor factor) noexcept {
    return host_call([&]() -> tresult {
        // Only factors in (0, 16] are accepted; NaN fails the first test.
        if (!(factor > 0.0f) || factor > 16.0f) return kInvalidArgument;
        scale_ = factor;
        // Before the editor exists the factor is only stored; ensure_editor applies it later.
        if (!created_) return kResultOk;
        if (!owner_.gui()->set_scale(owner_.clap(), scale_)) return kResultFalse;
        uint32_t width = 0, height = 0;
        // After a scale change on an attached editor, the host frame is asked to resize to the
        // editor's new size.
        if (attached_ && owner_.gui()->get_size(owner_.clap(), &width, &height)) request_resize(width, height);
        return kResultOk;
    });
}

bool PlugView::request_resize(uint32_t width, uint32_t height) {
    // There is no frame to ask, or no window to resize, until setFrame and attached have both
    // happened.
    if (frame_ == nullptr || !attached_) return false;
    ViewRect rect{0, 0, static_cast<int32>(width), static_cast<int32>(height)};
    return frame_->resizeView(this, &rect) == kResultOk;
}

}  // namespace korvane::vst3
