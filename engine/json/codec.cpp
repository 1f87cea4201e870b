#include "engine/json/codec.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/json/number_text.h"
#include "engine/json/parse.h"

namespace korvane::json {
namespace {

// Long strings are cut in messages; the cut never splits a UTF-8 sequence.
constexpr std::size_t quoted_limit = 64;

Status read_whole(const Value& v, std::int64_t lo, std::uint64_t hi, const Context& ctx, std::string_view expected,
                  std::int64_t& signed_out, std::uint64_t& unsigned_out, bool& negative) {
  if (v.kind == Kind::unsigned_integer) {
    if (v.unsigned_integer > hi) return ctx.invalid_value(v, expected);
    unsigned_out = v.unsigned_integer;
    negative = false;
    return {};
  }
  if (v.kind == Kind::integer) {
    if (v.integer < lo) return ctx.invalid_value(v, expected);
    signed_out = v.integer;
    negative = true;
    return {};
  }
  return ctx.invalid_type(v, expected);
}

template <class I>
Status read_int(const Value& v, I& out, const Context& ctx, std::string_view expected) {
  std::int64_t s = 0;
  std::uint64_t u = 0;
  bool negative = false;
  constexpr std::int64_t lo = static_cast<std::int64_t>(std::numeric_limits<I>::min());
  constexpr std::uint64_t hi = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
  if (Status st = read_whole(v, lo, hi, ctx, expected, s, u, negative); !st.ok()) return st;
  out = negative ? static_cast<I>(s) : static_cast<I>(u);
  return {};
}

}  // namespace

Error Context::fail(std::string message, std::size_t offset) const {
  if (!source_.empty()) message += location(source_, offset);
  return Error{std::move(message)};
}

Status Context::keep_entry(std::size_t offset) const {
  if (entry_limit_ == no_limit) return {};
  if (entries_left_ == 0) return fail("too many entries, expected at most " + std::to_string(entry_limit_), offset);
  --entries_left_;
  return {};
}

Error Context::invalid_type(const Value& found, std::string_view expected) const {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected), found.end);
}

Error Context::invalid_value(const Value& found, std::string_view expected) const {
  return fail("invalid value: " + describe(found) + ", expected " + std::string(expected), found.end);
}

Error Context::invalid_length(std::size_t length, std::string_view expected, std::size_t offset) const {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected), offset);
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::integer: return "integer `" + std::to_string(v.integer) + "`";
    case Kind::unsigned_integer: return "integer `" + std::to_string(v.unsigned_integer) + "`";
    case Kind::floating: {
      std::string s = "floating point `";
      append_number(s, v.floating);
      return s + "`";
    }
    case Kind::string: {
      if (v.text.size() <= quoted_limit) {
        std::string s = "string ";
        append_quoted(s, v.text);
        return s;
      }
      std::size_t cut = quoted_limit;
      while (cut > 0 && (static_cast<unsigned char>(v.text[cut]) & 0xC0) == 0x80) --cut;
      std::string s = "string ";
      append_quoted(s, std::string_view(v.text).substr(0, cut));
      s.insert(s.size() - 1, "...");
      return s;
    }
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

Status Text::read(const Value& v, std::string& out, const Context& ctx) const {
  if (v.kind != Kind::string) return ctx.invalid_type(v, expected());
  out = v.text;
  return {};
}

Status Text::take(Value& v, std::string& out, const Context& ctx) const {
  if (v.kind != Kind::string) return ctx.invalid_type(v, expected());
  out = std::move(v.text);
  return {};
}

Status Bool::read(const Value& v, bool& out, const Context& ctx) const {
  if (v.kind != Kind::boolean) return ctx.invalid_type(v, expected());
  out = v.boolean;
  return {};
}

Status U8::read(const Value& v, std::uint8_t& out, const Context& ctx) const {
  return read_int(v, out, ctx, expected());
}

Status U32::read(const Value& v, std::uint32_t& out, const Context& ctx) const {
  return read_int(v, out, ctx, expected());
}

Status I32::read(const Value& v, std::int32_t& out, const Context& ctx) const {
  return read_int(v, out, ctx, expected());
}

Status U64::read(const Value& v, std::uint64_t& out, const Context& ctx) const {
  return read_int(v, out, ctx, expected());
}

Status I64::read(const Value& v, std::int64_t& out, const Context& ctx) const {
  return read_int(v, out, ctx, expected());
}

Status F64::read(const Value& v, double& out, const Context& ctx) const {
  switch (v.kind) {
    case Kind::integer: out = static_cast<double>(v.integer); return {};
    case Kind::unsigned_integer: out = static_cast<double>(v.unsigned_integer); return {};
    case Kind::floating:
      if (!std::isfinite(v.floating)) return ctx.invalid_value(v, expected());
      out = v.floating;
      return {};
    default: return ctx.invalid_type(v, expected());
  }
}

Status F32::read(const Value& v, float& out, const Context& ctx) const {
  switch (v.kind) {
    case Kind::integer: out = static_cast<float>(v.integer); return {};
    case Kind::unsigned_integer: out = static_cast<float>(v.unsigned_integer); return {};
    case Kind::floating: break;
    default: return ctx.invalid_type(v, expected());
  }
  float x = 0.0f;
  bool rounded = false;
  if (!v.text.empty()) {
    auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
    rounded = ec == std::errc{} && end == v.text.data() + v.text.size();
  }
  if (!rounded) {
    // No text (a tree built by hand) or outside the float range: underflow
    // still rounds to zero or a subnormal, overflow is refused below.
    if (std::fabs(v.floating) > static_cast<double>(std::numeric_limits<float>::max())) {
      return ctx.invalid_value(v, expected());
    }
    x = static_cast<float>(v.floating);
  }
  if (!std::isfinite(x)) return ctx.invalid_value(v, expected());
  out = x;
  return {};
}

Status F32ViaF64::read(const Value& v, float& out, const Context& ctx) const {
  double x = 0.0;
  if (Status s = F64{}.read(v, x, ctx); !s.ok()) return s;
  // IEEE conversion: nearest float, an infinity past the largest one.
  out = static_cast<float>(x);
  return {};
}

}  // namespace korvane::json
