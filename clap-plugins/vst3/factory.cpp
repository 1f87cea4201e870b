/*
 * Keeps one shared VST3 factory for the module behind a mutex-guarded global pointer.
 * get_plugin_factory either adds a reference to the live factory or acquires the CLAP side and
 * builds a new one; the last release clears the global and deletes the factory, whose destructor
 * releases that side. Class info records are filled from the side's class list, and createInstance
 * builds a Vst3Plugin for the matching class id with the stored host context, then hands out the
 * requested interface.
 */
#include "clap-plugins/vst3/factory.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "clap-plugins/vst3/clap_side.h"
#include "clap-plugins/vst3/com.h"
#include "clap-plugins/vst3/plugin.h"
#include "clap-plugins/vst3/utf16.h"

namespace korvane::vst3 {
namespace {

// Written as the SDK version of every class in the second and Unicode class info records.
constexpr const char* kSdkVersion = "VST 3.7.14";

class Factory;
// Guards g_factory; get_plugin_factory holds it across its lookup, and release takes it only when
// the count reaches zero.
std::mutex g_factory_mutex;
// The factory handed out last, or null after it was released.
Factory* g_factory = nullptr;

class Factory final : public IPluginFactory3 {
public:
    explicit Factory(const ClapSide& side) : side_(side) {}
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Only while someone still holds it.
    bool try_add_ref() {
        // A CAS loop refuses to revive a factory whose count already hit zero. Such a factory may
        // still be in g_factory while its release waits for the mutex. get_plugin_factory then
        // builds a new one, and that release sees g_factory is no longer itself and leaves it
        // alone. A failed compare_exchange_weak reloads n, so the loop re-checks zero each time.
        uint32 n = refs_.load();
        while (n != 0)
            if (refs_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }

    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override {
        if (obj == nullptr) return kInvalidArgument;
        // A null interface id is never answered; any id other than the four factory interfaces
        // falls to no_interface.
        if (asked != nullptr &&
            (answer<FUnknown>(asked, this, obj) || answer<IPluginFactory>(asked, this, obj) ||
             answer<IPluginFactory2>(asked, this, obj) || answer<IPluginFactory3>(asked, this, obj)))
            return kResultOk;
        return no_interface(obj);
    }
    uint32 KORVANE_VST3_API addRef() noexcept override { return ++refs_; }
    uint32 KORVANE_VST3_API release() noexcept override {
        const uint32 left = --refs_;
        if (left == 0) {
            {
                std::lock_guard lock(g_factory_mutex);
                // A newer factory may already have replaced this one, so the global is cleared
                // only while it still points here.
                if (g_factory == this) g_factory = nullptr;
            }
            // Deletion happens after the lock is dropped, so the destructor's release_side runs
            // without holding the factory mutex.
            delete this;
        }
        return left;
    }

    tresult KORVANE_VST3_API getFactoryInfo(PFactoryInfo* info) noexcept override {
        return host_call([&]() -> tresult {
            if (info == nullptr) return kInvalidArgument;
            // The struct is zeroed first, so text shorter than a field is left terminated and
            // unused fields are zero.
            std::memset(info, 0, sizeof *info);
            to_field(side_.vendor, info->vendor, sizeof info->vendor);
            to_field(side_.url, info->url, sizeof info->url);
            to_field(side_.email, info->email, sizeof info->email);
            info->flags = kUnicode;
            return kResultOk;
        });
    }

    // One class per record in the side's class list, in the same order that getClassInfo indexes.
    int32 KORVANE_VST3_API countClasses() noexcept override { return static_cast<int32>(side_.classes.size()); }

    tresult KORVANE_VST3_API getClassInfo(int32 index, PClassInfo* info) noexcept override { return fill(index, info); }
    tresult KORVANE_VST3_API getClassInfo2(int32 index, PClassInfo2* info) noexcept override {
        return fill(index, info);
    }
    tresult KORVANE_VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept override {
        return host_call([&]() -> tresult { return fill(index, info); });
    }

    tresult KORVANE_VST3_API createInstance(FIDString cid, FIDString asked, void** obj) noexcept override {
        return host_call([&]() -> tresult {
            if (obj == nullptr) return kInvalidArgument;
            *obj = nullptr;
            if (cid == nullptr || asked == nullptr) return kNoInterface;
            // Classes are matched by a linear search on the 16-byte class id; no match gives
            // kNoInterface.
            for (const ClassRecord& r : side_.classes) {
                if (!same_uid(cid, r.cid.bytes)) continue;
                // The side reference is taken for the new plugin; it is released here only if
                // construction throws, and the exception is rethrown.
                const ClapSide* side = acquire_side();
                if (side == nullptr) return kNoInterface;
                Vst3Plugin* plugin = nullptr;
                try {
                    plugin = new Vst3Plugin(*side, r, context_.get());
                } catch (...) {
                    release_side();
                    throw;
                }
                const tresult result = plugin->queryInterface(asked, obj);
                // The construction reference is dropped after queryInterface, so the plugin lives
                // on only through what queryInterface handed back; on failure it goes away here.
                plugin->release();
                return result == kResultOk ? kResultOk : no_interface(obj);
            }
            return kNoInterface;
        });
    }

    tresult KORVANE_VST3_API setHostContext(FUnknown* context) noexcept override {
        return host_call([&]() -> tresult {
            // The stored context is passed to each plugin created after this call.
            context_ = Owned<FUnknown>::share(context);
            return kResultOk;
        });
    }

private:
    // The overload is chosen by the destination's element type: narrow fields are copied, char16
    // fields are converted to UTF-16, and the array length N is the limit.
    template <std::size_t N>
    static void put(std::string_view text, char (&out)[N]) {
        to_field(text, out, N);
    }
    template <std::size_t N>
    static void put(std::string_view text, char16 (&out)[N]) {
        to_utf16(text, out, N);
    }

    // The three class info records share their first fields; the second and
    // the Unicode one add the same texts, narrow or wide.
    template <class Info>
    tresult fill(int32 index, Info* info) const {
        const ClassRecord* r = record(index);
        if (r == nullptr || info == nullptr) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, r->cid.bytes, 16);
        info->cardinality = kManyInstances;
        put(kVstAudioEffectClass, info->category);
        put(r->name, info->name);
        if constexpr (!std::is_same_v<Info, PClassInfo>) {
            info->classFlags = 0;
            put(r->sub_categories, info->subCategories);
            put(r->vendor, info->vendor);
            put(r->version, info->version);
            put(kSdkVersion, info->sdkVersion);
        }
        return kResultOk;
    }

