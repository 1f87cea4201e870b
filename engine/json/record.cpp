/*
 * Implements record reading and writing over a type-erased table of fields. RecordBase moves each
 * FieldSpec into one RecordCore held by shared_ptr, so copies of a record share it. Every read
 * path looks a field up there and calls that field's ops with the member's address inside the
 * struct. ObjectForm matches keys to fields and ArrayForm matches positions; the parser drives
 * them part by part through open_*, or replay drives them over a built tree through read_*.
 */
#include "engine/json/record.h"

#include <vector>

namespace korvane::json {

namespace detail {

struct RecordCore {
  std::string name;
  std::vector<detail::FieldSpec> fields;

  // Linear search by name that returns fields.size() for an unknown key, which callers test as not
  // found; with fields a and b, key "c" gives 2.
  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name() == key) return i;
    }
    return fields.size();
  }
  std::string expected() const { return "struct " + name; }
  // With name "Desc" and 5 fields this gives "struct Desc with 5 elements".
  std::string long_name() const { return expected() + " with " + std::to_string(fields.size()) + " elements"; }

  Status take(std::size_t i, Value& v, void* out, const Context& ctx) const {
    const detail::FieldSpec& f = fields[i];
    // f.member(out) gives the address of this field's member inside the struct at out, so the
    // field's codec writes straight into it.
    return f.ops().take(f.codec(), v, f.member(out), ctx);
  }
  std::unique_ptr<Reading> open(std::size_t i, Kind kind, void* out, const Context& ctx) const {
    const detail::FieldSpec& f = fields[i];
    return f.ops().open(f.codec(), kind, f.member(out), ctx);
  }
};

}  // namespace detail

namespace {

using Core = detail::RecordCore;

// Keys in any order; unknown ones are skipped, a field's key given twice
// fails at that key, and a required field not given fails at the end.
class ObjectForm final : public Reading {
 public:
  ObjectForm(const Core& record, void* out) : record_(&record), out_(out), seen_(record.fields.size(), false) {}
  Status member(std::string& key, std::size_t key_end, bool& take, const Context& ctx) override {
    const std::size_t i = record_->index_of(key);
    // Only keys of known fields are taken; unknown keys are skipped unbuilt and may repeat, since
    // seen_ tracks fields alone.
    take = i < seen_.size();
    if (!take) return {};
    if (seen_[i]) return ctx.fail("duplicate field `" + key + "`", key_end);
    seen_[i] = true;
    field_ = i;
    return {};
  }
  Status scalar(Value& v, const Context& ctx) override { return record_->take(field_, v, out_, ctx); }
  std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override {
    return record_->open(field_, kind, out_, ctx);
  }
  Status close(std::size_t end, const Context& ctx) override {
    // Checks in declaration order, so the first missing required field is the one reported, at the
    // object's end offset.
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (record_->fields[i].required() && !seen_[i])
        return ctx.fail("missing field `" + record_->fields[i].name() + "`", end);
    }
    return {};
  }

 private:
  const Core* record_;
  void* out_;
  std::vector<bool> seen_;
  std::size_t field_ = 0;
};

// The values in field order after `first` skipped elements; one value past
// the fields is trailing, a required field not reached fails at the end.
class ArrayForm final : public Reading {
 public:
  ArrayForm(const Core& record, std::size_t first, void* out) : record_(&record), out_(out), first_(first) {}
  Status element(bool& take, const Context&) override {
    // count_ counts every element, skipped ones included; with first 1, the element at index 3
    // goes to field 2.
    const std::size_t index = count_++;
    take = index >= first_;
    field_ = index - first_;
    return {};
  }
  Status scalar(Value& v, const Context& ctx) override {
    // A value one past the last field fails at its own end; since the first error stops reading,
    // no later element reaches here.
    if (field_ == record_->fields.size()) return ctx.fail("trailing characters", v.end);
    return record_->take(field_, v, out_, ctx);
  }
  std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override {
    // A container past the last field is read as nothing and reports the same error when it
    // closes.
    if (field_ == record_->fields.size()) return failure_at_close("trailing characters");
    return record_->open(field_, kind, out_, ctx);
  }
  Status close(std::size_t end, const Context& ctx) override {
    // given is how many elements reached fields; with first 1 and three elements, given is 2, so
    // every field from index 2 on must be optional.
    const std::size_t given = count_ > first_ ? count_ - first_ : 0;
    for (std::size_t i = given; i < record_->fields.size(); ++i) {
      if (record_->fields[i].required()) return ctx.invalid_length(i, record_->long_name(), end);
    }
    return {};
  }

