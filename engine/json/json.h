#pragma once
// The one JSON reader and writer of the engine: strict parsing (parse.h), the
// tree (value.h), codecs for plain types (codec.h), records (record.h) and the
// compact writer (writer.h). Typical use:
//
//   struct ParamDesc { std::string name; double min = 0, max = 0, def = 0; std::string unit, help; };
//   const json::Record<ParamDesc>& param_desc_record() {
//     static const json::Record<ParamDesc> r("ParamDesc",
//         json::required("name", &ParamDesc::name), json::required("min", &ParamDesc::min),
//         json::required("max", &ParamDesc::max), json::required("default", &ParamDesc::def),
//         json::optional("unit", &ParamDesc::unit), json::optional("help", &ParamDesc::help));
//     return r;
//   }
//   Result<ParamDesc> read_param_desc(std::string_view text) { return json::read(text, param_desc_record()); }
//   std::string write_param_desc(const ParamDesc& p) { return json::write(p, param_desc_record()); }

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "engine/json/codec.h"
#include "engine/json/field_ops.h"
#include "engine/json/parse.h"
#include "engine/json/reading.h"
#include "engine/json/record.h"
#include "engine/json/result.h"
#include "engine/json/shape.h"
#include "engine/json/value.h"
#include "engine/json/writer.h"

namespace korvane::json {

// As read below, but memory that runs out throws std::bad_alloc: for callers
// that try again later, to whom a text memory could not hold is not a bad text.
template <Codec C>
Result<typename C::type> read_or_run_out(std::string_view text, const C& codec,
                                         std::size_t entry_limit = Context::no_limit) {
  try {
    typename C::type out{};
    TopReading top(&codec, &detail::CodecOps<C>::take, &detail::CodecOps<C>::open, &out);
    if (Status s = read_text(text, top, entry_limit); !s.ok()) return Error{s.error()};
    return out;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return Error{std::string("cannot read: ") + e.what()};
  }
}

// Reads text, exactly one JSON value, with codec as it is parsed (reading.h):
// what the codec does not keep is never built. Every fault is a message
// ending in " at line L column C"; nothing throws.
// entry_limit bounds the list and map entries kept in all (the size of what
// is built, for texts whose lists hold what costs much more than its text).
template <Codec C>
Result<typename C::type> read(std::string_view text, const C& codec, std::size_t entry_limit = Context::no_limit) {
  try {
    return read_or_run_out(text, codec, entry_limit);
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while reading"};
  }
}

// Reads a tree already parsed (a raw sub-value); messages carry no place.
template <Codec C>
Result<typename C::type> read_value(const Value& v, const C& codec) {
  try {
    typename C::type out{};
    if (Status s = codec.read(v, out, Context()); !s.ok()) return Error{s.error()};
    return out;
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while reading"};
  } catch (const std::exception& e) {
    return Error{std::string("cannot read: ") + e.what()};
  }
}

// Compact JSON of x; records list their fields in declaration order.
template <Codec C>
std::string write(const typename C::type& x, const C& codec) {
  Writer w;
  codec.write(w, x);
  return w.take();
}

}  // namespace korvane::json
