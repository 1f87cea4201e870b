/*
 * Tests the compact writer through whole records and through a bare Writer: field order and number
 * text in a saved record, string escaping with U+FFFD replacement, integer extremes with
 * non-finite numbers written as null, and round trips where a record is written, read back and
 * written again to the same text.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/json/json.h"
#include "engine/json/test_records.h"

namespace korvane::json::testing {
namespace {

TEST(JsonWrite, RecordIsCompactWithFieldsInOrder) {
  Saved s;
  s.format = "korvane-plugin";
  s.version = 1;
  s.plugin = "com.korvane.tolva";
  s.engine = "0.9.2";
  // The expected text lists params as Out, bite_db, gate_db, sub, with -0.0 keeping its sign and
  // 1e21 in exponent form.
  s.params = {{"sub", 0.5}, {"bite_db", 24.0}, {"Out", -0.0}, {"gate_db", 1e21}};
  EXPECT_EQ(write(s, saved_record()),
            R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.tolva","engine":"0.9.2",)"
            R"("params":{"Out":-0.0,"bite_db":24.0,"gate_db":1e21,"sub":0.5},"state":null})");
  s.state = "{}";
  // Only the last 13 bytes, exactly "state":"{}"}, are compared, so a set state is written as a
  // JSON string.
  EXPECT_EQ(write(s, saved_record()).substr(write(s, saved_record()).size() - 13), R"("state":"{}"})");
}

TEST(JsonWrite, TextsAreEscapedAndUtf8PassesThrough) {
  Writer w;
  w.text("\"\\\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(w.output(), "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA9\xF0\x9F\x98\x80\"");
  // Bytes that are not UTF-8 would make the output unreadable.
  Writer bad;
  bad.text("a\xFF" "b\xC3" "\xED\xA0\x80");
  // C3 is followed by ED, so it starts nothing; ED A0 80 then gives three replacements, because A0
  // is above the 9F that ED allows and neither A0 nor 80 can start a sequence.
  EXPECT_EQ(bad.output(), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(parse(bad.output()).ok());
}

TEST(JsonWrite, IntegersAndNonFiniteNumbers) {
  Writer w;
  w.begin_array();
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.number(std::numeric_limits<double>::quiet_NaN());
  w.number(-std::numeric_limits<float>::infinity());
  w.boolean(false);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  // NaN and negative infinity both come out as null, and the empty object and array still get
  // their commas.
  EXPECT_EQ(w.output(), "[-9223372036854775808,18446744073709551615,null,null,false,{},[]]");
}

TEST(JsonWrite, WrittenRecordsReadBackUnchanged) {
  Desc d;
  d.abi = 1;
  d.name = "Tolva \"swamp\"\n";
  d.kind = "effect";
  d.latency = 4294967295u;
  d.params = {{"bite_db", -12.0, 24.0, 0.1, "dB", "drive"}, {"sub", 0.0, 1.0, 1.0 / 3.0, "", "a|b"}};
  const std::string text = write(d, desc_record());
  Result<Desc> back = read(text, desc_record());
  ASSERT_TRUE(back.ok()) << back.error();
  // Writing the read-back record again must reproduce the text byte for byte, covering the escaped
  // quote and newline, the uint32 maximum latency and 1/3 as a default.
  EXPECT_EQ(write(back.value(), desc_record()), text);
  EXPECT_EQ(back.value().name, d.name);
  EXPECT_EQ(back.value().params[1].def, 1.0 / 3.0);

  Tuning t;
  t.offset = -7;
  t.gain = 3.4028235e38f;
  t.pair = {0.1f, -0.0f};
  t.names = {"a", ""};
  t.label = "x";
  // extra holds the key k twice, and the expected output keeps both members in order.
  t.extra = parse(R"({"k":[1,-2,0.5,"s",true,null],"k":{}})").value();
  EXPECT_EQ(write(t, tuning_record()),
            R"({"offset":-7,"gain":3.4028235e38,"on":false,"pair":[0.1,-0.0],"names":["a",""],"label":"x",)"
            R"("extra":{"k":[1,-2,0.5,"s",true,null],"k":{}},"curve":[]})");
}

}  // namespace
}  // namespace korvane::json::testing
