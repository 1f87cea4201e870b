#pragma once
// The panel description a community module carries as "panel.json": a design
// canvas, colours and an ordered list of widgets bound to parameters and
// built-in images by name. Names and colours are kept as text here; they are
// resolved while the panel is drawn, so a description naming something missing
// still reads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/json/result.h"

namespace korvane::panels {

using OptionalText = std::optional<std::string>;

struct Knob {
  std::string param{};
  float x = 0, y = 0, size = 0;
  OptionalText label{}, image{};
  std::uint32_t frames = 0;
  OptionalText color{};
  friend bool operator==(const Knob&, const Knob&) = default;
};

struct Slider {
  std::string param{};
  float x = 0, y = 0, w = 0, h = 0;
  OptionalText thumb{}, color{};
  friend bool operator==(const Slider&, const Slider&) = default;
};

struct Toggle {
  std::string param{};
  float x = 0, y = 0, w = 0, h = 0;
  OptionalText label{}, on{}, off{};
  friend bool operator==(const Toggle&, const Toggle&) = default;
};

struct Choice {
  std::string param{};
  float x = 0, y = 0, w = 0, h = 0;
  std::vector<std::string> options{};
  friend bool operator==(const Choice&, const Choice&) = default;
};

struct Label {
  std::string text{};
  float x = 0, y = 0, size = 13.0f;
  OptionalText color{}, align{};
  friend bool operator==(const Label&, const Label&) = default;
};

struct Value {
  std::string param{};
  float x = 0, y = 0, size = 13.0f;
  OptionalText color{}, align{};
  friend bool operator==(const Value&, const Value&) = default;
};

struct Image {
  std::string src{};
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

struct Stages {
  std::string param{};
  std::vector<std::string> images{};
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Stages&, const Stages&) = default;
};

// Alternatives in tag order: "knob", "slider", "toggle", "choice", "label",
// "value", "image", "stages".
using Widget = std::variant<Knob, Slider, Toggle, Choice, Label, Value, Image, Stages>;

struct Spec {
  std::array<float, 2> size{};
  OptionalText background{}, color{}, accent{};
  std::vector<Widget> widgets{};
  friend bool operator==(const Spec&, const Spec&) = default;
};

// Reads a description in object or array form. Only structure and JSON types
// are checked; the first fault ends the read with its message.
Result<Spec> read_panel_spec(std::string_view text);

// Compact JSON of a description, widgets in object form with "type" first.
std::string write_panel_spec(const Spec& spec);

}  // namespace korvane::panels
