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

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json/codec.h"
#include "engine/json/reading.h"

namespace korvane::json {

// One field: JSON key, whether it must be given, the member and its codec.
template <class T, Codec C>
struct Field {
  std::string name;
  bool required;
  typename C::type T::*member;
  C codec;
};

// A field that must be given; the codec follows from the member's type.
template <class T, class M>
Field<T, default_codec_t<M>> required(std::string_view name, M T::*member) {
  return {std::string(name), true, member, {}};
}
// The same with an explicit codec, for nested records and lists of them.
template <class T, class M, Codec C>
Field<T, C> required(std::string_view name, M T::*member, C codec) {
  static_assert(std::is_same_v<M, typename C::type>, "the codec reads another type than the member holds");
  return {std::string(name), true, member, std::move(codec)};
}
// A field that keeps its default when not given.
template <class T, class M>
Field<T, default_codec_t<M>> optional(std::string_view name, M T::*member) {
  return {std::string(name), false, member, {}};
}
template <class T, class M, Codec C>
Field<T, C> optional(std::string_view name, M T::*member, C codec) {
  static_assert(std::is_same_v<M, typename C::type>, "the codec reads another type than the member holds");
  return {std::string(name), false, member, std::move(codec)};
}

template <class T>
class Record {
 public:
  using type = T;

  // name is how messages call the record ("struct Name").
  template <class... C>
  explicit Record(std::string name, Field<T, C>... fields) : name_(std::move(name)) {
    (fields_.push_back(std::make_shared<const Model<C>>(std::move(fields))), ...);
  }

  Status read(const Value& v, T& out, const Context& ctx) const {
    if (v.kind == Kind::object) return read_object(v, out, ctx);
    if (v.kind == Kind::array) return read_array(v, 0, out, ctx);
    return ctx.invalid_type(v, expected());
  }
  std::unique_ptr<Reading> open(Kind kind, T& out, const Context& ctx) const {
    return kind == Kind::object ? open_object(out, ctx) : open_array(0, out, ctx);
  }

  // The object form alone.
  Status read_object(const Value& v, T& out, const Context& ctx) const {
    if (v.kind != Kind::object) return ctx.invalid_type(v, expected());
    ObjectForm reading(*this, out);
    return replay(v, reading, ctx);
  }
  std::unique_ptr<Reading> open_object(T& out, const Context&) const { return std::make_unique<ObjectForm>(*this, out); }

  // The array form, taking the fields from element `first` on (a leading tag
  // element can be skipped this way).
  Status read_array(const Value& v, std::size_t first, T& out, const Context& ctx) const {
    if (v.kind != Kind::array) return ctx.invalid_type(v, expected());
    ArrayForm reading(*this, first, out);
    return replay(v, reading, ctx);
  }
  std::unique_ptr<Reading> open_array(std::size_t first, T& out, const Context&) const {
    return std::make_unique<ArrayForm>(*this, first, out);
  }

  void write(Writer& w, const T& in) const {
    w.begin_object();
    for (const auto& f : fields_) {
      w.key(f->name);
      f->write(w, in);
    }
    w.end_object();
  }

  std::string expected() const { return "struct " + name_; }

  // Unknown keys are never built; in the array form one value past the
  // fields is kept, bare, for the place of the trailing-characters error.
  static ShapeRef member_shape(const Record& r, std::string_view key) {
    const std::size_t i = r.index_of(key);
    return i == r.fields_.size() ? ShapeRef{} : r.fields_[i]->shape();
  }
  static ShapeRef element_shape(const Record& r, std::size_t i) {
    if (i < r.fields_.size()) return r.fields_[i]->shape();
    return i == r.fields_.size() ? scalar() : ShapeRef{};
  }
  const ShapeOps& shape_ops() const { return shape_table<Record, &Record::member_shape, &Record::element_shape>(); }
  // "struct Name with N elements", as array-form length errors name it.
  std::string long_name() const { return expected() + " with " + std::to_string(fields_.size()) + " elements"; }

