/*
 * Converts a panel description between JSON text and Spec; each widget is either an object
 * carrying a "type" string or an array whose first element is that string. Each widget kind has a
 * json::Record that is built once on first use. The record's field order also sets the element
 * order of the array form and the key order of written output. Reading goes from spec_record
 * through WidgetCodec to deserialize_widget, which finds the tag and calls the reader at the same
 * index in variant_readers with the remaining fields. Writing takes the tag from the variant's
 * index and puts "type" ahead of the record's output, so tag_names, variant_readers and Widget
 * must list the kinds in one order.
 */
#include "panels/community/panel_spec.h"

#include <cstddef>
#include <utility>

#include "engine/json/json.h"

namespace korvane::panels {
namespace {

using json::Context;
using json::Kind;
using json::optional;
using json::required;

// The field order here is also the positional order of the array form, so ["knob","p",1,2,3,"cap"]
// fills param, x, y, size and then label.
const json::Record<Knob>& knob_record() {
  static const json::Record<Knob> r("Knob", required("param", &Knob::param), required("x", &Knob::x),
                                    required("y", &Knob::y), required("size", &Knob::size),
                                    optional("label", &Knob::label), optional("image", &Knob::image),
                                    optional("frames", &Knob::frames), optional("color", &Knob::color));
  return r;
}

const json::Record<Slider>& slider_record() {
  static const json::Record<Slider> r("Slider", required("param", &Slider::param), required("x", &Slider::x),
                                      required("y", &Slider::y), required("w", &Slider::w),
                                      required("h", &Slider::h), optional("thumb", &Slider::thumb),
                                      optional("color", &Slider::color));
  return r;
}

const json::Record<Toggle>& toggle_record() {
  static const json::Record<Toggle> r("Toggle", required("param", &Toggle::param), required("x", &Toggle::x),
                                      required("y", &Toggle::y), required("w", &Toggle::w),
                                      required("h", &Toggle::h), optional("label", &Toggle::label),
                                      optional("on", &Toggle::on), optional("off", &Toggle::off));
  return r;
}

// options is required, so a Choice without it fails. An empty list reads as no options.
const json::Record<Choice>& choice_record() {
  static const json::Record<Choice> r("Choice", required("param", &Choice::param), required("x", &Choice::x),
                                      required("y", &Choice::y), required("w", &Choice::w),
                                      required("h", &Choice::h), required("options", &Choice::options));
  return r;
}

// size is optional, so a label that leaves it out keeps the struct's 13.
const json::Record<Label>& label_record() {
  static const json::Record<Label> r("Label", required("text", &Label::text), required("x", &Label::x),
                                     required("y", &Label::y), optional("size", &Label::size),
                                     optional("color", &Label::color), optional("align", &Label::align));
  return r;
}

const json::Record<Value>& value_record() {
  static const json::Record<Value> r("Value", required("param", &Value::param), required("x", &Value::x),
                                     required("y", &Value::y), optional("size", &Value::size),
                                     optional("color", &Value::color), optional("align", &Value::align));
  return r;
}

const json::Record<Image>& image_record() {
  static const json::Record<Image> r("Image", required("src", &Image::src), required("x", &Image::x),
                                     required("y", &Image::y), required("w", &Image::w), required("h", &Image::h));
  return r;
}

// images comes second, so in array form the list follows param and comes ahead of the geometry.
const json::Record<Stages>& stages_record() {
  static const json::Record<Stages> r("Stages", required("param", &Stages::param),
                                      required("images", &Stages::images), required("x", &Stages::x),
                                      required("y", &Stages::y), required("w", &Stages::w),
                                      required("h", &Stages::h));
  return r;
}

// Tags in the order of the Widget alternatives.
constexpr std::string_view tag_names[] = {"knob", "slider", "toggle", "choice", "label", "value", "image", "stages"};
constexpr std::size_t tag_count = std::size(tag_names);
// Only the count is checked. If Widget or the names were reordered, the code would still compile
// but would pair a tag with the wrong struct.
static_assert(tag_count == std::variant_size_v<Widget>);

// Builds the backquoted, comma-separated list for the unknown-variant message, running from
// "`knob`, `slider`" through "`stages`".
std::string tag_list() {
  std::string s;
  for (std::string_view t : tag_names) {
    if (!s.empty()) s += ", ";
    s += "`" + std::string(t) + "`";
  }
  return s;
}

// The number of fields a record declares, taken from what it writes.
template <class W>
std::size_t field_count(const json::Record<W>& record) {
  // Counts the top-level members of a default W after writing it and parsing it back. A failed
  // parse gives 0.
  Result<json::Value> tree = json::parse(json::write(W{}, record));
  return tree.ok() ? tree.value().members.size() : 0;
}

Result<std::size_t> variant_of(const json::Value& tag, const Context& ctx) {
  // Only a JSON string can be a tag; the number 5 fails as "expected a widget type".
  if (tag.kind != Kind::string) return ctx.invalid_type(tag, "a widget type");
  for (std::size_t i = 0; i < tag_count; ++i) {
    // Matching is exact and case-sensitive, so "Knob" or "Label" is an unknown variant. The loop
    // index is the Widget alternative's index.
    if (tag.text == tag_names[i]) return i;
  }
  std::string found;
  // The tag is quoted for the message, and the fault is placed at the end of the tag value.
  json::append_quoted(found, tag.text);
  return ctx.fail("unknown variant " + found + ", expected one of " + tag_list(), tag.end);
}

// Holds the result of pulling the tag out of an object: the variant index and the members that
// remain.
struct BufferedWidget {
  std::size_t variant = 0;
  json::Value entries;  // the object without its "type"
};

// Takes "type" out of a widget object, wherever it stands.
Result<BufferedWidget> buffer_widget_content(const json::Value& object, const Context& ctx) {
  BufferedWidget out;
  out.entries.kind = Kind::object;
  // Copies the source object's end position, so positions taken from the rebuilt object match the
  // original.
  out.entries.end = object.end;
  bool typed = false;
  for (const json::Member& m : object.members) {
    // Other members are copied in their original order, unknown keys included, so the record
    // reader still sees duplicate known keys and skips unknown ones.
    if (m.key != "type") {
      out.entries.members.push_back(m);
      continue;
    }
    // A second "type" fails here even when its value matches the first one, and the check comes
    // before that value is looked at.
    if (typed) return ctx.fail("duplicate field `type`", m.key_end);
    Result<std::size_t> variant = variant_of(m.value, ctx);
    // An invalid first tag returns at once, so a later duplicate "type" is never reported.
    if (!variant.ok()) return Error{variant.error()};
    out.variant = variant.value();
    typed = true;
  }
  // Reported at the object's end, because only the whole object shows that the field is absent.
  if (!typed) return ctx.fail("missing field `type`", object.end);
  return out;
}

// Object form: `v` holds the buffered entries. Array form: the fields start
// at element `first`, after the tag.
template <class W>
Result<Widget> deserialize_variant(const json::Record<W>& record, const json::Value& v, std::size_t first,
                                   const Context& ctx) {
  // Reading starts from a value-initialized W, so optional fields that are left out keep the
  // struct defaults, such as Label's size of 13.
  W out{};
  if (v.kind == Kind::object) {
    if (Status s = record.read_object(v, out, ctx); !s.ok()) return Error{s.error()};
    return Widget{std::move(out)};
  }
  // Static for each W, so the count is worked out once, on the first array-form read of that kind.
  static const std::size_t fields = field_count(record);
  // Only over-long arrays are caught here; shorter ones go on to read_array. For example,
  // ["image","a.png",1,2,3,4,5] has 7 items with first at 1, so with 5 fields 7 > 6, and 7 − 1 = 6
  // is the length reported.
  if (v.items.size() > first + fields) {
    return ctx.invalid_length(v.items.size() - first, record.long_name(), v.end);
  }
  if (Status s = record.read_array(v, first, out, ctx); !s.ok()) return Error{s.error()};
  return Widget{std::move(out)};
}

// Each kind gets its own reader so that all readers share one signature and can sit in
// variant_readers.
Result<Widget> deserialize_widget_knob(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(knob_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_slider(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(slider_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_toggle(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(toggle_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_choice(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(choice_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_label(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(label_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_value(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(value_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_image(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(image_record(), v, first, ctx);
}
Result<Widget> deserialize_widget_stages(const json::Value& v, std::size_t first, const Context& ctx) {
  return deserialize_variant(stages_record(), v, first, ctx);
}

using VariantReader = Result<Widget> (*)(const json::Value&, std::size_t, const Context&);
// Indexed by the number variant_of returns, so this order must follow tag_names; each entry builds
// the Widget alternative of its own struct.
constexpr VariantReader variant_readers[] = {
    deserialize_widget_knob,  deserialize_widget_slider, deserialize_widget_toggle, deserialize_widget_choice,
    deserialize_widget_label, deserialize_widget_value,  deserialize_widget_image,  deserialize_widget_stages};
static_assert(std::size(variant_readers) == tag_count);

// The object form passes the members without "type" and a start of 0. The array form passes the
// whole array and starts at 1, just past the tag.
Result<Widget> deserialize_widget(const json::Value& v, const Context& ctx) {
  if (v.kind == Kind::object) {
    Result<BufferedWidget> buffered = buffer_widget_content(v, ctx);
    if (!buffered.ok()) return Error{buffered.error()};
    return variant_readers[buffered.value().variant](buffered.value().entries, 0, ctx);
  }
  if (v.kind == Kind::array) {
    // An empty array has no tag to dispatch on, so it fails before variant_of is called.
    if (v.items.empty()) return ctx.invalid_length(0, "a widget array led by its type", v.end);
    Result<std::size_t> variant = variant_of(v.items.front(), ctx);
    if (!variant.ok()) return Error{variant.error()};
    return variant_readers[variant.value()](v, 1, ctx);
  }
  // Anything else, such as the number 5, is rejected as not a widget.
  return ctx.invalid_type(v, "a widget");
}

// Writes the widget through its record into text, parses that back into a tree and inserts "type"
// at the front, giving output like {"type":"knob","param":...}. If the reparse fails, null is
// written instead.
template <class W>
void write_variant(json::Writer& w, std::string_view tag, const W& widget, const json::Record<W>& record) {
  Result<json::Value> tree = json::parse(json::write(widget, record));
  if (!tree.ok()) {
    w.null();
    return;
  }
  json::Member type;
  type.key = "type";
  type.value.kind = Kind::string;
  type.value.text = std::string(tag);
  tree.value().members.insert(tree.value().members.begin(), std::move(type));
  w.value(tree.value());
}

// Lets json::array_of read and write the Widget variant. read passes the first fault on unchanged
// and assigns out only on success.
struct WidgetCodec {
  using type = Widget;

  Status read(const json::Value& v, Widget& out, const Context& ctx) const {
    Result<Widget> widget = deserialize_widget(v, ctx);
    if (!widget.ok()) return Error{widget.error()};
    out = std::move(widget).value();
    return {};
  }

  void write(json::Writer& w, const Widget& widget) const {
    // The tag comes from the variant index, the same order that reading uses.
    const std::string_view tag = tag_names[widget.index()];
    std::visit(
        [&](const auto& x) {
          using W = std::decay_t<decltype(x)>;
          // Exactly one branch matches each alternative and pairs it with its record.
          if constexpr (std::is_same_v<W, Knob>) write_variant(w, tag, x, knob_record());
          if constexpr (std::is_same_v<W, Slider>) write_variant(w, tag, x, slider_record());
          if constexpr (std::is_same_v<W, Toggle>) write_variant(w, tag, x, toggle_record());
          if constexpr (std::is_same_v<W, Choice>) write_variant(w, tag, x, choice_record());
          if constexpr (std::is_same_v<W, Label>) write_variant(w, tag, x, label_record());
          if constexpr (std::is_same_v<W, Value>) write_variant(w, tag, x, value_record());
          if constexpr (std::is_same_v<W, Image>) write_variant(w, tag, x, image_record());
          if constexpr (std::is_same_v<W, Stages>) write_variant(w, tag, x, stages_record());
        },
        widget);
  }

  std::string expected() const { return "a widget"; }
};

const json::Record<Spec>& spec_record() {
  // The field order size, background, color, accent, widgets is also the array form of a whole
  // description, as in [[10,20],null,"#ff0000",null,[...]]. Only size is required.
  static const json::Record<Spec> r("Spec", required("size", &Spec::size), optional("background", &Spec::background),
                                    optional("color", &Spec::color), optional("accent", &Spec::accent),
                                    optional("widgets", &Spec::widgets, json::array_of(WidgetCodec{})));
  return r;
}

}  // namespace

// Reading and writing share spec_record, so written text follows the same field order that reading
// expects.
Result<Spec> read_panel_spec(std::string_view text) { return json::read(text, spec_record()); }

std::string write_panel_spec(const Spec& spec) { return json::write(spec, spec_record()); }

}  // namespace korvane::panels
