// The record reader on any bytes. Oracles: a parse shaped by a record
// refuses exactly what the full parse refuses, and the record reads the
// shaped tree as it reads the full one; whatever reads writes again and reads
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/json/json.h"
#include "engine/json/test_records.h"

namespace {

using namespace korvane;
using namespace korvane::json;

void check(bool ok) {
  if (!ok) std::abort();
}

template <class C>
void read_both_ways(std::string_view text, const Result<Value>& full, const C& codec) {
  const Result<typename C::type> shaped = read(text, codec);
  std::string full_error;
  typename C::type from_full{};
  if (!full.ok()) {
    full_error = full.error();
  } else if (Status s = codec.read(full.value(), from_full, Context(text)); !s.ok()) {
    full_error = s.error();
  }
  check(shaped.ok() == full_error.empty());
  if (!shaped.ok()) {
    check(shaped.error() == full_error);
    return;
  }
  const std::string written = write(shaped.value(), codec);
  check(written == write(from_full, codec));
  const Result<typename C::type> again = read(written, codec);
  check(again.ok());
  check(write(again.value(), codec) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Value> full = parse(text);
  read_both_ways(text, full, testing::desc_record());
  read_both_ways(text, full, testing::saved_record());
  read_both_ways(text, full, testing::tuning_record());
  read_both_ways(text, full, array_of(testing::param_desc_record()));
  read_both_ways(text, full, map_of(F64{}));
  return 0;
}
