// Reading a parameter description list and writing a saved-state record.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "engine/json/json.h"

namespace {

using namespace korvane;

struct Param {
  std::string name;
  double min = 0.0, max = 0.0, def = 0.0;
  std::string unit, help;
};

// A function-local static, so reading and writing share one field table built on first use. Name,
// min, max and default are required and unit and help optional; def is keyed "default".
const json::Record<Param>& param_record() {
  static const json::Record<Param> r("Param", json::required("name", &Param::name), json::required("min", &Param::min),
                                     json::required("max", &Param::max), json::required("default", &Param::def),
                                     json::optional("unit", &Param::unit), json::optional("help", &Param::help));
  return r;
}

std::string param_list(int n) {
  std::vector<Param> list;
  for (int i = 0; i < n; ++i) {
    // Entry i has min −60 + i, max 12 and default 0.1·i, so each of the 256 objects has its own
    // name and numbers.
    list.push_back({"param_" + std::to_string(i) + "_db", -60.0 + i, 12.0, 0.1 * i, "dB", "a help text of some length"});
  }
  return json::write(list, json::array_of(param_record()));
}

void BM_ReadParamList(benchmark::State& state) {
  const std::string text = param_list(256);
  for (auto _ : state) {
    auto r = json::read(text, json::array_of(param_record()));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadParamList);

void BM_WriteValueMap(benchmark::State& state) {
  std::map<std::string, double> values;
  for (int i = 0; i < 256; ++i) values["param_" + std::to_string(i)] = 1.0 / (i + 3);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = json::write(values, json::MapOf<json::F64>{});
    // Bytes come from each written string's size rather than one size times the iteration count.
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteValueMap);

}  // namespace
BENCHMARK_MAIN();
