#pragma once
// The words a loader gives for what stopped it.
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace korvane::assets {

inline std::string system_message(const std::exception& e) {
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "not enough memory";
    return e.what();
}

// "{what}: {why}", or as much of it as memory allows (nothing at worst).
inline std::string failure_text(const char* what, const std::exception* e) noexcept {
    try {
        std::string text = what;
        if (e != nullptr) text += ": " + system_message(*e);
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace korvane::assets