 private:
  struct Base {
    std::string name;
    bool required;
    Base(std::string n, bool r) : name(std::move(n)), required(r) {}
    virtual ~Base() = default;
    virtual Status read(const Value& v, T& out, const Context& ctx) const = 0;
    virtual Status take(Value& v, T& out, const Context& ctx) const = 0;
    virtual std::unique_ptr<Reading> open(Kind kind, T& out, const Context& ctx) const = 0;
    virtual void write(Writer& w, const T& in) const = 0;
    virtual ShapeRef shape() const = 0;
  };

  template <class C>
  struct Model final : Base {
    typename C::type T::*member;
    C codec;
    explicit Model(Field<T, C> f) : Base(std::move(f.name), f.required), member(f.member), codec(std::move(f.codec)) {}
    Status read(const Value& v, T& out, const Context& ctx) const override { return codec.read(v, out.*member, ctx); }
    Status take(Value& v, T& out, const Context& ctx) const override { return take_scalar(codec, v, out.*member, ctx); }
    std::unique_ptr<Reading> open(Kind kind, T& out, const Context& ctx) const override {
      return open_reading(codec, kind, out.*member, ctx);
    }
    void write(Writer& w, const T& in) const override { codec.write(w, in.*member); }
    ShapeRef shape() const override { return shape_of(codec); }
  };

  // Keys in any order; unknown ones are skipped, a field's key given twice
  // fails at that key, and a required field not given fails at the end.
  class ObjectForm final : public Reading {
   public:
    ObjectForm(const Record& record, T& out) : record_(&record), out_(&out), seen_(record.fields_.size(), false) {}
    Status member(std::string& key, std::size_t key_end, bool& take, const Context& ctx) override {
      const std::size_t i = record_->index_of(key);
      take = i < seen_.size();
      if (!take) return {};
      if (seen_[i]) return ctx.fail("duplicate field `" + key + "`", key_end);
      seen_[i] = true;
      field_ = i;
      return {};
    }
    Status scalar(Value& v, const Context& ctx) override { return record_->fields_[field_]->take(v, *out_, ctx); }
    std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override {
      return record_->fields_[field_]->open(kind, *out_, ctx);
    }
    Status close(std::size_t end, const Context& ctx) override {
      for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (record_->fields_[i]->required && !seen_[i])
          return ctx.fail("missing field `" + record_->fields_[i]->name + "`", end);
      }
      return {};
    }

   private:
    const Record* record_;
    T* out_;
    std::vector<bool> seen_;
    std::size_t field_ = 0;
  };

  // The values in field order after `first` skipped elements; one value past
  // the fields is trailing, a required field not reached fails at the end.
  class ArrayForm final : public Reading {
   public:
    ArrayForm(const Record& record, std::size_t first, T& out) : record_(&record), out_(&out), first_(first) {}
    Status element(bool& take, const Context&) override {
      const std::size_t index = count_++;
      take = index >= first_;
      field_ = index - first_;
      return {};
    }
    Status scalar(Value& v, const Context& ctx) override {
      if (field_ == record_->fields_.size()) return ctx.fail("trailing characters", v.end);
      return record_->fields_[field_]->take(v, *out_, ctx);
    }
    std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override {
      if (field_ == record_->fields_.size()) return failure_at_close("trailing characters");
      return record_->fields_[field_]->open(kind, *out_, ctx);
    }
    Status close(std::size_t end, const Context& ctx) override {
      const std::size_t given = count_ > first_ ? count_ - first_ : 0;
      for (std::size_t i = given; i < record_->fields_.size(); ++i) {
        if (record_->fields_[i]->required) return ctx.invalid_length(i, record_->long_name(), end);
      }
      return {};
    }

   private:
    const Record* record_;
    T* out_;
    std::size_t first_;
    std::size_t count_ = 0;
    std::size_t field_ = 0;
  };

  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i]->name == key) return i;
    }
    return fields_.size();
  }

  std::string name_;
  std::vector<std::shared_ptr<const Base>> fields_;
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
