#include "engine/json/parse.h"

#include <iterator>
#include <new>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace korvane::json {

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

const ShapeOps& keep_all_ops() {
  static constexpr ShapeOps ops{[](const void*, std::string_view) { return keep_all(); },
                                [](const void*, std::size_t) { return keep_all(); }};
  return ops;
}

const ShapeOps& scalar_ops() {
  static constexpr ShapeOps ops{[](const void*, std::string_view) { return ShapeRef{}; },
                                [](const void*, std::size_t) { return ShapeRef{}; }};
  return ops;
}

std::string location(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

namespace {

// The parser's iterator; it records how far the lexer has read so that every
// value gets the offset where it ends.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *at; }
  TrackingIterator& operator++() {
    ++at;
    if (at > *furthest) *furthest = at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at == other.at; }
};

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, const char** furthest, ShapeRef shape)
      : text_(text), furthest_(furthest), root_shape_(shape) {}

  bool null() {
    if (skipping()) return true;
    return add(Value{});
  }
  bool boolean(bool b) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::boolean;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    if (skipping()) return true;
    Value v;
    if (n < 0) {
      v.kind = Kind::integer;
      v.integer = n;
    } else {
      // Only "-0" arrives here as a non-negative signed value.
      v.kind = Kind::unsigned_integer;
      v.unsigned_integer = static_cast<std::uint64_t>(n);
      v.text = "-0";
    }
    return add(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::unsigned_integer;
    v.unsigned_integer = n;
    return add(std::move(v));
  }
  bool number_float(json::number_float_t f, const json::string_t& written) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::floating;
    v.floating = f;
    v.text = written;
    return add(std::move(v));
  }
  bool string(json::string_t& s) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::string;
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON lexer

  bool start_object(std::size_t) { return open(Kind::object); }
  bool key(json::string_t& k) {
    if (!skipped_.empty()) return true;
    key_ = std::move(k);
    key_end_ = offset();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t lexer_read, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = reason(ex.id, ex.what(), lexer_read) + location(text_, offset());
    return false;
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  Value take() { return std::move(root_); }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }

  struct Open {
    Value* value;
    ShapeRef shape;
    std::size_t seen = 0;  // members or elements met so far, kept or not
  };

  // Inside a skipped container, or at a value its parent's shape drops.
  bool skipping() {
    if (!skipped_.empty()) return true;
    if (open_.empty()) return !root_shape_;
    Open& parent = open_.back();
    const std::size_t index = parent.seen++;
    next_shape_ = parent.value->kind == Kind::object ? parent.shape.member(key_) : parent.shape.element(index);
    return !next_shape_;
  }

  bool add(Value v) {
    add_node(std::move(v));
    return true;
  }

  Value* add_node(Value v) {
    v.end = offset();
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *open_.back().value;
    if (parent.kind == Kind::array) {
      parent.items.push_back(std::move(v));
      return &parent.items.back();
    }
    parent.members.push_back(Member{std::move(key_), key_end_, std::move(v)});
    return &parent.members.back().value;
  }

  bool open(Kind kind) {
    if (open_.size() + skipped_.size() >= max_nesting) {
      error_ = "recursion limit exceeded" + location(text_, offset());
      return false;
    }
    const bool root = open_.empty() && skipped_.empty();
    if (skipping()) {
      skipped_.push_back(kind);
      return true;
    }
    Value v;
    v.kind = kind;
    const ShapeRef shape = root ? root_shape_ : next_shape_;
    open_.push_back(Open{add_node(std::move(v)), shape});
    return true;
  }

  bool close() {
    if (!skipped_.empty()) {
      skipped_.pop_back();
      return true;
    }
    open_.back().value->end = offset();
    open_.pop_back();
    return true;
  }

  // The lexer's last token was a single ']' or '}' right after a ','.
  bool closer_after_comma() const {
    std::size_t at = offset();
    if (at == 0 || (text_[at - 1] != ']' && text_[at - 1] != '}')) return false;
    for (std::size_t i = at - 1; i-- > 0;) {
      char c = text_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      return c == ',';
    }
    return false;
  }

  // Our own wording for the parser's faults; its texts can quote raw bytes.
  std::string reason(int id, const std::string& what, std::size_t lexer_read) const {
    if (id == 406) return "number out of range";
    if (contains(what, "; expected end of input")) return "trailing characters";
    // The lexer counts a read at the end of the input as one more byte.
    const bool ran_out = lexer_read > text_.size();
    if (contains(what, "invalid string") && ran_out) return "EOF while parsing a string";
    if (contains(what, "ill-formed UTF-8") || contains(what, "surrogate")) return "invalid unicode code point";
    if (contains(what, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (contains(what, "after backslash") || contains(what, "4 hex digits")) return "invalid escape";
    if (contains(what, "unexpected end of input") || ran_out) {
      if (open_.empty() && skipped_.empty()) return "EOF while parsing a value";
      const Kind inner = skipped_.empty() ? open_.back().value->kind : skipped_.back();
      return inner == Kind::object ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    if (contains(what, "invalid number")) return "invalid number";
    if (contains(what, "while parsing object key")) return closer_after_comma() ? "trailing comma" : "key must be a string";
    if (contains(what, "while parsing object separator")) return "expected `:`";
    if (contains(what, "while parsing object")) return "expected `,` or `}`";
    if (contains(what, "while parsing array")) return "expected `,` or `]`";
    if (closer_after_comma()) return "trailing comma";
    return "expected value";
  }

  std::string_view text_;
  const char** furthest_;
  ShapeRef root_shape_;
  ShapeRef next_shape_;
  std::vector<Kind> skipped_;  // the containers being skipped, outermost first
  Value root_;
  std::vector<Open> open_;
  std::string key_;
  std::size_t key_end_ = 0;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return parse(text, keep_all()); }

Result<Value> parse(std::string_view text, ShapeRef shape) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error{"expected value" + location(text, 1)};
  try {
    const char* furthest = text.data();
    TreeBuilder builder(text, &furthest, shape);
    TrackingIterator first{text.data(), &furthest};
    TrackingIterator last{text.data() + text.size(), &furthest};
    bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (builder.failed()) return Error{builder.error()};
    if (!ok) return Error{"expected value" + location(text, static_cast<std::size_t>(furthest - text.data()))};
    // The lexer takes a NUL byte for the end of the input; nothing valid
    // holds one, so one that ends a parse is trailing data.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
      return Error{"trailing characters" + location(text, nul + 1)};
    return builder.take();
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while parsing"};
  } catch (const std::exception& e) {
    return Error{std::string("cannot parse: ") + e.what()};
  }
}

}  // namespace korvane::json
