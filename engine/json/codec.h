#pragma once
// Codecs: how one C++ type is read from a Value and written to a Writer.
//
// A codec is any type with
//   using type = ...;
//   Status read(const Value&, type&, const Context&) const;  // may leave out partly filled on failure
//   void write(Writer&, const type&) const;
//   std::string expected() const;                           // "u32", "a string", "struct Desc"
// and, to spare the parser what it never reads (shape.h),
//   const ShapeOps& shape_ops() const;
// The built-in ones below cover texts, booleans, integers, floats, lists,
// fixed-length arrays, maps, nullable values and raw trees; Record (record.h)
// makes one for a struct.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json/context.h"
#include "engine/json/reading.h"
#include "engine/json/result.h"
#include "engine/json/shape.h"
#include "engine/json/value.h"
#include "engine/json/writer.h"

namespace korvane::json {

template <class C>
concept Codec = requires(const C& c, const Value& v, typename C::type& out, const Context& ctx, Writer& w) {
  { c.read(v, out, ctx) } -> std::same_as<Status>;
  c.write(w, std::as_const(out));
  { c.expected() } -> std::convertible_to<std::string>;
};

struct Text {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = std::string;
  Status read(const Value& v, std::string& out, const Context& ctx) const;
  Status take(Value& v, std::string& out, const Context& ctx) const;
  void write(Writer& w, const std::string& s) const { w.text(s); }
  std::string expected() const { return "a string"; }
};

struct Bool {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = bool;
  Status read(const Value& v, bool& out, const Context& ctx) const;
  void write(Writer& w, bool b) const { w.boolean(b); }
  std::string expected() const { return "a boolean"; }
};

// Integers accept only whole numbers written without fraction or exponent;
// out of range is an invalid value.
struct U8 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = std::uint8_t;
  Status read(const Value& v, std::uint8_t& out, const Context& ctx) const;
  void write(Writer& w, std::uint8_t n) const { w.unsigned_integer(n); }
  std::string expected() const { return "u8"; }
};

struct U32 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = std::uint32_t;
  Status read(const Value& v, std::uint32_t& out, const Context& ctx) const;
  void write(Writer& w, std::uint32_t n) const { w.unsigned_integer(n); }
  std::string expected() const { return "u32"; }
};

struct I32 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = std::int32_t;
  Status read(const Value& v, std::int32_t& out, const Context& ctx) const;
  void write(Writer& w, std::int32_t n) const { w.integer(n); }
  std::string expected() const { return "i32"; }
};

struct U64 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = std::uint64_t;
  Status read(const Value& v, std::uint64_t& out, const Context& ctx) const;
  void write(Writer& w, std::uint64_t n) const { w.unsigned_integer(n); }
  std::string expected() const { return "u64"; }
};

struct I64 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = std::int64_t;
  Status read(const Value& v, std::int64_t& out, const Context& ctx) const;
  void write(Writer& w, std::int64_t n) const { w.integer(n); }
  std::string expected() const { return "i64"; }
};

// Any JSON number; written in the shortest text that reads back the same.
struct F64 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = double;
  Status read(const Value& v, double& out, const Context& ctx) const;
  void write(Writer& w, double x) const { w.number(x); }
  std::string expected() const { return "f64"; }
};

// Any JSON number, rounded once to the nearest float from its text; beyond the
// float range is an invalid value.
struct F32 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = float;
  Status read(const Value& v, float& out, const Context& ctx) const;
  void write(Writer& w, float x) const { w.number(x); }
  std::string expected() const { return "f32"; }
};

// Any JSON number read as a 64-bit float first and then rounded to the
// nearest float; beyond the float range it becomes an infinity of its sign.
struct F32ViaF64 {
  const ShapeOps& shape_ops() const { return scalar_ops(); }
  using type = float;
  Status read(const Value& v, float& out, const Context& ctx) const;
  void write(Writer& w, float x) const { w.number(x); }
  std::string expected() const { return "f32"; }
};

// Any value, kept as a tree.
struct Raw {
  using type = Value;
  const ShapeOps& shape_ops() const { return keep_all_ops(); }
  Status read(const Value& v, Value& out, const Context&) const {
    out = v;
    return {};
  }
  void write(Writer& w, const Value& v) const { w.value(v); }
  std::string expected() const { return "any value"; }
};

// The reading of a list's or a map's entries: each is read into next_, then
// closed_child keeps it or drops it.
template <Codec C>
class EntryReading : public Reading {
 public:
  explicit EntryReading(const C& item) : item_(&item) {}
  Status scalar(Value& v, const Context& ctx) final {
    if (Status s = take_scalar(*item_, v, next_, ctx); !s.ok()) return s;
    return closed_child(v.end, ctx);
  }
  std::unique_ptr<Reading> open(Kind kind, const Context& ctx) final { return open_reading(*item_, kind, next_, ctx); }

