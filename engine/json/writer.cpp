/*
 * Turns values into compact JSON text. append_quoted escapes strings and copies well-formed UTF-8
 * through utf8.h. Writer appends tokens to one output string, and separate() decides where commas
 * go: first_ holds one flag per open container, and after_key_ holds back the comma for the value
 * that follows a key. Calls must therefore nest begin and end in pairs and alternate key and value
 * inside objects. value() walks a tree recursively, and write_value wraps it in a fresh Writer.
 */
#include "engine/json/writer.h"

#include <charconv>

#include "engine/json/number_text.h"
#include "engine/json/utf8.h"

namespace korvane::json {

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up are taken a whole sequence at a time, so a well-formed character is
    // copied unchanged and a stray byte costs one U+FFFD.
    if (c >= 0x80) {
      i += append_utf8_or_replacement(out, s, i);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// Runs before every token. A value right after a key gets no comma. Otherwise the first item in
// the innermost container clears its flag, and every later item is preceded by a comma. At top
// level first_ is empty and nothing is added.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  separate();
  // The longest text, the int64 minimum, takes 20 characters, so 24 bytes always suffice.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t n) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  separate();
  append_number(out_, v);
}

void Writer::number(float v) {
  separate();
  append_number(out_, v);
}

void Writer::text(std::string_view s) {
  separate();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
}

void Writer::key(std::string_view k) {
  separate();
  append_quoted(out_, k);
  out_ += ':';
  after_key_ = true;
}

// No separator is written here, only the innermost flag is dropped, so an empty container comes
// out as {} or [].
void Writer::end_object() {
  out_ += '}';
  first_.pop_back();
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
}

void Writer::end_array() {
  out_ += ']';
  first_.pop_back();
}

void Writer::value(const Value& v) {
  switch (v.kind) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.boolean); break;
    case Kind::integer: integer(v.integer); break;
    case Kind::unsigned_integer: unsigned_integer(v.unsigned_integer); break;
    case Kind::floating: number(v.floating); break;
    case Kind::string: text(v.text); break;
    case Kind::array:
      begin_array();
      for (const Value& item : v.items) value(item);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const Member& m : v.members) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string write_value(const Value& v) {
  Writer w;
  w.value(v);
  // take() moves the text out, leaving w's buffer in a moved-from state.
  return w.take();
}

}  // namespace korvane::json
