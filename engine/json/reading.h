#pragma once
// Reading JSON as the parser meets it, so that a record's size in memory
// follows what it keeps and not what the text holds: no tree of the whole
// text is built, only each scalar in turn and the small sub-trees that tree
// codecs (those without `open`) read.
//
// A Reading is one open container being read. For each part the parser asks
// where it goes (member / element; declining skips the part, checked for
// syntax only), then hands over a scalar part or asks for the Reading of a
// container part and, once that closes, calls closed_child. close ends the
// container at its end offset. The first error stops all reading; the parser
// still checks the rest of the text, and a syntax fault there is reported in
// its place, as if the whole text had been parsed first.
//
// Streaming codecs add
//   std::unique_ptr<Reading> open(Kind, type& out, const Context&) const;  // never null
// and read a tree (read_value, or a tree codec holding one) by replaying it.

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "engine/json/context.h"
#include "engine/json/result.h"
#include "engine/json/shape.h"
#include "engine/json/value.h"

namespace korvane::json {

class Reading {
 public:
  virtual ~Reading() = default;
  // The next member of an object; key may be moved from. take = false skips its value.
  virtual Status member(std::string& key, std::size_t key_end, bool& take, const Context& ctx);
  // The next element of an array.
  virtual Status element(bool& take, const Context& ctx);
  // The scalar part; its text may be moved from.
  virtual Status scalar(Value& v, const Context& ctx) = 0;
  virtual std::unique_ptr<Reading> open(Kind kind, const Context& ctx) = 0;
  // The container part that ended at `end` is read.
  virtual Status closed_child(std::size_t end, const Context& ctx);
  virtual Status close(std::size_t end, const Context& ctx) = 0;
};

// Reads the text (exactly one JSON value, as parse takes it) into top, which
// stands for the one place the value goes, keeping at most entry_limit list
// and map entries (Context). Syntax faults come before any error of the
// readings.
Status read_text(std::string_view text, Reading& top, std::size_t entry_limit = Context::no_limit);

// Feeds the parts of a container tree to its reading, then closes it.
Status replay(const Value& container, Reading& reading, const Context& ctx);

// Takes nothing and fails when it closes: a container where something else
// was expected (`expected` as codecs name it), or a part past the last field.
std::unique_ptr<Reading> refusal(Kind kind, std::string expected);
std::unique_ptr<Reading> failure_at_close(std::string message);

// Builds into a container Value what the shape keeps. Every value it adds
// counts as a kept entry, a container when it closes (`counted`).
class Builder final : public Reading {
 public:
  Builder(Value& into, ShapeRef shape, bool counted = false) : into_(&into), shape_(shape), counted_(counted) {}
  Status member(std::string& key, std::size_t key_end, bool& take, const Context& ctx) override;
  Status element(bool& take, const Context& ctx) override;
  Status scalar(Value& v, const Context& ctx) override;
  std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override;
  Status close(std::size_t end, const Context& ctx) override;

 private:
  Value& add(Value v);

  Value* into_;
  ShapeRef shape_;
  bool counted_;
  ShapeRef next_;
  std::size_t seen_ = 0;
  std::string key_;
  std::size_t key_end_ = 0;
};

template <class C>
concept Streams = requires(const C& c, Kind k, typename C::type& out, const Context& ctx) {
  { c.open(k, out, ctx) } -> std::same_as<std::unique_ptr<Reading>>;
};

// A container for a tree codec (codec and out behind void pointers): built
// as its shape says, then given to read when it closes.
using TreeRead = Status (*)(const void* codec, const Value& tree, void* out, const Context& ctx);
std::unique_ptr<Reading> open_tree(const void* codec, ShapeRef shape, TreeRead read, Kind kind, void* out);

template <class C>
Status read_tree(const void* codec, const Value& tree, void* out, const Context& ctx) {
  return static_cast<const C*>(codec)->read(tree, *static_cast<typename C::type*>(out), ctx);
}

// A scalar read for codec into out, moving its text where the codec can take
// it (`take`, same contract as read): a long text is then held once.
template <class C>
Status take_scalar(const C& codec, Value& v, typename C::type& out, const Context& ctx) {
  if constexpr (requires { codec.take(v, out, ctx); }) {
    return codec.take(v, out, ctx);
  } else {
    return codec.read(v, out, ctx);
  }
}

// The reading of one container value for codec, into out.
template <class C>
std::unique_ptr<Reading> open_reading(const C& codec, Kind kind, typename C::type& out, const Context& ctx) {
  if constexpr (Streams<C>) {
    return codec.open(kind, out, ctx);
  } else {
    (void)ctx;
    return open_tree(&codec, shape_of(codec), &read_tree<C>, kind, &out);
  }
}

// A container tree read through the codec's own reading.
template <class C>
Status read_container(const C& codec, const Value& v, typename C::type& out, const Context& ctx) {
  std::unique_ptr<Reading> reading = codec.open(v.kind, out, ctx);
  return replay(v, *reading, ctx);
}

// The one place a whole text goes: the value of a codec, both behind void
// pointers, read as take_scalar and open_reading do.
class TopReading final : public Reading {
 public:
  using Take = Status (*)(const void* codec, Value& v, void* out, const Context& ctx);
  using Open = std::unique_ptr<Reading> (*)(const void* codec, Kind kind, void* out, const Context& ctx);

  TopReading(const void* codec, Take take, Open opener, void* out)
      : codec_(codec), take_(take), open_(opener), out_(out) {}
  Status element(bool& take, const Context& ctx) override;
  Status scalar(Value& v, const Context& ctx) override;
  std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override;
  Status close(std::size_t end, const Context& ctx) override;

 private:
  const void* codec_;
  Take take_;
  Open open_;
  void* out_;
};

}  // namespace korvane::json