 private:
  const Core* record_;
  void* out_;
  std::size_t first_;
  std::size_t count_ = 0;
  std::size_t field_ = 0;
};

// Valid because shape_ops hands each table function the record's own address, seen as a
// RecordBase.
const RecordBase& as_record(const void* codec) { return *static_cast<const RecordBase*>(codec); }

}  // namespace

RecordBase::RecordBase(std::string name, std::initializer_list<detail::FieldSpec*> fields) {
  auto core = std::make_shared<Core>();
  core->name = std::move(name);
  core->fields.reserve(fields.size());
  for (detail::FieldSpec* f : fields) core->fields.push_back(std::move(*f));
  core_ = std::move(core);
}

Status RecordBase::read_any(const Value& v, void* out, const Context& ctx) const {
  if (v.kind == Kind::object) return read_object_any(v, out, ctx);
  if (v.kind == Kind::array) return read_array_any(v, 0, out, ctx);
  return ctx.invalid_type(v, expected());
}

std::unique_ptr<Reading> RecordBase::open_any(Kind kind, void* out, const Context&) const {
  return kind == Kind::object ? open_object_any(out) : open_array_any(0, out);
}

Status RecordBase::read_object_any(const Value& v, void* out, const Context& ctx) const {
  if (v.kind != Kind::object) return ctx.invalid_type(v, expected());
  ObjectForm reading(*core_, out);
  return replay(v, reading, ctx);
}

std::unique_ptr<Reading> RecordBase::open_object_any(void* out) const {
  return std::make_unique<ObjectForm>(*core_, out);
}

Status RecordBase::read_array_any(const Value& v, std::size_t first, void* out, const Context& ctx) const {
  if (v.kind != Kind::array) return ctx.invalid_type(v, expected());
  ArrayForm reading(*core_, first, out);
  return replay(v, reading, ctx);
}

std::unique_ptr<Reading> RecordBase::open_array_any(std::size_t first, void* out) const {
  return std::make_unique<ArrayForm>(*core_, first, out);
}

void RecordBase::write_any(Writer& w, const void* in) const {
  w.begin_object();
  for (const detail::FieldSpec& f : core_->fields) {
    w.key(f.name());
    f.ops().write(f.codec(), w, f.member(in));
  }
  w.end_object();
}

std::string RecordBase::expected() const { return core_->expected(); }

std::string RecordBase::long_name() const { return core_->long_name(); }

ShapeRef RecordBase::member_shape_of(std::string_view key) const {
  const std::size_t i = core_->index_of(key);
  // A null shape makes tree builders skip an unknown key's value unbuilt.
  if (i == core_->fields.size()) return {};
  const detail::FieldSpec& f = core_->fields[i];
  return f.ops().shape(f.codec());
}

ShapeRef RecordBase::element_shape_of(std::size_t i) const {
  if (i < core_->fields.size()) {
    const detail::FieldSpec& f = core_->fields[i];
    return f.ops().shape(f.codec());
  }
  // The element one past the fields is kept as a bare scalar, so the trailing-characters error has
  // a value to point at; later elements are skipped.
  return i == core_->fields.size() ? scalar() : ShapeRef{};
}

const ShapeOps& RecordBase::shape_ops() const {
  static constexpr ShapeOps ops{
      [](const void* c, std::string_view key) { return as_record(c).member_shape_of(key); },
      [](const void* c, std::size_t i) { return as_record(c).element_shape_of(i); }};
  return ops;
}

}  // namespace korvane::json
