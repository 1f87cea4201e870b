// The panel description reader on any bytes: never a crash, and whatever
// reads writes again and reads back to the same description.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "panels/community/panel_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::panels;
  const korvane::Result<Spec> spec = read_panel_spec(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!spec.ok()) return 0;
  const korvane::Result<Spec> again = read_panel_spec(write_panel_spec(spec.value()));
  if (!again.ok() || !(again.value() == spec.value())) std::abort();
  return 0;
}
