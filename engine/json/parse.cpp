/*
 * Runs nlohmann's SAX parser over a text through an iterator backed by a TokenWatch and turns its
 * events into calls on a stack of Reading objects. Each value goes straight to the codec or tree
 * builder that asked for it, and unwanted values are never built. Driver tracks the kinds and
 * readings of the open containers, keeps the first error a reading returns, and rewrites parser
 * faults into its own messages with a place. Builder and TreeTop build a Value tree trimmed by a
 * ShapeRef, and replay feeds an already built tree through the same Reading calls.
 */
#include "engine/json/parse.h"

#include "engine/json/long_tokens.h"
#include "engine/json/reading.h"

#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace korvane::json {

// Searches the members in order, so with duplicate keys the first one wins; returns null when the
// key is absent.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Every member and element is given keep_all again, so the whole depth below is kept.
const ShapeOps& keep_all_ops() {
  static constexpr ShapeOps ops{[](const void*, std::string_view) { return keep_all(); },
                                [](const void*, std::size_t) { return keep_all(); }};
  return ops;
}

// Shape of a leaf: every member and element gets a default ShapeRef, so nothing below it is kept.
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

// The parser's iterator, through the watch, which also records how far the
// lexer has read so that every value gets the offset where it ends.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  TokenWatch* watch = nullptr;

  reference operator*() const { return *at; }
  // The watch decides where the next byte is, and it may jump past the content of a long string or
  // to the end after a number that is too long.
  TrackingIterator& operator++() {
    at = watch->next(at);
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Comparisons with the end iterator go through the watch, so reaching the end marks ran_out,
  // which reason relies on.
  bool operator==(const TrackingIterator& other) const { return watch->same(at, other.at); }
};

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

// The parser's events turned into readings: each value goes where the
// reading of its container says, or is skipped when declined or after an
// error.
class Driver {
 public:
  using json = nlohmann::json;

  Driver(std::string_view text, TokenWatch& watch, Reading& top, std::size_t entry_limit)
      : text_(text), context_(text, entry_limit), watch_(&watch), top_(&top) {}

