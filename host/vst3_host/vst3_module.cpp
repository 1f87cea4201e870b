/*
 * Locates the shared library inside a .vst3 bundle, loads it, resolves its factory, entry and exit
 * symbols, and reads the class list from the factory. bundle_layout validates the folder and
 * derives the library path that Vst3Module::load opens. The module keeps the library handle and
 * factory references until its destructor releases the factories, calls the exit function and
 * closes the library. shared_module caches modules per bundle string through weak pointers, so one
 * load is reused while any holder keeps it alive.
 */
#include "host/vst3_host/vst3_module.h"

#if !defined(_WIN32)
#include <sys/utsname.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "clap-plugins/vst3/class_id.h"
#include "engine/platform/shared_library.h"
#include "host/vst3_host/host_objects.h"

namespace korvane::host::vst3 {

BundleLayout bundle_layout(const std::string& bundle) {
    namespace fs = std::filesystem;
    BundleLayout out;
    const fs::path root(bundle);
    std::error_code ec;
    // Checks run in order: name, folder, library file, and the first failure is the only error
    // reported.
    if (root.extension() != ".vst3") {
        out.error = bundle + ": a bundle's name ends in .vst3";
        return out;
    }
    if (!fs::is_directory(root, ec)) {
        out.error = bundle + ": not a folder";
        return out;
    }
    out.stem = root.stem().string();
#if defined(_WIN32)
    const fs::path library = root / "Contents" / "x86_64-win" / (out.stem + ".vst3");
#else
    utsname machine{};
    uname(&machine);
    // For "Foo.vst3" on a machine whose uname reports x86_64 this gives
    // Foo.vst3/Contents/x86_64-linux/Foo.so.
    const fs::path library = root / "Contents" / (std::string(machine.machine) + "-linux") / (out.stem + ".so");
#endif
    // The error_code overloads report a filesystem error as a plain false rather than throwing.
    if (!fs::is_regular_file(library, ec)) {
        out.error = bundle + ": no " + library.string();
        return out;
    }
    out.library = library.string();
    return out;
}

std::string tuid_hex(const char* tuid) { return uid_text(tuid); }

std::shared_ptr<Vst3Module> Vst3Module::load(const std::string& bundle, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    const BundleLayout layout = bundle_layout(bundle);
    if (!layout.error.empty()) return fail(layout.error);
    std::shared_ptr<Vst3Module> m(new Vst3Module());
    m->stem_ = layout.stem;
    std::string why;
    m->handle_ = platform::open_library(layout.library, &why);
    if (m->handle_ == nullptr) return fail("cannot load " + layout.library + ": " + why);
    m->get_factory_ = reinterpret_cast<FactoryFn>(platform::library_symbol(m->handle_, "GetPluginFactory"));
    m->entry_ = reinterpret_cast<EntryFn>(platform::library_symbol(m->handle_, kModuleEntryName));
    m->exit_ = reinterpret_cast<ExitFn>(platform::library_symbol(m->handle_, kModuleExitName));
    // The handle is cleared after closing so the destructor skips the exit call, since entry was
    // never made.
    if (!m->get_factory_ || !m->entry_ || !m->exit_) {
        platform::close_library(m->handle_);
        m->handle_ = nullptr;
        std::string lacking = "the module lacks GetPluginFactory, ";
        lacking.append(kModuleEntryName).append(" or ").append(kModuleExitName);
        return fail(lacking);
    }
#if defined(_WIN32)
    const bool entered = m->entry_();
#else
    const bool entered = m->entry_(m->handle_);
#endif
    if (!entered) {
        platform::close_library(m->handle_);
        // Cleared for the same reason: a module whose entry refused gets no exit call.
        m->handle_ = nullptr;
        std::string refusal = kModuleEntryName;
        refusal.append(" refused");
        return fail(refusal);
    }
    m->factory_ = m->get_factory_();
    // Here entry has succeeded and handle_ is still set, so dropping m runs the destructor, which
    // calls the exit function and closes the library.
    if (m->factory_ == nullptr) return fail("GetPluginFactory gave no factory");
    void* f3 = nullptr;
    // IPluginFactory3 is optional; its reference is held for the module's lifetime and used by
    // classes().
    if (m->factory_->queryInterface(IPluginFactory3::iid.bytes, &f3) == kResultOk) m->factory3_ = static_cast<IPluginFactory3*>(f3);
    return m;
}

Vst3Module::~Vst3Module() {
    // Factory references are dropped before the exit function runs and the library is unloaded.
    if (factory3_) factory3_->release();
    if (factory_) factory_->release();
    // A null handle means load stopped before entry succeeded, so there is nothing to exit or
    // close.
    if (handle_ == nullptr) return;
    exit_();
    platform::close_library(handle_);
}

PFactoryInfo Vst3Module::factory_info() const {
    PFactoryInfo info{};
    factory_->getFactoryInfo(&info);
    return info;
}

std::vector<ClassInfo> Vst3Module::classes() const {
    std::vector<ClassInfo> out;
    void* f2 = nullptr;
    IPluginFactory2* factory2 = nullptr;
    // Queried per call and released at the end, unlike factory3_, which is held by the module.
    if (factory_->queryInterface(IPluginFactory2::iid.bytes, &f2) == kResultOk) factory2 = static_cast<IPluginFactory2*>(f2);
    const int32 count = factory_->countClasses();
    for (int32 i = 0; i < count; ++i) {
        ClassInfo c;
        PClassInfoW w{};
        PClassInfo2 two{};
        PClassInfo one{};
        // Each class falls back from the Unicode record to PClassInfo2 to PClassInfo
        // independently, so one class's refusal does not affect the others.
        if (factory3_ && factory3_->getClassInfoUnicode(i, &w) == kResultOk) {
            std::memcpy(c.cid.bytes, w.cid, 16);
            c.category.assign(w.category, strnlen(w.category, sizeof w.category));
            c.name = narrow(w.name, 64);
            c.cardinality = w.cardinality;
            c.flags = w.classFlags;
            c.sub_categories.assign(w.subCategories, strnlen(w.subCategories, sizeof w.subCategories));
            c.vendor = narrow(w.vendor, 64);
            c.version = narrow(w.version, 64);
            c.sdk_version = narrow(w.sdkVersion, 64);
        } else if (factory2 && factory2->getClassInfo2(i, &two) == kResultOk) {
            std::memcpy(c.cid.bytes, two.cid, 16);
            c.category.assign(two.category, strnlen(two.category, sizeof two.category));
            c.name.assign(two.name, strnlen(two.name, sizeof two.name));
            c.cardinality = two.cardinality;
            c.flags = two.classFlags;
            c.sub_categories.assign(two.subCategories, strnlen(two.subCategories, sizeof two.subCategories));
            c.vendor.assign(two.vendor, strnlen(two.vendor, sizeof two.vendor));
            c.version.assign(two.version, strnlen(two.version, sizeof two.version));
            c.sdk_version.assign(two.sdkVersion, strnlen(two.sdkVersion, sizeof two.sdkVersion));
        } else if (factory_->getClassInfo(i, &one) == kResultOk) {
            std::memcpy(c.cid.bytes, one.cid, 16);
            c.category.assign(one.category, strnlen(one.category, sizeof one.category));
            c.name.assign(one.name, strnlen(one.name, sizeof one.name));
            // The basic record has no flags, subcategories, vendor or versions, so those stay at
            // their defaults.
            c.cardinality = one.cardinality;
        } else {
            // A class that answers none of the three queries is left out of the result.
            continue;
        }
        out.push_back(std::move(c));
    }
    if (factory2) factory2->release();
    return out;
}

std::shared_ptr<Vst3Module> shared_module(const std::string& bundle, std::string* error) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Vst3Module>> loaded;
    // The lock spans the load itself, so concurrent callers for one bundle share a single load.
    std::lock_guard lock(mutex);
    // An expired or never-filled entry locks to null and falls through to a new load; keys are the
    // bundle string as given.
    if (auto m = loaded[bundle].lock()) return m;
    auto m = Vst3Module::load(bundle, error);
    // A failed load stores an empty weak pointer, so the next call for that bundle tries again.
    loaded[bundle] = m;
    return m;
}

}  // namespace korvane::host::vst3
