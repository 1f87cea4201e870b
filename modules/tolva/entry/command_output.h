#pragma once
// What a shell command prints, for the tests that ask nm or python3.
#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace korvane::testing {

inline std::string command_output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
    return out;
}

}  // namespace korvane::testing
