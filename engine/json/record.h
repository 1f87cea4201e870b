#pragma once
// Records: a struct described as an ordered list of fields, read and written
// field by field.
//
// Reading takes an object or an array. Object form: keys in any order, an
// unknown key is skipped whatever it holds (and may repeat), a field's key given
// twice is "duplicate field `k`", and after the object the first required field
// not seen, in declaration order, is "missing field `k`". Array form: the
// values in declaration order; missing trailing fields keep their defaults
// until a required one, which is "invalid length i, expected struct Name with
// N elements" (i is that field's index); more values than fields are
// "trailing characters". Fields that are not given keep the value they have
// in a default-constructed struct, so defaults live in the struct itself.
// Writing gives an object with every field in declaration order.
//
// The reading and writing live in record.cpp over a table of type-erased
// fields: a struct type costs its callers only thin wrappers, and a codec
// type one small table of functions (field_ops.h) however many records use it.

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/json/codec.h"
#include "engine/json/field_ops.h"
#include "engine/json/reading.h"

namespace korvane::json {

// One field of a T: its key, whether it must be given, the member and its codec.
template <class T>
struct Field {
  detail::FieldSpec spec;
};

namespace detail {
struct RecordCore;
}  // namespace detail

// A field that must be given; the codec follows from the member's type.
template <class T, class M>
Field<T> required(std::string_view name, M T::*member) {
  default_codec_t<M> codec{};
  return {detail::FieldSpec(name, true, &codec, detail::field_ops<default_codec_t<M>>, &detail::member_in<T, M>, &member,
                            sizeof member)};
}
// The same with an explicit codec, for nested records and lists of them.
template <class T, class M, Codec C>
Field<T> required(std::string_view name, M T::*member, C codec) {
  static_assert(std::is_same_v<M, typename C::type>, "the codec reads another type than the member holds");
  return {detail::FieldSpec(name, true, &codec, detail::field_ops<C>, &detail::member_in<T, M>, &member, sizeof member)};
}
// A field that keeps its default when not given.
template <class T, class M>
Field<T> optional(std::string_view name, M T::*member) {
  default_codec_t<M> codec{};
  return {detail::FieldSpec(name, false, &codec, detail::field_ops<default_codec_t<M>>, &detail::member_in<T, M>,
                            &member, sizeof member)};
}
template <class T, class M, Codec C>
Field<T> optional(std::string_view name, M T::*member, C codec) {
  static_assert(std::is_same_v<M, typename C::type>, "the codec reads another type than the member holds");
  return {detail::FieldSpec(name, false, &codec, detail::field_ops<C>, &detail::member_in<T, M>, &member, sizeof member)};
}

// What a Record is whatever its struct: the name and the fields, one block
// that copies share. The struct is passed as void*; Record<T> keeps it typed.
class RecordBase {
 public:
  std::string expected() const;
  // "struct Name with N elements", as array-form length errors name it.
  std::string long_name() const;
  const ShapeOps& shape_ops() const;

 protected:
  RecordBase(std::string name, std::initializer_list<detail::FieldSpec*> fields);

  Status read_any(const Value& v, void* out, const Context& ctx) const;
  std::unique_ptr<Reading> open_any(Kind kind, void* out, const Context& ctx) const;
  Status read_object_any(const Value& v, void* out, const Context& ctx) const;
  std::unique_ptr<Reading> open_object_any(void* out) const;
  Status read_array_any(const Value& v, std::size_t first, void* out, const Context& ctx) const;
  std::unique_ptr<Reading> open_array_any(std::size_t first, void* out) const;
  void write_any(Writer& w, const void* in) const;
  ShapeRef member_shape_of(std::string_view key) const;
  ShapeRef element_shape_of(std::size_t i) const;

 private:
  std::shared_ptr<const detail::RecordCore> core_;
};

template <class T>
class Record : protected RecordBase {
 public:
  using type = T;

  // name is how messages call the record ("struct Name").
  template <class... F>
    requires(std::same_as<F, Field<T>> && ...)
  explicit Record(std::string name, F... fields) : RecordBase(std::move(name), {&fields.spec...}) {}

  Status read(const Value& v, T& out, const Context& ctx) const { return read_any(v, &out, ctx); }
  std::unique_ptr<Reading> open(Kind kind, T& out, const Context& ctx) const { return open_any(kind, &out, ctx); }

  // The object form alone.
  Status read_object(const Value& v, T& out, const Context& ctx) const { return read_object_any(v, &out, ctx); }
  std::unique_ptr<Reading> open_object(T& out, const Context&) const { return open_object_any(&out); }

  // The array form, taking the fields from element `first` on (a leading tag
  // element can be skipped this way).
  Status read_array(const Value& v, std::size_t first, T& out, const Context& ctx) const {
    return read_array_any(v, first, &out, ctx);
  }
  std::unique_ptr<Reading> open_array(std::size_t first, T& out, const Context&) const {
    return open_array_any(first, &out);
  }

  void write(Writer& w, const T& in) const { write_any(w, &in); }

  using RecordBase::expected;
  using RecordBase::long_name;

  // Unknown keys are never built; in the array form one value past the
  // fields is kept, bare, for the place of the trailing-characters error.
  static ShapeRef member_shape(const Record& r, std::string_view key) { return r.member_shape_of(key); }
  static ShapeRef element_shape(const Record& r, std::size_t i) { return r.element_shape_of(i); }
  // Its functions take the record as a RecordBase, the same address.
  const ShapeOps& shape_ops() const {
    static_assert(std::is_standard_layout_v<Record>);
    return RecordBase::shape_ops();
  }
};

// A record read from its object form alone, for a document that is one object;
// an array is refused unbuilt.
template <class T>
class ObjectOnly {
 public:
  using type = T;

  explicit ObjectOnly(const Record<T>& record) : record_(&record) {}

  Status read(const Value& v, T& out, const Context& ctx) const { return record_->read_object(v, out, ctx); }
  std::unique_ptr<Reading> open(Kind kind, T& out, const Context& ctx) const {
    if (kind != Kind::object) return refusal(kind, expected());
    return record_->open_object(out, ctx);
  }
  void write(Writer& w, const T& in) const { record_->write(w, in); }
  std::string expected() const { return record_->expected(); }

  static ShapeRef member_shape(const ObjectOnly& c, std::string_view key) { return shape_of(*c.record_).member(key); }
  static ShapeRef element_shape(const ObjectOnly&, std::size_t) { return {}; }
  const ShapeOps& shape_ops() const {
    return shape_table<ObjectOnly, &ObjectOnly::member_shape, &ObjectOnly::element_shape>();
  }

 private:
  const Record<T>* record_;
};

}  // namespace korvane::json