    // Private, so the only deletion is release's delete this. The host context is dropped before
    // the side reference taken in get_plugin_factory is released.
    ~Factory() {
        context_.reset();
        release_side();
    }
    const ClassRecord* record(int32 index) const {
        // Negative indices are rejected before the unsigned comparison, which would otherwise wrap
        // them to huge values.
        if (index < 0 || static_cast<std::size_t>(index) >= side_.classes.size()) return nullptr;
        return &side_.classes[static_cast<std::size_t>(index)];
    }

    // A reference into the side, which stays valid while this factory holds its side reference.
    const ClapSide& side_;
    // Starts at 1 for the reference that get_plugin_factory returns.
    std::atomic<uint32> refs_{1};
    Owned<FUnknown> context_;
};

}  // namespace

IPluginFactory* get_plugin_factory() {
    std::lock_guard lock(g_factory_mutex);
    // The live factory is reused only if try_add_ref succeeds; otherwise a new factory replaces
    // the pointer.
    if (g_factory != nullptr && g_factory->try_add_ref()) return g_factory;
    const ClapSide* side = acquire_side();
    // Without a CLAP side there is no factory, and the host gets null.
    if (side == nullptr) return nullptr;
    try {
        g_factory = new Factory(*side);
    } catch (...) {
        // If allocation throws, the side reference is given back before the exception is rethrown.
        release_side();
        throw;
    }
    return g_factory;
}

}  // namespace korvane::vst3
