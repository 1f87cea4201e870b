#pragma once
// Small helpers for the objects this module hands to hosts.
#include <atomic>
#include <new>
#include <type_traits>

#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

// Every method a host or the plug-in calls runs its body through one of these,
// so that nothing it throws unwinds into the caller. A tresult body that runs
// out of memory gives kOutOfMemory, one that fails otherwise kInternalError; a
// body without a result just ends.
template <class Body>
auto host_call(Body&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    static_assert(std::is_void_v<Result> || std::is_same_v<Result, tresult>, "give the failure value");
    try {
        return body();
    } catch (const std::bad_alloc&) {
        if constexpr (!std::is_void_v<Result>) return kOutOfMemory;
    } catch (...) {
        if constexpr (!std::is_void_v<Result>) return kInternalError;
    }
}

// A body with another result gives `failed`.
template <class Result, class Body>
Result host_call(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

// Answers queryInterface for one interface held at `object`.
template <class Interface>
bool answer(const TUID asked, Interface* object, void** obj) {
    if (!same_uid(asked, Interface::iid.bytes)) return false;
    object->addRef();
    *obj = object;
    return true;
}

inline tresult no_interface(void** obj) {
    if (obj != nullptr) *obj = nullptr;
    return kNoInterface;
}

// Queries `from` for Interface; the result carries a reference or is null.
template <class Interface>
Interface* query(FUnknown* from) {
    if (from == nullptr) return nullptr;
    void* out = nullptr;
    if (from->queryInterface(Interface::iid.bytes, &out) != kResultOk) return nullptr;
    return static_cast<Interface*>(out);
}

// A reference this side owns.
template <class Interface>
class Owned {
public:
    Owned() = default;
    explicit Owned(Interface* adopted) : p_(adopted) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    ~Owned() { reset(); }

    // Takes a new reference to p.
    static Owned share(Interface* p) {
        if (p != nullptr) p->addRef();
        return Owned(p);
    }
    void reset() {
        if (p_ != nullptr) p_->release();
        p_ = nullptr;
    }
    Interface* get() const { return p_; }
    Interface* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    Interface* p_ = nullptr;
};

}  // namespace korvane::vst3
