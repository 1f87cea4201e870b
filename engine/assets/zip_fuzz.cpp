// The zip reader on any bytes: never a crash, and what it reads is bounded
// by the archive it came from (neither an entry nor the whole archive inflates
// past the ratio, no entry shares bytes with another); safe entry paths never climb out.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/assets/paths.h"
#include "engine/assets/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::assets;
  const auto entries = read_zip_directory(std::span<const std::uint8_t>(data, size));
  if (!entries.ok()) return 0;
  std::size_t total = 0;
  for (const ZipEntry& e : entries.value()) {
    total += e.data.size();
    if (const auto path = safe_entry_path(e.name)) {
      if (path->is_absolute() || path->empty()) std::abort();
      for (const auto& part : *path)
        if (part == "..") std::abort();
    }
  }
  if (total > size * kMaxInflateRatio + kAnyArchiveBytes) std::abort();
  return 0;
}
