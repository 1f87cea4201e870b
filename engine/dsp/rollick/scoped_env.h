#pragma once
// Sets or clears an environment variable for one test, restoring it after. Values are UTF-8.
// Windows keeps no empty variables: an empty value clears it there.
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/platform/environment.h"
#if defined(_WIN32)
#include "engine/platform/wide_text.h"
#endif

namespace korvane::rollick::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        old_ = platform::environment_text(name);
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
#if defined(_WIN32)
        // UTF-8 values reach the program whatever the code page is.
        _wputenv_s(platform::wide_text(name_).c_str(), value ? platform::wide_text(*value).c_str() : L"");
#else
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace korvane::rollick::testing
