/*
 * Test records mirroring the engine's own, each built once as a function-local static and returned
 * by reference on every call. Desc nests ParamDesc through array_of. Tuning gathers the remaining
 * field types: integers, a float, a bool, a fixed array, lists, optional text, a raw Value and a
 * list of doubles.
 */
#pragma once
// Records shaped like the engine's own, for the tests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/json/json.h"

namespace korvane::json::testing {

struct ParamDesc {
  std::string name;
  double min = 0.0;
  double max = 0.0;
  // Read from the key "default", not from the member's name.
  double def = 0.0;
  std::string unit;
  std::string help;
};

struct Desc {
  std::uint32_t abi = 0;
  std::string name;
  std::string kind;
  std::uint32_t latency = 0;
  std::vector<ParamDesc> params;
};

struct Saved {
  std::string format;
  std::uint32_t version = 0;
  std::string plugin;
  std::string engine;
  std::map<std::string, double> params;
  // Stays empty when the key is absent, which is distinct from an empty string.
  std::optional<std::string> state;
};

// The remaining field types in one record.
struct Tuning {
  std::int32_t offset = 0;
  // gain is optional, so an absent key leaves it at 1.0f.
  float gain = 1.0f;
  bool on = false;
  std::array<float, 2> pair{};
  std::vector<std::string> names;
  std::optional<std::string> label;
  Value extra;
  std::vector<double> curve;
};

inline const Record<ParamDesc>& param_desc_record() {
  static const Record<ParamDesc> r("ParamDesc", required("name", &ParamDesc::name), required("min", &ParamDesc::min),
                                   required("max", &ParamDesc::max), required("default", &ParamDesc::def),
                                   optional("unit", &ParamDesc::unit), optional("help", &ParamDesc::help));
  return r;
}

inline const Record<Desc>& desc_record() {
  static const Record<Desc> r("Desc", required("abi", &Desc::abi), required("name", &Desc::name),
                              required("kind", &Desc::kind), optional("latency", &Desc::latency),
                              required("params", &Desc::params, array_of(param_desc_record())));
  return r;
}

inline const Record<Saved>& saved_record() {
  static const Record<Saved> r("Saved", required("format", &Saved::format), required("version", &Saved::version),
                               required("plugin", &Saved::plugin), optional("engine", &Saved::engine),
                               required("params", &Saved::params), optional("state", &Saved::state));
  return r;
}

inline const Record<Tuning>& tuning_record() {
  // Only offset is required, so {"offset": 3} or [3] alone is a complete Tuning.
  static const Record<Tuning> r("Tuning", required("offset", &Tuning::offset), optional("gain", &Tuning::gain),
                                optional("on", &Tuning::on), optional("pair", &Tuning::pair),
                                optional("names", &Tuning::names), optional("label", &Tuning::label),
                                optional("extra", &Tuning::extra), optional("curve", &Tuning::curve));
  return r;
}

}  // namespace korvane::json::testing