 protected:
  void start_next() { next_ = typename C::type{}; }

  const C* item_;
  typename C::type next_{};
};

// A list. keep, when set, says which elements are kept: the rest are read
// all the same, so that they refuse what a kept one would, and dropped.
template <Codec C>
struct ArrayOf {
  using type = std::vector<typename C::type>;
  C item;
  // Whether x is kept after the elements kept before it.
  bool (*keep)(const typename C::type& x, const type& kept) = nullptr;

  Status read(const Value& v, type& out, const Context& ctx) const {
    if (v.kind != Kind::array) return ctx.invalid_type(v, expected());
    return read_container(*this, v, out, ctx);
  }
  std::unique_ptr<Reading> open(Kind kind, type& out, const Context&) const {
    if (kind != Kind::array) return refusal(kind, expected());
    return std::unique_ptr<Reading>(new Elements(*this, out));
  }
  void write(Writer& w, const type& list) const {
    w.begin_array();
    for (const auto& x : list) item.write(w, x);
    w.end_array();
  }
  std::string expected() const { return "a sequence"; }

  static ShapeRef member_shape(const ArrayOf&, std::string_view) { return {}; }
  static ShapeRef element_shape(const ArrayOf& a, std::size_t) { return shape_of(a.item); }
  const ShapeOps& shape_ops() const { return shape_table<ArrayOf, &ArrayOf::member_shape, &ArrayOf::element_shape>(); }

 private:
  class Elements final : public EntryReading<C> {
   public:
    Elements(const ArrayOf& codec, type& out) : EntryReading<C>(codec.item), codec_(&codec), out_(&out) {}
    Status element(bool& take, const Context&) override {
      take = true;
      this->start_next();
      return {};
    }
    Status closed_child(std::size_t end, const Context& ctx) override {
      if (codec_->keep != nullptr && !codec_->keep(this->next_, kept_)) return {};
      if (Status s = ctx.keep_entry(end); !s.ok()) return s;
      kept_.push_back(std::move(this->next_));
      return {};
    }
    Status close(std::size_t, const Context&) override {
      *out_ = std::move(kept_);
      return {};
    }

   private:
    const ArrayOf* codec_;
    type* out_;
    type kept_;
  };
};

// Exactly N elements: fewer is an invalid length, more are trailing characters.
template <Codec C, std::size_t N>
struct FixedArray {
  using type = std::array<typename C::type, N>;
  C item;

  Status read(const Value& v, type& out, const Context& ctx) const {
    if (v.kind != Kind::array) return ctx.invalid_type(v, expected());
    if (v.items.size() < N) return ctx.invalid_length(v.items.size(), expected(), v.end);
    if (v.items.size() > N) return ctx.fail("trailing characters", v.items[N].end);
    type result{};
    for (std::size_t i = 0; i < N; ++i) {
      if (Status s = item.read(v.items[i], result[i], ctx); !s.ok()) return s;
    }
    out = std::move(result);
    return {};
  }
  void write(Writer& w, const type& list) const {
    w.begin_array();
    for (const auto& x : list) item.write(w, x);
    w.end_array();
  }
  std::string expected() const { return "an array of length " + std::to_string(N); }

  // One element past N is kept, bare, for the place of the trailing-characters error.
  static ShapeRef member_shape(const FixedArray&, std::string_view) { return {}; }
  static ShapeRef element_shape(const FixedArray& a, std::size_t i) {
    return i < N ? shape_of(a.item) : i == N ? scalar() : ShapeRef{};
  }
  const ShapeOps& shape_ops() const {
    return shape_table<FixedArray, &FixedArray::member_shape, &FixedArray::element_shape>();
  }
};

// An object read as a map ordered by key (byte order); a repeated key is no
// error, the later value counts. keep, when set, says which keys are kept:
// the values of the others are read all the same and dropped.
template <Codec C>
struct MapOf {
  using type = std::map<std::string, typename C::type>;
  C item;
  std::function<bool(std::string_view key)> keep;

  Status read(const Value& v, type& out, const Context& ctx) const {
    if (v.kind != Kind::object) return ctx.invalid_type(v, expected());
    return read_container(*this, v, out, ctx);
  }
  std::unique_ptr<Reading> open(Kind kind, type& out, const Context&) const {
    if (kind != Kind::object) return refusal(kind, expected());
    return std::unique_ptr<Reading>(new Entries(*this, out));
  }
  void write(Writer& w, const type& map) const {
    w.begin_object();
    for (const auto& [k, x] : map) {
      w.key(k);
      item.write(w, x);
    }
    w.end_object();
  }
  std::string expected() const { return "a map"; }

  static ShapeRef member_shape(const MapOf& m, std::string_view) { return shape_of(m.item); }
  static ShapeRef element_shape(const MapOf&, std::size_t) { return {}; }
  const ShapeOps& shape_ops() const { return shape_table<MapOf, &MapOf::member_shape, &MapOf::element_shape>(); }

