// The record reader on any bytes. Oracles: a parse shaped by a record
// refuses exactly what the full parse refuses, and the record reads the
// shaped tree as it reads the full one; whatever reads writes again and reads
// back to the same text. The bytes read as the rest of a string read the same
// after a long run of plain bytes in it, their faults placed that much
// further on: a long string's faults are found ahead of the lexer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/json/json.h"
#include "engine/json/long_tokens.h"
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

void reads_the_same_after_a_long_run(std::string_view rest) {
  static const std::string run(2 * long_string, 'a');
  const Result<Value> alone = parse("\"" + std::string(rest));
  const Result<Value> after_run = parse("\"" + run + std::string(rest));
  check(alone.ok() == after_run.ok());
  if (alone.ok()) {
    check(after_run.value().text == run + alone.value().text);
    return;
  }
  // The run lies on the first line only.
  std::string expected = alone.error();
  const std::size_t column = expected.rfind(" column ") + 8;
  if (expected.find(" at line 1 column ") != std::string::npos)
    expected = expected.substr(0, column) + std::to_string(std::stoul(expected.substr(column)) + run.size());
  check(after_run.error() == expected);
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
  reads_the_same_after_a_long_run(text);
  return 0;
}
