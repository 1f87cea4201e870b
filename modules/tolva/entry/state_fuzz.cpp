// Any bytes as a saved state of Tolva.clap, loaded through a real, active
// instance. Oracles: a refused load changes nothing; what loads has its
// values in range, plays finite audio, saves again, and that loads to the
// same values and saves to the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "host/clap_host/plugin_instance.h"

namespace {

using namespace korvane::host;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Tolva {
  std::unique_ptr<Instance> instance;
  std::vector<ParamInfo> params;
  AudioBuffers audio = AudioBuffers::stereo(16);

  Tolva() {
    std::string error;
    instance = Instance::create(Module::load(KORVANE_TOLVA_CLAP, &error), "com.korvane.community.tolva", &error);
    check(instance != nullptr && instance->init() && instance->activate(48000.0, 1, 16) &&
          instance->start_processing());
    params = instance->params();
  }
  std::vector<double> values() const {
    std::vector<double> out;
    for (const ParamInfo& p : params) out.push_back(*instance->param_value(p.id));
    return out;
  }
  void play() {
    for (std::uint32_t i = 0; i < 16; ++i) {
      audio.input(0, 0)[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
      audio.input(0, 1)[i] = -audio.input(0, 0)[i];
    }
    check(instance->process(audio, 16) == CLAP_PROCESS_CONTINUE);
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < 16; ++i) check(std::isfinite(audio.output(0, c)[i]));
    instance->pump_all();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tolva tolva;
  Instance& instance = *tolva.instance;
  const std::optional<std::vector<std::uint8_t>> before = instance.save_state();
  check(before.has_value());
  if (!instance.load_state(std::span<const std::uint8_t>(data, size))) {
    check(instance.save_state() == before);
    return 0;
  }
  const std::vector<double> values = tolva.values();
  for (std::size_t i = 0; i < values.size(); ++i)
    check(values[i] >= tolva.params[i].min_value && values[i] <= tolva.params[i].max_value);
  tolva.play();
  const std::optional<std::vector<std::uint8_t>> saved = instance.save_state();
  check(saved.has_value() && instance.load_state(*saved));
  check(tolva.values() == values);
  check(instance.save_state() == saved);
  return 0;
}
