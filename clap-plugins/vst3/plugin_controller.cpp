// The controller face: parameters, the controller's view of the state, and the editor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "clap-plugins/vst3/plug_view.h"
#include "clap-plugins/vst3/plugin.h"
#include "clap-plugins/vst3/utf16.h"
#include "clap-plugins/window/window_api.h"

namespace korvane::vst3 {
namespace {

// Limit passed to from_utf16 when getParamValueByString converts the host's parameter text.
constexpr std::size_t kLongestHostText = 1024;

}  // namespace

// One object: the component's initialise and terminate are the only ones.
tresult KORVANE_VST3_API Vst3Plugin::Controller::initialize(FUnknown* context) noexcept {
    // If the component face has already created the CLAP instance, this reports success and does
    // nothing more. Otherwise it initialises the shared owner with this context, so either face
    // can be initialised first.
    return host_call([&]() -> tresult { return owner_.plugin_ != nullptr ? kResultOk : owner_.initialize(context); });
}

// Does nothing, so the shared instance stays alive after the host terminates the controller.
tresult KORVANE_VST3_API Vst3Plugin::Controller::terminate() noexcept { return kResultOk; }

// The component already holds the state; the controller takes its values.
tresult KORVANE_VST3_API Vst3Plugin::Controller::setComponentState(IBStream*) noexcept {
    // The stream is ignored. refresh_values re-reads every parameter from the plug-in into
    // values_, so getParamNormalized then shows the loaded state. Before initialisation this gives
    // kResultFalse.
    return host_call([&]() -> tresult {
        if (owner_.plugin_ == nullptr) return kResultFalse;
        owner_.refresh_values();
        return kResultOk;
    });
}

// The controller keeps no state of its own. setState ignores the stream, getState writes nothing,
// and both succeed.
tresult KORVANE_VST3_API Vst3Plugin::Controller::setState(IBStream*) noexcept { return kResultOk; }
tresult KORVANE_VST3_API Vst3Plugin::Controller::getState(IBStream*) noexcept { return kResultOk; }

int32 KORVANE_VST3_API Vst3Plugin::Controller::getParameterCount() noexcept {
    // The count is the size of the parameter table; indexes and ids used below all refer to that
    // table.
    return host_call(int32{0}, [&]() -> int32 { return static_cast<int32>(owner_.table_.size()); });
}

tresult KORVANE_VST3_API Vst3Plugin::Controller::getParameterInfo(int32 paramIndex, ParameterInfo& info) noexcept {
    return host_call([&]() -> tresult {
        // The sign is checked before the cast, so -1 is rejected and never wraps to a huge size_t
        // that fill_info would see.
        if (paramIndex < 0 || static_cast<std::size_t>(paramIndex) >= owner_.table_.size()) return kInvalidArgument;
        owner_.table_.fill_info(static_cast<std::size_t>(paramIndex), info);
        return kResultOk;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::Controller::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                                       String128 string) noexcept {
    return host_call([&]() -> tresult {
        // An unknown id, a null output buffer, a plug-in without value_to_text, or a call off the
        // main thread all give kResultFalse.
        const std::optional<std::size_t> index = owner_.table_.index_of_id(id);
        const clap_plugin_params* params = owner_.params();
        if (!index || string == nullptr || params == nullptr || params->value_to_text == nullptr ||
            !owner_.on_main_thread())
            return kResultFalse;
        const ParamEntry& entry = owner_.table_[*index];
        char text[256] = {};
        // The normalized value is mapped to the plug-in's plain value before formatting. The
        // plug-in gets the whole 256-byte buffer.
        if (!params->value_to_text(owner_.plugin_, entry.clap, entry.to_plain(valueNormalized), text, sizeof text))
            return kResultFalse;
        // Forces a terminator in case the plug-in filled all 256 bytes. to_utf16 then writes at
        // most 128 units into the String128.
        text[sizeof text - 1] = '\0';
        to_utf16(text, string, 128);
        return kResultOk;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::Controller::getParamValueByString(ParamID id, TChar* string,
                                                                       ParamValue& valueNormalized) noexcept {
    return host_call([&]() -> tresult {
        const std::optional<std::size_t> index = owner_.table_.index_of_id(id);
        const clap_plugin_params* params = owner_.params();
        if (!index || params == nullptr || params->text_to_value == nullptr || !owner_.on_main_thread())
            return kResultFalse;
        const std::optional<std::string> text = from_utf16(string, kLongestHostText);
        // An empty optional from from_utf16 means the host text could not be used.
        if (!text) return kResultFalse;
        const ParamEntry& entry = owner_.table_[*index];
        double plain = 0.0;
        // A non-finite plain value, such as a parsed NaN, is refused. It never reaches
        // to_normalized or the host.
        if (!params->text_to_value(owner_.plugin_, entry.clap, text->c_str(), &plain) || !std::isfinite(plain))
            return kResultFalse;
        valueNormalized = entry.to_normalized(plain);
        return kResultOk;
    });
}

ParamValue KORVANE_VST3_API Vst3Plugin::Controller::normalizedParamToPlain(ParamID id,
                                                                           ParamValue valueNormalized) noexcept {
    return host_call(ParamValue{0.0}, [&]() -> ParamValue {
        const std::optional<std::size_t> index = owner_.table_.index_of_id(id);
        // For an unknown id the value comes back unchanged, so 0.25 stays 0.25;
        // normalizedParamToPlain and plainParamToNormalized both behave this way.
        return index ? owner_.table_[*index].to_plain(valueNormalized) : valueNormalized;
    });
}

ParamValue KORVANE_VST3_API Vst3Plugin::Controller::plainParamToNormalized(ParamID id, ParamValue plainValue) noexcept {
    return host_call(ParamValue{0.0}, [&]() -> ParamValue {
        const std::optional<std::size_t> index = owner_.table_.index_of_id(id);
        return index ? owner_.table_[*index].to_normalized(plainValue) : plainValue;
    });
}

ParamValue KORVANE_VST3_API Vst3Plugin::Controller::getParamNormalized(ParamID id) noexcept {
    return host_call(ParamValue{0.0}, [&]() -> ParamValue {
        const std::optional<std::size_t> index = owner_.table_.index_of_id(id);
        // Reads the cache, not the plug-in. values_ is written by setParamNormalized, deliver_edit
        // and refresh_values. An unknown id reads as 0.0.
        return index ? owner_.values_[*index].load(std::memory_order_relaxed) : 0.0;
    });
}

// Never calls the host. While the host is not processing the value also goes
// to the plug-in, so that its state says the same; while processing it comes
// with the host's parameter changes.
tresult KORVANE_VST3_API Vst3Plugin::Controller::setParamNormalized(ParamID id, ParamValue value) noexcept {
    return host_call([&]() -> tresult {
        const std::optional<std::size_t> index = owner_.table_.index_of_id(id);
        // NaN and infinity are rejected. Finite values outside the range are clamped, so 1.7 is
        // stored as 1.0 and -0.2 as 0.0.
        if (!index || !std::isfinite(value)) return kInvalidArgument;
        value = std::clamp(value, 0.0, 1.0);
        owner_.values_[*index].store(value, std::memory_order_relaxed);
        // When this test fails, only the cache changes. flush_on_main sends one param event, and
        // anything the plug-in reports back waits in main_edits_ for service.
        if (owner_.on_main_thread() && !owner_.processing_.load(std::memory_order_acquire)) {
            const ParamEntry& entry = owner_.table_[*index];
            // The flush gets the plain value derived from the clamped normalized value, not the
            // host's original.
            owner_.flush_on_main(&entry, entry.to_plain(value));
        }
        return kResultOk;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::Controller::setComponentHandler(IComponentHandler* handler) noexcept {
    return host_call([&]() -> tresult {
        // handler2_ is dropped first, so an IComponentHandler2 from the previous handler is not
        // kept alongside the new one. service calls setDirty only when the query found that
        // interface.
        owner_.handler2_.reset();
        owner_.handler_ = Owned<IComponentHandler>::share(handler);
        owner_.handler2_ = Owned<IComponentHandler2>(query<IComponentHandler2>(handler));
        return kResultOk;
    });
}

IPlugView* KORVANE_VST3_API Vst3Plugin::Controller::createView(FIDString name) noexcept {
    return host_call(static_cast<IPlugView*>(nullptr), [&]() -> IPlugView* {
        // Only the editor view type is created, and only on the main thread.
        if (name == nullptr || std::strcmp(name, kEditorViewType) != 0 || !owner_.on_main_thread()) return nullptr;
        const clap_plugin_gui* gui = owner_.gui_;
        // One view at a time: while view_ is set, a second createView returns null. A plug-in
        // without the gui extension, or one that does not support the window API as an embedded
        // window, also gets null.
        if (gui == nullptr || gui->is_api_supported == nullptr || owner_.view_ != nullptr ||
            !gui->is_api_supported(owner_.plugin_, window::kClapWindowApi, false))
            return nullptr;
        // view_ is set here and cleared by view_gone once this PlugView reports it is gone.
        auto* view = new PlugView(owner_);
        owner_.view_ = view;
        return view;
    });
}

}  // namespace korvane::vst3
