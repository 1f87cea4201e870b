#pragma once
// The file operations of a pack install, one implementation per platform: the kits folder held
// against installs of other processes, files written without following links, and a finished kit
// swapped into place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::rollick {

struct InstallWriteFailure {
    bool making_folders = false;  // else writing the file itself
    std::string why;              // the system's error text
};

class InstallFolder {
public:
    // Holds the existing kits folder until destroyed; installs of other processes into it wait.
    static Result<InstallFolder> hold(const std::filesystem::path& kits);
    InstallFolder(InstallFolder&&) noexcept;
    InstallFolder& operator=(InstallFolder&&) noexcept;
    ~InstallFolder();

    // Makes the folder of that name in the kits folder (removing what was there first) and enters it.
    Status make_fresh(const std::string& name);
    // Writes data as the entered folder's relative path, making its parent folders and replacing a
    // file of that name; neither follows a link.
    std::optional<InstallWriteFailure> write_file(const std::filesystem::path& relative,
                                                  const std::vector<std::uint8_t>& data);
    // Puts the folder temp in the place of final_name; an existing final_name ends up under temp.
    Status swap_into_place(const std::string& temp, const std::string& final_name);

private:
    struct State;
    explicit InstallFolder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Removes the file or folder with everything in it, ignoring failure (memory that runs out leaves the
// rest). A link is removed itself, never what it points to.
void remove_tree(const std::filesystem::path& path) noexcept;

// Writes the file beside its place and renames it over, so that a reader never sees half of it.
// False when it could not be written; the old file then stays.
bool replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace korvane::rollick