  // Skipped values are not even made.
  bool null() { return skipping() || scalar(Value{}); }
  bool boolean(bool b) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::boolean;
    v.boolean = b;
    return scalar(std::move(v));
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
      // The text keeps the minus sign that the unsigned zero cannot hold.
      v.text = "-0";
    }
    return scalar(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::unsigned_integer;
    v.unsigned_integer = n;
    return scalar(std::move(v));
  }
  bool number_float(json::number_float_t f, const json::string_t& written) {
    if (skipping()) return true;
    Value v;
    v.kind = Kind::floating;
    v.floating = f;
    // The number exactly as written in the input, kept next to its double.
    v.text = written;
    return scalar(std::move(v));
  }
  // A long string's value comes from the watch, decoded only if wanted.
  bool string(json::string_t& s) {
    // Dropping the held content here stops a later short string from being handed this long one's
    // value.
    if (skipping() || !wanted()) {
      watch_->drop_held();
      return true;
    }
    Value v;
    v.kind = Kind::string;
    v.text = watch_->held() ? watch_->take_held() : std::move(s);
    return keep(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON lexer

  bool start_object(std::size_t) { return open(Kind::object); }
  // Keys still arrive while skipping, so a held long key must be dropped. Otherwise the reading
  // decides through take_ whether the member's value is wanted, and offset() serves as the key's
  // end.
  bool key(json::string_t& k) {
    if (skipping()) {
      watch_->drop_held();
      return true;
    }
    if (watch_->held()) k = watch_->take_held();
    check(readings_.back()->member(k, offset(), take_, context_));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_array() { return close(); }

  // Returning false makes sax_parse stop; the message replaces the parser's own.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = reason(ex.id, ex.what()) + location(text_, offset());
    return false;
  }

  bool syntax_failed() const { return !error_.empty(); }
  const std::string& syntax_error() const { return error_; }
  Status status() const { return failure_.empty() ? Status{} : Status{Error{failure_}}; }

 private:
  std::size_t offset() const { return watch_->consumed(); }

  // After a reading fails, every later value is skipped, and parsing goes on only to find syntax
  // faults, which read_text reports first.
  bool skipping() const { return skipped_ > 0 || !failure_.empty(); }
  Reading& current() { return readings_.empty() ? *top_ : *readings_.back(); }

  void check(Status s) {
    if (!s.ok() && failure_.empty()) failure_ = s.error();
  }

  // Whether the value about to come is wanted by its container.
  bool wanted() {
    // Inside an object, member has already decided; in a list or at the top, the current reading
    // is asked once per element.
    if (!readings_.empty() && kinds_.back() == Kind::object) return take_;
    bool take = false;
    check(current().element(take, context_));
    return take && failure_.empty();
  }

  bool scalar(Value v) {
    if (skipping() || !wanted()) return true;
    return keep(std::move(v));
  }

  bool keep(Value v) {
    // This end offset is what entry limits and messages place the value by.
    v.end = offset();
    check(current().scalar(v, context_));
    return true;
  }

  bool open(Kind kind) {
    // Depth counts every open container, skipped or not, so deep input hits the limit even where
    // it is unwanted.
    if (kinds_.size() >= max_nesting) {
      error_ = "recursion limit exceeded" + location(text_, offset());
      return false;
    }
    const bool skip = skipping() || !wanted();
    kinds_.push_back(kind);
    // A skipped container pushes only its kind; skipped_ counts the innermost skipped ones, and
    // close undoes them first.
    if (skip) {
      ++skipped_;
      return true;
    }
    readings_.push_back(current().open(kind, context_));
    return true;
  }

  bool close() {
    kinds_.pop_back();
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    // The reading is popped even after a failure, so readings_ stays matched with the containers
    // that are not skipped.
    std::unique_ptr<Reading> done = std::move(readings_.back());
    readings_.pop_back();
    if (!failure_.empty()) return true;
    check(done->close(offset(), context_));
    // The child is destroyed before its parent hears closed_child, and a failed close keeps the
    // parent from being told.
    done.reset();
    if (failure_.empty()) check(current().closed_child(offset(), context_));
    return true;
  }

  // The lexer's last token was a single ']' or '}' right after a ','.
  bool closer_after_comma() const {
    // Walks back over JSON whitespace from the byte before the offset. For "[1, ]" at offset 5 it
    // sees ']', then a space, then ',', and returns true.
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
  // Only the parser's own words are matched, never the token they quote.
  std::string reason(int id, const std::string& full) const {
    if (id == 406) return "number out of range";
    if (full.ends_with("; expected end of input")) return "trailing characters";
    const std::string what = full.substr(0, full.find("; last read: '"));
    const bool ran_out = watch_->ran_out();
    // The order of these tests matters: an unterminated string also runs out of input, so the
    // string wording has to be chosen before the generic end-of-input wording.
    if (contains(what, "invalid string") && ran_out) return "EOF while parsing a string";
    if (contains(what, "ill-formed UTF-8") || contains(what, "surrogate")) return "invalid unicode code point";
    if (contains(what, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (contains(what, "after backslash") || contains(what, "4 hex digits")) return "invalid escape";
    // Running out alone is enough here, since the lexer can report other faults at the end; the
    // innermost open container picks the wording.
    if (contains(what, "unexpected end of input") || ran_out) {
      if (kinds_.empty()) return "EOF while parsing a value";
      return kinds_.back() == Kind::object ? "EOF while parsing an object" : "EOF while parsing a list";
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
  Context context_;
  TokenWatch* watch_;
  Reading* top_;
  std::vector<std::unique_ptr<Reading>> readings_;  // of the open containers being read
  std::vector<Kind> kinds_;                         // of all open containers, outermost first
  std::size_t skipped_ = 0;                         // innermost open containers being skipped
  bool take_ = false;                               // whether the member whose key came last is wanted
  std::string failure_;                             // the first error of a reading
  std::string error_;                               // the syntax fault
};

// The tree of a whole text, as far as its shape keeps it.
class TreeTop final : public Reading {
 public:
  // A scalar at the top replaces root outright; a container gives root its kind and a Builder
  // fills it.
  TreeTop(Value& root, ShapeRef shape) : root_(&root), shape_(shape) {}
  Status element(bool& take, const Context&) override {
    // An empty shape declines the root, which then stays a default Value.
    take = static_cast<bool>(shape_);
    return {};
  }
  Status scalar(Value& v, const Context&) override {
    *root_ = std::move(v);
    return {};
  }
  std::unique_ptr<Reading> open(Kind kind, const Context&) override {
    root_->kind = kind;
    // Builders nested through Builder::open get counted set to true; the root one is made without
    // that argument.
    return std::make_unique<Builder>(*root_, shape_);
  }
  Status close(std::size_t, const Context&) override { return {}; }

 private:
  Value* root_;
  ShapeRef shape_;
};

// Declines every child (the base member and element take nothing) and returns its error only when
// its container closes, so the fault is placed at the container's end.
class Closing final : public Reading {
 public:
  explicit Closing(std::function<Error(std::size_t end, const Context&)> fail) : fail_(std::move(fail)) {}
  Status scalar(Value&, const Context&) override { return {}; }
  std::unique_ptr<Reading> open(Kind, const Context&) override { return nullptr; }  // never asked: takes nothing
  Status close(std::size_t end, const Context& ctx) override { return fail_(end, ctx); }

 private:
  std::function<Error(std::size_t, const Context&)> fail_;
};

}  // namespace

// The defaults decline every member and element and accept each child that closes.
Status Reading::member(std::string&, std::size_t, bool& take, const Context&) {
  take = false;
  return {};
}

Status Reading::element(bool& take, const Context&) {
  take = false;
  return {};
}

Status Reading::closed_child(std::size_t, const Context&) { return {}; }

// Used for a container of the wrong kind: at close it builds a Value of that kind ending there, so
// invalid_type can describe what was found.
std::unique_ptr<Reading> refusal(Kind kind, std::string expected) {
  return std::make_unique<Closing>([kind, expected = std::move(expected)](std::size_t end, const Context& ctx) {
    Value found;
    found.kind = kind;
    found.end = end;
    return ctx.invalid_type(found, expected);
  });
}

std::unique_ptr<Reading> failure_at_close(std::string message) {
  return std::make_unique<Closing>(
      [message = std::move(message)](std::size_t end, const Context& ctx) { return ctx.fail(message, end); });
}

// The key is moved out only when its member is taken, and add moves it into the member later.
Status Builder::member(std::string& key, std::size_t key_end, bool& take, const Context&) {
  ++seen_;
  next_ = shape_.member(key);
  take = static_cast<bool>(next_);
  if (take) {
    key_ = std::move(key);
    key_end_ = key_end;
  }
  return {};
}

// The shape sees each element's position among all elements, taken or not: a shape keeping only
// element 2 of [a, b, c] is asked about 0, 1 and 2, and takes c.
Status Builder::element(bool& take, const Context&) {
  next_ = shape_.element(seen_++);
  take = static_cast<bool>(next_);
  return {};
}

// The returned reference lives only until the next push into the same vector; open hands it to a
// child Builder, and no sibling is added while that child is open.
Value& Builder::add(Value v) {
  if (into_->kind == Kind::array) {
    into_->items.push_back(std::move(v));
    return into_->items.back();
  }
  into_->members.push_back(Member{std::move(key_), key_end_, std::move(v)});
  return into_->members.back().value;
}

Status Builder::scalar(Value& v, const Context& ctx) {
  // The entry limit is checked before anything is added, so a value over the limit is never kept.
  if (Status s = ctx.keep_entry(v.end); !s.ok()) return s;
  add(std::move(v));
  return {};
}

std::unique_ptr<Reading> Builder::open(Kind kind, const Context&) {
  Value v;
  v.kind = kind;
  return std::make_unique<Builder>(add(std::move(v)), next_, true);
}

Status Builder::close(std::size_t end, const Context& ctx) {
  into_->end = end;
  // A nested container counts as one entry when it closes, at its end offset.
  return counted_ ? ctx.keep_entry(end) : Status{};
}

// Plays a built tree into a reading the way Driver would. Scalars are copied because scalar may
// move from its argument, and containers are opened, replayed, destroyed and then reported through
// closed_child. The first failing status ends the replay.
Status replay(const Value& container, Reading& reading, const Context& ctx) {
  const bool object = container.kind == Kind::object;
  const std::size_t count = object ? container.members.size() : container.items.size();
  for (std::size_t i = 0; i < count; ++i) {
    bool take = false;
    const Value* part = nullptr;
    if (object) {
      const Member& m = container.members[i];
      std::string key = m.key;
      if (Status s = reading.member(key, m.key_end, take, ctx); !s.ok()) return s;
      part = &m.value;
    } else {
      if (Status s = reading.element(take, ctx); !s.ok()) return s;
      part = &container.items[i];
    }
    if (!take) continue;
    if (part->kind != Kind::array && part->kind != Kind::object) {
      Value copy = *part;
      if (Status s = reading.scalar(copy, ctx); !s.ok()) return s;
      continue;
    }
    std::unique_ptr<Reading> inner = reading.open(part->kind, ctx);
    if (Status s = replay(*part, *inner, ctx); !s.ok()) return s;
    inner.reset();
    if (Status s = reading.closed_child(part->end, ctx); !s.ok()) return s;
  }
  return reading.close(container.end, ctx);
}

Status read_text(std::string_view text, Reading& top, std::size_t entry_limit) {
  // These three leading bytes are refused outright, with the fault placed at column 1.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error{"expected value" + location(text, 1)};
  TokenWatch watch(text);
  Driver driver(text, watch, top, entry_limit);
  TrackingIterator first{text.data(), &watch};
  TrackingIterator last{text.data() + text.size(), &watch};
  // Strict mode makes anything after the single value an error, and comments are not allowed.
  bool ok = nlohmann::json::sax_parse(first, last, &driver, nlohmann::json::input_format_t::json, true, false);
  // Whatever the lexer made of the input ending there is the watch's doing.
  if (!watch.fault().empty()) return Error{watch.fault()};
  if (driver.syntax_failed()) return Error{driver.syntax_error()};
  // If sax_parse fails with no fault recorded, the fallback places the error at the furthest byte
  // read.
  if (!ok) return Error{"expected value" + location(text, watch.consumed())};
  // The lexer takes a NUL byte for the end of the input; nothing valid
  // holds one, so one that ends a parse is trailing data.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Error{"trailing characters" + location(text, nul + 1)};
  return driver.status();
}

// With no shape given, the whole tree is kept.
Result<Value> parse(std::string_view text) { return parse(text, keep_all()); }

Result<Value> parse(std::string_view text, ShapeRef shape) {
  try {
    Value root;
    TreeTop top(root, shape);
    if (Status s = read_text(text, top); !s.ok()) return Error{s.error()};
    return root;
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while parsing"};
  } catch (const std::exception& e) {
    return Error{std::string("cannot parse: ") + e.what()};
  }
}

}  // namespace korvane::json
