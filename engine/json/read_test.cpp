/*
 * Tests reading JSON text into plain Value trees and into typed records (Desc, Saved, Tuning and
 * the local Kept), by comparing each refusal's exact message and place and each accepted read's
 * fields. The helper failure sends one text through one of four readers, chosen by As, and returns
 * its message, which keeps the large case tables short. Other tests cover the nesting and
 * number-length limits and check that a very long string reads like a short one at every place it
 * can stand. They also check that a shaped parse or record read checks every dropped entry without
 * building it, using RealtimeCounter to bound the largest allocation.
 */
#include <cmath>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/json/json.h"
#include "engine/json/long_tokens.h"
#include "engine/json/test_records.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::json::testing {
namespace {

// Picks the reader failure uses: a raw tree through Raw, or one of the three test records.
enum class As { any, desc, saved, tuning };

// The marker "(read)" stands in for success, so a case that wrongly reads shows that marker
// instead of an error and fails its comparison.
std::string failure(As as, std::string_view text) {
  auto message = [](const auto& r) { return r.ok() ? std::string("(read)") : r.error(); };
  switch (as) {
    case As::any: return message(read(text, Raw{}));
    case As::desc: return message(read(text, desc_record()));
    case As::saved: return message(read(text, saved_record()));
    case As::tuning: return message(read(text, tuning_record()));
  }
  // Reached only for a value outside the four enumerators; it yields an empty message.
  return {};
}

// For example nested(3) is "[[[]]]": depth arrays, each the only item of the one around it, with
// an empty innermost one.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One refusal case: the reader to use, the input, and the whole expected message with its place.
struct Bad {
  As as;
  std::string text;
  std::string message;
};

TEST(JsonRead, BadInputGetsItsMessage) {
  // Seventy bytes, more than the 64 that a message quotes before it cuts the text with "...".
  const std::string long_text(70, 'a');
  const Bad cases[] = {
      // syntax
      {As::any, "", "EOF while parsing a value at line 1 column 0"},
      {As::desc, "   \n", "EOF while parsing a value at line 2 column 0"},
      {As::desc, R"({"abi":1)", "EOF while parsing an object at line 1 column 8"},
      {As::any, "[1,", "EOF while parsing a list at line 1 column 3"},
      {As::any, R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {As::any, R"("abc\)", "EOF while parsing a string at line 1 column 5"},
      {As::any, "1 2", "trailing characters at line 1 column 3"},
      {As::saved, "{} {}", "trailing characters at line 1 column 4"},
      {As::desc, R"({"abi":1}x)", "trailing characters at line 1 column 10"},
      // the lexer would end the input at a NUL byte
      {As::any, std::string("1\0", 2), "trailing characters at line 1 column 2"},
      {As::saved, std::string(R"({"format":"f","version":1,"plugin":"p","params":{}})") + std::string("\0GARBAGE\xff{{[", 13),
       "trailing characters at line 1 column 52"},
      {As::any, "[1,]", "trailing comma at line 1 column 4"},
      {As::any, R"({"a":1,})", "trailing comma at line 1 column 8"},
      {As::any, "{1:2}", "key must be a string at line 1 column 3"},
      {As::any, R"({"a" 1})", "expected `:` at line 1 column 7"},
      {As::any, "[1 2]", "expected `,` or `]` at line 1 column 5"},
      {As::any, R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 10"},
      {As::any, "x", "expected value at line 1 column 1"},
      {As::any, "[tr", "EOF while parsing a list at line 1 column 3"},
      {As::any, "[1,x]", "expected value at line 1 column 4"},
      {As::any, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {As::any, R"("\x")", "invalid escape at line 1 column 3"},
      {As::any, "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // words of the parser's own inside the text it quotes
      {As::any, "\"surrogate\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {As::any, "\"; expected end of input\x01", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
      {As::any, "[\"while parsing object key\" x]", "expected `,` or `]` at line 1 column 29"},
      {As::any, "\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {As::any, "\"\xC3\"", "invalid unicode code point at line 1 column 3"},
      {As::any, R"("\ud800")", "invalid unicode code point at line 1 column 8"},
      {As::any, "1e400", "number out of range at line 1 column 5"},
      {As::any, nested(max_nesting + 1), "recursion limit exceeded at line 1 column 128"},
      // repeated keys, top level and nested, and across lines
      {As::desc, R"({"abi":1,"abi":2})", "duplicate field `abi` at line 1 column 14"},
      {As::desc, R"([1,"n","fx",0,[{"name":"a","name":"b"}]])", "duplicate field `name` at line 1 column 33"},
      {As::desc, "{\n  \"abi\": 1,\n  \"abi\": 2\n}", "duplicate field `abi` at line 3 column 7"},
      // the first missing required key in declaration order
      {As::desc, R"({"a":1})" "\n\t ", "missing field `abi` at line 1 column 7"},
      {As::desc, R"({"params":[],"kind":"fx"})", "missing field `abi` at line 1 column 25"},
      {As::desc, R"({"abi":1,"kind":"fx"})", "missing field `name` at line 1 column 21"},
      {As::desc, R"({"abi":1,"name":"n","kind":"fx","params":[{"name":"a","max":1}]})",
       "missing field `min` at line 1 column 62"},
      // wrong types and ranges
      {As::desc, R"("desc")", "invalid type: string \"desc\", expected struct Desc at line 1 column 6"},
      {As::desc, R"({"abi":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 10"},
      {As::desc, R"({"abi":1,"name":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {As::desc, R"({"abi":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
      {As::desc, R"({"abi":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 11"},
      {As::desc, R"({"abi":1e0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 11"},
      {As::desc, R"({"abi":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {As::desc, R"({"abi":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {As::desc, R"({"abi":null})", "invalid type: null, expected u32 at line 1 column 11"},
      {As::desc, R"({"abi":true})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
      {As::desc, R"({"abi":[]})", "invalid type: sequence, expected u32 at line 1 column 9"},
      {As::desc, R"({"abi":1,"name":"n","kind":"fx","params":{}})",
       "invalid type: map, expected a sequence at line 1 column 43"},
      {As::desc, R"({"abi":1,"name":"n","kind":"fx","params":[5]})",
       "invalid type: integer `5`, expected struct ParamDesc at line 1 column 44"},
      {As::saved, R"({"format":"f","version":1,"plugin":"p","params":{"a":"x"}})",
       "invalid type: string \"x\", expected f64 at line 1 column 56"},
      {As::tuning, R"({"offset":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
      {As::tuning, R"({"offset":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 22"},
      {As::tuning, R"({"offset":0,"gain":1e39})", "invalid value: floating point `1e39`, expected f32 at line 1 column 24"},
      {As::tuning, R"({"offset":0,"gain":"2"})", "invalid type: string \"2\", expected f32 at line 1 column 22"},
      {As::tuning, R"({"offset":0,"on":1})", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {As::tuning, R"({"offset":0,"pair":[1]})", "invalid length 1, expected an array of length 2 at line 1 column 22"},
      {As::tuning, R"({"offset":0,"pair":[1,2,3]})", "trailing characters at line 1 column 26"},
      {As::tuning, R"({"offset":0,"names":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 27"},
      {As::tuning, R"({"offset":0,"label":3})", "invalid type: integer `3`, expected a string at line 1 column 22"},
      {As::tuning, R"({"offset":")" + long_text + R"("})",
       "invalid type: string \"" + std::string(64, 'a') + "...\", expected i32 at line 1 column 82"},
      // array form
      {As::desc, R"([1,"n"])", "invalid length 2, expected struct Desc with 5 elements at line 1 column 7"},
      {As::desc, R"([1,"n","fx"])", "invalid length 4, expected struct Desc with 5 elements at line 1 column 12"},
      {As::desc, R"([1,"n","fx",0,[],7])", "trailing characters at line 1 column 19"},
      {As::desc, R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
  };
  for (const Bad& c : cases) {
    // On a mismatch the input is printed beside the message.
    EXPECT_EQ(failure(c.as, c.text), c.message) << "input: " << c.text;
  }
}

TEST(JsonRead, ANumberPastTheLengthLimitIsRefusedUnheld) {
  // digits is one byte past the limit, so the refusal falls at column n + 1, just past the first
  // byte too many.
  const std::size_t n = max_number_length;
  const std::string digits(n + 1, '7');
  // Two bytes of "0." plus n - 2 fives make a number exactly n bytes long; one more digit makes it
  // one too long.
  const std::string fraction = "0." + std::string(n - 2, '5');
  const std::string at_cut = " at line 1 column ";
  const Bad cases[] = {
      // in range or not, wherever it stands, also where a record skips it
      {As::any, digits, "number too long" + at_cut + std::to_string(n + 1)},
      {As::any, fraction + "5", "number too long" + at_cut + std::to_string(n + 1)},
      {As::any, "[1,-" + digits, "number too long" + at_cut + std::to_string(n + 4)},
      {As::any, "[1e-" + digits + "]", "number too long" + at_cut + std::to_string(n + 2)},
      {As::saved, R"({"version":)" + digits + "}", "number too long" + at_cut + std::to_string(n + 12)},
      {As::saved, R"({"junk":[)" + fraction + "1]}", "number too long" + at_cut + std::to_string(n + 10)},
      {As::saved, R"({"params":{"a":)" + fraction + "1}}", "number too long" + at_cut + std::to_string(n + 16)},
      // after a record's own refusal, and on another line
      {As::desc, R"({"abi":"x","junk":)" + digits + "}", "number too long" + at_cut + std::to_string(n + 19)},
      {As::any, "[0,\n" + digits + "]", "number too long at line 2 column " + std::to_string(n + 1)},
      // at the limit a number is what it always was
      {As::any, std::string(n, '7'), "number out of range" + at_cut + std::to_string(n)},
      {As::desc, R"({"abi":)" + fraction + "}",
       "invalid type: floating point `0.5555555555555556`, expected u32" + at_cut + std::to_string(n + 8)},
  };
  for (const Bad& c : cases) {
    // Only the first 40 bytes of an input are printed, since these run to thousands of bytes.
    EXPECT_EQ(failure(c.as, c.text), c.message) << "input: " << c.text.substr(0, 40);
  }

  // Numbers side by side are counted apart, digits inside a text not at all.
  Result<Value> list = parse("[0." + std::string(n - 5, '1') + "e-1,0." + std::string(n - 3, '2') + "-3]");
  // The first number is exactly n bytes and the second starts a fresh count, so their combined
  // length over 2n is not refused as too long; what fails is the syntax that follows.
  EXPECT_EQ(list.error(), "expected `,` or `]`" + at_cut + std::to_string(2 * n + 4));
  // The escaped quote and 3n digits form one string of 3n + 1 bytes, and its digits count toward
  // no number; the fraction after it, exactly n bytes, still reads as the nearest double.
  Result<Value> in_text = parse("[\"\\\"" + std::string(3 * n, '1') + "\"," + fraction + "]");
  ASSERT_TRUE(in_text.ok()) << in_text.error();
  EXPECT_EQ(in_text.value().items[0].text.size(), 3 * n + 1);
  EXPECT_EQ(in_text.value().items[1].floating, 0.5555555555555556);

  // The refusal holds no copy of a long number, nor of its text in a message.
  const std::string huge = R"({"params":{"a":)" + std::string(std::size_t{1} << 20, '9') + "}}";
  // The number is 2^20 digits inside a kept map; the largest allocation must stay under 4n, so the
  // digits are never copied whole.
  korvane::testing::RealtimeCounter counter;
  Result<Saved> refused = read(huge, saved_record());
  const korvane::testing::RealtimeCounts counts = counter.counts();
  EXPECT_EQ(refused.error(), "number too long" + at_cut + std::to_string(n + 16));
  EXPECT_LT(counts.largest_allocation, 4 * n);
}

// The message with the column of its place moved on by `by` bytes.
std::string shifted(const std::string& message, std::size_t by) {
  // rfind finds the last " column ", so quoted text earlier in a message cannot mislead it; the
  // eight bytes of " column " are skipped. For example "... column 5" shifted by 3 becomes "...
  // column 8". The message must end with the number, since stoul reads everything after it.
  const std::size_t at = message.rfind(" column ") + 8;
  return message.substr(0, at) + std::to_string(std::stoul(message.substr(at)) + by);
}

// The bytes of a text that the lexer reads.
std::string lexed(std::string_view text) {
  // Starting at the text's first byte, each step goes to the position watch.next returns until
  // watch.same reports the end, and the byte at each stop is collected. The result is the bytes
  // the watch visits, and those it jumps over are absent.
  TokenWatch watch(text);
  std::string got;
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); !watch.same(at, end); at = watch.next(at)) got += *at;
  return got;
}

TEST(JsonRead, ALongStringReadsAsAShortOne) {
  // The lexer's own verdict on short strings is the reference; of a long one
  // it reads only the end. The run before each end repeats every kind of
  // well-formed escape and byte sequence.
  const std::string unit =
      "ab\\\\\\\"\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\\uffff\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  std::string run, run_value;
  const std::string unit_value = parse("\"" + unit + "\"").value().text;
  // The run is repeated until it is at least three times long_string, so each long case is well
  // past that length.
  while (run.size() < 3 * long_string) {
    run += unit;
    run_value += unit_value;
  }
  // DEL (0x7F) is accepted because only bytes below 0x20 count as control characters in a string.
  const std::string well_formed[] = {"\"", "\\uD83D\\uDC00\"", "\x7F\""};
  // Each end makes the string fail: a truncated or unknown escape, a control byte, a malformed or
  // out-of-range byte sequence, or a lone or mismatched surrogate. The empty end leaves the string
  // unclosed.
  const std::string faulty[] = {
      "",           "\\",           "\\u",          "\\u12",        "\\u12x\"",     "\\u12\"",
      "\\x\"",      "\\\x01",       "\x01\"",       std::string("\0\"", 2),        "\x1F",
      "\xFF\"",     "\xC1\xBF",     "\xC3\"",       "\xC3",         "\xE0\x9F\xBF", "\xED\xA0\x80",
      "\xEF\xBF",   "\xF0\x8F\xBF\xBF",             "\xF4\x90\x80\x80",            "\xF5\x80",
      "\\ud800\"",  "\\ud800",      "\\ud800\\",    "\\ud800\\x",   "\\ud800\\u00", "\\ud800\\u0041\"",
      "\\ud800\\udbff",             "\\udc00\"",    "\\uDFFF",
  };
  // Where a string stands: the whole text, a value, a key, a skipped value, a later line.
  const std::pair<std::string, std::string> places[] = {
      {"\"", ""}, {"[1,\"", ",2]"}, {"{\"a\":{\"", ":1}}"}, {"{\"abi\":1,\"junk\":[\"", "]}"}, {"\n\t\"", "}"},
  };
  // For each place and end, the long input must succeed or fail just as the short one does.
  for (const auto& [before, after] : places) {
    for (const std::string& end : well_formed) {
      const std::string input = "input: " + before + "..." + end + after;
      Result<Value> short_read = parse(before + end + after);
      Result<Value> long_read = parse(before + run + end + after);
      ASSERT_EQ(long_read.ok(), short_read.ok()) << input;
      // The decoded text is compared only where the whole input is the string, since only there is
      // the root a string.
      if (short_read.ok() && before == "\"") {
        EXPECT_EQ(long_read.value().text, run_value + short_read.value().text) << input;
      }
      // In a well-formed long string the watch visits only the opening and closing quotes; the run
      // between them is jumped over.
      EXPECT_EQ(lexed(before + run + end + after), before + "\"" + after) << input;
    }
    for (const std::string& end : faulty) {
      const std::string short_text = before + end + after;
      const std::string long_text = before + run + end + after;
      const std::string input = "input: " + before + "..." + end + after;
      Result<Value> short_read = parse(short_text);
      Result<Value> long_read = parse(long_text);
      ASSERT_FALSE(short_read.ok()) << input;
      ASSERT_FALSE(long_read.ok()) << input;
      const bool same_line =
          before.find('\n') == std::string::npos || short_read.error().find("line 1 ") == std::string::npos;
      EXPECT_EQ(long_read.error(), shifted(short_read.error(), same_line ? run.size() : 0)) << input;
      // Read as a Desc, the same faults keep their messages, with the column moved by the whole
      // run.
      EXPECT_EQ(failure(As::desc, long_text), shifted(failure(As::desc, short_text), run.size())) << input;
      // A string never closed is read to the text's end unseen.
      EXPECT_EQ(lexed(long_text), end.empty() ? before : short_text) << input;
    }
  }
  // A long key, and long values a record keeps or skips.
  Result<Saved> saved = read("{\"format\":\"" + run + "\",\"" + run + "\":\"" + run + "\",\"version\":1,\"plugin\":\"p\",\"params\":{\"" + run + "\":1}}", saved_record());
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The long format value and the long kept map key decode to run_value; the long unknown key and
  // its value between them are skipped.
  EXPECT_EQ(saved.value().format, run_value);
  EXPECT_EQ(saved.value().params.begin()->first, run_value);
}

TEST(JsonRead, NestingUpToTheLimitReads) {
  Result<Value> deep = parse(nested(max_nesting));
  ASSERT_TRUE(deep.ok()) << deep.error();
  std::size_t depth = 0;
  // Descends through each first item while it is an array; the empty innermost array ends the
  // walk, so depth counts every level, 127 here.
  for (const Value* v = &deep.value(); v->kind == Kind::array; v = v->items.empty() ? v : &v->items[0]) {
    ++depth;
    if (v->items.empty()) break;
  }
  EXPECT_EQ(depth, max_nesting);
}

TEST(JsonRead, ObjectFormSkipsUnknownKeysAndFillsDefaults) {
  // Leading space and a trailing CR, LF and tab are all accepted whitespace. Repeated unknown keys
  // ("zz") are not refused, and the "abi":"x" inside the unknown value is never read as the abi
  // field.
  const char* text = R"( {"zz":{"abi":"x","deep":[[{}]]},"name":"Tolva","kind":"effect","zz":[1,2],
    "params":[{"unit":"dB","name":"bite_db","min":-12,"max":24.5,"default":0,"more":null},
              {"help":"off|on","default":1,"max":1,"min":0,"name":"sub"}],
    "abi":1,"extra":"x"} )"
                     "\r\n\t";
  Result<Desc> r = read(text, desc_record());
  ASSERT_TRUE(r.ok()) << r.error();
  const Desc& d = r.value();
  // latency, help and unit are absent from the text and read as their defaults, zero and empty.
  EXPECT_EQ(d.abi, 1u);
  EXPECT_EQ(d.name, "Tolva");
  EXPECT_EQ(d.kind, "effect");
  EXPECT_EQ(d.latency, 0u);
  ASSERT_EQ(d.params.size(), 2u);
  EXPECT_EQ(d.params[0].name, "bite_db");
  EXPECT_EQ(d.params[0].min, -12.0);
  EXPECT_EQ(d.params[0].max, 24.5);
  EXPECT_EQ(d.params[0].unit, "dB");
  EXPECT_EQ(d.params[0].help, "");
  EXPECT_EQ(d.params[1].name, "sub");
  EXPECT_EQ(d.params[1].def, 1.0);
  EXPECT_EQ(d.params[1].unit, "");
  EXPECT_EQ(d.params[1].help, "off|on");
}

TEST(JsonRead, WhatARecordDoesNotKnowIsNeverBuilt) {
  const char* text = R"({"abi":1,"junk":[[1,2],{"a":3}],"params":[{"name":"a","x":[1],"min":0,"max":1,"default":0}],
    "name":"n","kind":"fx","pair":[1,2,3,4]})";
  // The shaped parse builds only members the Desc record knows; unknown keys and their values are
  // checked and dropped.
  Result<Value> shaped = parse(text, shape_of(desc_record()));
  ASSERT_TRUE(shaped.ok()) << shaped.error();
  const Value& root = shaped.value();
  EXPECT_EQ(root.find("junk"), nullptr);
  EXPECT_EQ(root.find("pair"), nullptr);
  ASSERT_NE(root.find("params"), nullptr);
  const Value& param = root.find("params")->items.at(0);
  EXPECT_EQ(param.find("x"), nullptr);
  // Four kept members (name, min, max, default) remain after "x" is dropped.
  EXPECT_EQ(param.members.size(), 4u);
  // A kept value carries the same end as in the full parse, so places found later match.
  EXPECT_EQ(param.find("default")->end, parse(text).value().find("params")->items[0].find("default")->end);
  // A container where a number is read stays, empty, so the refusal names it.
  Result<Value> scalar_gets_list = parse(R"({"offset":[1,[2]],"pair":[1,2,3,4]})", shape_of(tuning_record()));
  // The shaped parse itself succeeds; type refusals come only when a record reads the tree.
  ASSERT_TRUE(scalar_gets_list.ok());
  EXPECT_TRUE(scalar_gets_list.value().find("offset")->items.empty());
  EXPECT_EQ(scalar_gets_list.value().find("pair")->items.size(), 3u);  // the third places the trailing error
}

// A record that keeps two names of a map and the first two numbers of a list.
struct Kept {
  // Only keys "a" and "b" are kept, by the predicate in kept_record.
  std::map<std::string, double> params;
  // Only the first two numbers of the list are kept.
  std::vector<double> first;
};

const Record<Kept>& kept_record() {
  // Built once, on the first call. Both fields are optional, so an empty object reads.
  static const Record<Kept> r(
      "Kept", optional("params", &Kept::params, MapOf<F64>{{}, [](std::string_view k) { return k == "a" || k == "b"; }}),
      optional("first", &Kept::first, first_of<2>(F64{})));
  return r;
}

TEST(JsonRead, EntriesARecordDropsAreCheckedButNeverHeld) {
  // "z" and "y" are dropped, and 3 and 4 fall past the first two.
  Result<Kept> r = read(R"({"params":{"z":1,"a":2,"y":3,"b":4},"first":[1,2,3,4]})", kept_record());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().params, (std::map<std::string, double>{{"a", 2.0}, {"b", 4.0}}));
  EXPECT_EQ(r.value().first, (std::vector<double>{1.0, 2.0}));
  // A dropped entry refuses what a kept one would, with the same message.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"params":{"a":1,"z":"x"}})", "invalid type: string \"x\", expected f64 at line 1 column 24"},
      {R"({"first":[1,2,3,[4]]})", "invalid type: sequence, expected f64 at line 1 column 19"},
      {R"({"first":[1,2,3,null],"first":[]})", "invalid type: null, expected f64 at line 1 column 20"},
  };
  for (const auto& [text, message] : refused) {
    // Each refusal also comes from read_value on a full tree, whose message carries no place, so
    // the " at line" suffix is cut off before comparing. In the third case the dropped null is
    // refused before the repeated key "first" is reached.
    Result<Kept> bad = read(text, kept_record());
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_EQ(bad.error(), message);
    Result<Value> tree = parse(text);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(read_value(tree.value(), kept_record()).error(), message.substr(0, message.find(" at line")));
  }

  // However many entries are dropped or skipped, no allocation grows with them.
  std::string text = R"({"first":[1,2)";
  // 100000 list entries past the first two, 100000 map entries the filter drops, and 100000
  // unknown objects, all read by one record.
  for (int i = 0; i < 100000; ++i) text += ",3";
  text += R"(],"params":{"a":1)";
  for (int i = 0; i < 100000; ++i) text += ",\"n" + std::to_string(i) + "\":0.5";
  text += R"(},"unknown":[)";
  for (int i = 0; i < 100000; ++i) text += "{\"x\":[null]},";
  text += "0]}";
  korvane::testing::RealtimeCounter counter;
  Result<Kept> big = read(text, kept_record());
  const korvane::testing::RealtimeCounts counts = counter.counts();
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big.value().params.size(), 1u);
  EXPECT_EQ(big.value().first.size(), 2u);
  // The largest allocation stays under 4096 bytes however many entries are dropped or skipped.
  EXPECT_LT(counts.largest_allocation, 4096u);
}

TEST(JsonRead, AnEntryLimitBoundsWhatAReadKeeps) {
  // Three kept entries in all pass a limit of three, wherever they sit;
  // dropped ones do not count, built trees count every value.
  const std::string three = R"({"params":{"a":1,"z":5,"b":2},"first":[7,8,9]})";
  // Four entries are kept here (a, b, 7 and 8), while z and 9 are dropped and do not count. A
  // limit of three is refused at column 43, just past the comma after 8, and a limit of four
  // passes.
  EXPECT_FALSE(read(three, kept_record(), 3).ok());
  ASSERT_TRUE(read(three, kept_record(), 4).ok());
  Result<Kept> over = read(three, kept_record(), 3);
  EXPECT_EQ(over.error(), "too many entries, expected at most 3 at line 1 column 43");
  // Five values sit below the root (1, the inner list, 2, the object and 3); a limit of five
  // passes and four is refused.
  EXPECT_TRUE(read(R"([1,[2,{"x":3}]])", Raw{}, 5).ok());
  EXPECT_EQ(read(R"([1,[2,{"x":3}]])", Raw{}, 4).error(), "too many entries, expected at most 4 at line 1 column 14");
  // A syntax fault later in the text still comes first.
  EXPECT_EQ(read(three.substr(0, 44), kept_record(), 3).error(), "EOF while parsing a list at line 1 column 44");
}

TEST(JsonRead, FaultsInsideSkippedValuesReadAsInTheFullParse) {
  // Each fault lies inside a value Desc skips or does not keep, including an array one level past
  // the limit under "junk" and an unclosed sixth element of the array form. The Desc read must
  // give the full parse's message.
  const std::string cases[] = {
      R"({"junk":[1,)",        R"({"junk":{"a":[1,2],)", R"({"junk":{"a":1e400}})", R"({"junk":[1,]})",
      R"({"junk":"\x"})",      R"({"junk":{1:2}})",       R"({"junk":)" + nested(max_nesting) + "}",
      R"([1,"n","k",0,[],[[)", R"({"abi":1,"junk":[[[],{"a":null} x]]})",
  };
  for (const std::string& text : cases) {
    Result<Value> full = parse(text);
    ASSERT_FALSE(full.ok()) << text;
    EXPECT_EQ(failure(As::desc, text), full.error()) << text;
  }
}

TEST(JsonRead, ArrayFormTakesFieldsInOrder) {
  // In array form Desc fields come in the order abi, name, kind, latency, params. Each param comes
  // in the order name, min, max, default, then optional unit and help.
  Result<Desc> r = read(R"([1,"Tolva","instrument",64,[["gate_db",-80,0,-60],["sub",0,1,0.5,"%","amount"]]])",
                        desc_record());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().latency, 64u);
  EXPECT_EQ(r.value().kind, "instrument");
  ASSERT_EQ(r.value().params.size(), 2u);
  EXPECT_EQ(r.value().params[0].def, -60.0);
  EXPECT_EQ(r.value().params[0].unit, "");
  EXPECT_EQ(r.value().params[1].unit, "%");
  EXPECT_EQ(r.value().params[1].help, "amount");

  // Trailing optional fields may be left out.
  Result<Saved> s = read(R"(["korvane-plugin",1,"com.korvane.tolva","0.9.2",{}])", saved_record());
  ASSERT_TRUE(s.ok()) << s.error();
  // The trailing state field is left out and reads as empty.
  EXPECT_FALSE(s.value().state.has_value());
}

TEST(JsonRead, MapsAndNullables) {
  // "sub" appears twice and the later value wins; the map orders keys by name. A null state reads
  // as empty, and the absent engine reads as an empty string.
  Result<Saved> r = read(R"({"format":"korvane-plugin","version":0,"plugin":"p",
      "params":{"sub":0.5,"bite_db":3,"sub":0.25,"out_db":-1e-3},"state":null})",
                         saved_record());
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& params = r.value().params;
  ASSERT_EQ(params.size(), 3u);
  auto it = params.begin();
  EXPECT_EQ(it->first, "bite_db");  // ordered by name
  EXPECT_EQ(it->second, 3.0);
  EXPECT_EQ(params.at("sub"), 0.25);  // the later of two repeats
  EXPECT_EQ(params.at("out_db"), -0.001);
  EXPECT_FALSE(r.value().state.has_value());
  EXPECT_EQ(r.value().engine, "");

  Result<Saved> with_state =
      read(R"({"format":"f","version":1,"plugin":"p","params":{},"state":"{\"kit\":\"a\u00e9\"}"})", saved_record());
  ASSERT_TRUE(with_state.ok()) << with_state.error();
  EXPECT_EQ(with_state.value().state, std::optional<std::string>("{\"kit\":\"a\xC3\xA9\"}"));
}

TEST(JsonRead, RemainingFieldTypes) {
  // offset takes the least i32, gain rounds to the nearest float, and extra is kept as a raw
  // Value.
  Result<Tuning> r = read(R"({"offset":-2147483648,"gain":0.1,"on":true,"pair":[960,540.5],"names":[],
      "label":null,"extra":{"b":[1,{"c":null}],"a":"x","b":2},"curve":[1,-2.5,1e-300]})",
                          tuning_record());
  ASSERT_TRUE(r.ok()) << r.error();
  const Tuning& t = r.value();
  EXPECT_EQ(t.offset, -2147483647 - 1);
  EXPECT_EQ(t.gain, 0.1f);
  EXPECT_TRUE(t.on);
  EXPECT_EQ(t.pair[0], 960.0f);
  EXPECT_EQ(t.pair[1], 540.5f);
  EXPECT_TRUE(t.names.empty());
  EXPECT_FALSE(t.label.has_value());
  // The raw extra is written back with its members in their original order, the repeated "b"
  // included.
  EXPECT_EQ(write_value(t.extra), R"({"b":[1,{"c":null}],"a":"x","b":2})");
  ASSERT_EQ(t.curve.size(), 3u);
  EXPECT_EQ(t.curve[2], 1e-300);

  // A raw sub-value can be read as a record later; its messages carry no place.
  Result<Value> tree = parse(R"({"offset":"x"})");
  ASSERT_TRUE(tree.ok());
  // read_value reads a tree already parsed, so its message carries no line or column.
  Result<Tuning> later = read_value(tree.value(), tuning_record());
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "invalid type: string \"x\", expected i32");
}

TEST(JsonRead, MinusZeroIsTheUnsignedZeroMarkedByItsText) {
  // -0 is marked only by its text; every other number has empty text. -1 is a signed integer, and
  // the largest u64 is held exactly.
  Result<Value> tree = parse("[-0,0,-1,18446744073709551615]");
  ASSERT_TRUE(tree.ok());
  const std::vector<Value>& items = tree.value().items;
  EXPECT_EQ(items[0].kind, Kind::unsigned_integer);
  EXPECT_EQ(items[0].unsigned_integer, 0u);
  EXPECT_EQ(items[0].text, "-0");
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_TRUE(items[i].text.empty()) << i;
  EXPECT_EQ(items[2].kind, Kind::integer);
  EXPECT_EQ(items[3].unsigned_integer, 18446744073709551615u);
}

TEST(JsonRead, FloatFieldRoundsOnceFromTheText) {
  // 1 + 2^-24 + 2^-60 sits just above a halfway point between two floats:
  // rounding through a double first would land on the tie and round to even.
  Result<float> f = read("1.00000005960464477626", F32{});
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f.value(), std::nextafter(1.0f, 2.0f));
  // 1e-50 is below the smallest float and reads as zero rather than being refused.
  Result<float> tiny = read("1e-50", F32{});
  ASSERT_TRUE(tiny.ok()) << tiny.error();
  EXPECT_EQ(tiny.value(), 0.0f);
  // 3.4028235e38 rounds to the largest float and is accepted, unlike 1e39, which the Tuning case
  // refuses as out of range for f32.
  Result<float> top = read("3.4028235e38", F32{});
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(top.value(), 3.4028234663852886e38f);
}

}  // namespace
}  // namespace korvane::json::testing
