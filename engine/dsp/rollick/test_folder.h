/*
 * Test helper that makes a uniquely named temporary folder when built and deletes it recursively
 * when destroyed, with helpers to build paths inside it and write files there. On Windows it tries
 * up to 100 random names; elsewhere mkdtemp fills in the Xs of the pattern in place.
 */
#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace korvane::rollick::testing {

class TestFolder {
public:
    TestFolder() {
#if defined(_WIN32)
        std::random_device random;
        for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
            const auto candidate = std::filesystem::temp_directory_path() / ("rollick-" + std::to_string(random()));
            std::error_code ec;
            // create_directory returns false when the name already exists, so a taken name simply
            // moves on to the next try.
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
        if (path_.empty()) ADD_FAILURE() << "cannot make a temporary folder";
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "rollick-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
#endif
    }
    ~TestFolder() {
        std::error_code ignored;
        // The error-code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Names are UTF-8.
    std::filesystem::path operator/(std::string_view name) const {
        // Going through u8string makes the bytes be read as UTF-8 rather than in the narrow code
        // page.
        return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    }

    // Writes text to the file, making its folders.
    std::filesystem::path write(std::string_view name, std::string_view text) const {
        const std::filesystem::path file = *this / name;
        // Makes any subfolders in the name first, so a name like "kits/a/kick.wav" works.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace korvane::rollick::testing