 private:
  class Entries final : public EntryReading<C> {
   public:
    Entries(const MapOf& codec, type& out) : EntryReading<C>(codec.item), codec_(&codec), out_(&out) {}
    Status member(std::string& key, std::size_t, bool& take, const Context&) override {
      take = true;
      kept_key_ = !codec_->keep || codec_->keep(key);
      key_ = std::move(key);
      this->start_next();
      return {};
    }
    Status closed_child(std::size_t end, const Context& ctx) override {
      if (!kept_key_) return {};
      if (Status s = ctx.keep_entry(end); !s.ok()) return s;
      kept_.insert_or_assign(std::move(key_), std::move(this->next_));
      return {};
    }
    Status close(std::size_t, const Context&) override {
      *out_ = std::move(kept_);
      return {};
    }

   private:
    const MapOf* codec_;
    type* out_;
    type kept_;
    std::string key_;
    bool kept_key_ = true;
  };
};

// null reads as none and none is written as null.
template <Codec C>
struct Nullable {
  using type = std::optional<typename C::type>;
  C inner;

  Status read(const Value& v, type& out, const Context& ctx) const {
    if (v.kind == Kind::null) {
      out.reset();
      return {};
    }
    typename C::type x{};
    if (Status s = inner.read(v, x, ctx); !s.ok()) return s;
    out = std::move(x);
    return {};
  }
  Status take(Value& v, type& out, const Context& ctx) const {
    if (v.kind == Kind::null) {
      out.reset();
      return {};
    }
    typename C::type x{};
    if (Status s = take_scalar(inner, v, x, ctx); !s.ok()) return s;
    out = std::move(x);
    return {};
  }
  std::unique_ptr<Reading> open(Kind kind, type& out, const Context& ctx) const {
    out.emplace();
    return open_reading(inner, kind, *out, ctx);
  }
  void write(Writer& w, const type& x) const {
    if (x) {
      inner.write(w, *x);
    } else {
      w.null();
    }
  }
  std::string expected() const { return inner.expected(); }

  static ShapeRef member_shape(const Nullable& n, std::string_view key) { return shape_of(n.inner).member(key); }
  static ShapeRef element_shape(const Nullable& n, std::size_t i) { return shape_of(n.inner).element(i); }
  const ShapeOps& shape_ops() const {
    return shape_table<Nullable, &Nullable::member_shape, &Nullable::element_shape>();
  }
};

template <Codec C>
ArrayOf<C> array_of(C item) {
  return ArrayOf<C>{std::move(item), nullptr};
}
// A list of which only the first N elements are kept; later ones are read to
// check them and dropped.
template <std::size_t N, Codec C>
ArrayOf<C> first_of(C item) {
  return ArrayOf<C>{std::move(item), [](const typename C::type&, const typename ArrayOf<C>::type& kept) {
                      return kept.size() < N;
                    }};
}
template <std::size_t N, Codec C>
FixedArray<C, N> fixed_array(C item) {
  return FixedArray<C, N>{std::move(item)};
}
template <Codec C>
MapOf<C> map_of(C item) {
  return MapOf<C>{std::move(item), {}};
}
template <Codec C>
Nullable<C> nullable(C inner) {
  return Nullable<C>{std::move(inner)};
}

// The codec a field of type M gets when none is given.
template <class M>
struct DefaultCodec {
  static_assert(sizeof(M) == 0, "no built-in codec for this type: pass one to the field");
};
template <> struct DefaultCodec<std::string> { using type = Text; };
template <> struct DefaultCodec<bool> { using type = Bool; };
template <> struct DefaultCodec<std::uint8_t> { using type = U8; };
template <> struct DefaultCodec<std::uint32_t> { using type = U32; };
template <> struct DefaultCodec<std::int32_t> { using type = I32; };
template <> struct DefaultCodec<std::uint64_t> { using type = U64; };
template <> struct DefaultCodec<std::int64_t> { using type = I64; };
template <> struct DefaultCodec<double> { using type = F64; };
template <> struct DefaultCodec<float> { using type = F32; };
template <> struct DefaultCodec<Value> { using type = Raw; };
template <class M>
struct DefaultCodec<std::vector<M>> { using type = ArrayOf<typename DefaultCodec<M>::type>; };
template <class M, std::size_t N>
struct DefaultCodec<std::array<M, N>> { using type = FixedArray<typename DefaultCodec<M>::type, N>; };
template <class M>
struct DefaultCodec<std::map<std::string, M>> { using type = MapOf<typename DefaultCodec<M>::type>; };
template <class M>
struct DefaultCodec<std::optional<M>> { using type = Nullable<typename DefaultCodec<M>::type>; };

template <class M>
using default_codec_t = typename DefaultCodec<M>::type;

}  // namespace korvane::json
