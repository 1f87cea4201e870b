/*
 * Runs read_panel_spec against tables of accepted and rejected descriptions, a fault position, and
 * the bundled Tolva description, then checks that a written description reads back equal. Accepted
 * cases compare whole Spec values built with designated initializers, so any field left out of an
 * expected value must keep its default after reading. Rejected cases compare only the message
 * before " at line " and separately require that a position follows.
 */
#include "panels/community/panel_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "panels/community/testing/tolva_files.h"

namespace korvane::panels {
namespace {

using testing::tolva_text;

// Builds depth opening brackets followed by as many closing ones, so nested(2) is "[[]]", to probe
// the reader's nesting limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One accepted input with a label for SCOPED_TRACE and the Spec it must produce.
struct Good {
  const char* what;
  std::string text;
  Spec spec;
};

TEST(PanelSpecRead, GoodDescriptionsReadAsGiven) {
  // Shared base for the knob cases. Each copy changes one field, so a mismatch points at that
  // field.
  Knob plain_knob{.param = "p", .x = 1, .y = 2, .size = 3};
  Knob framed = plain_knob;
  framed.frames = 36;
  Knob max_frames = plain_knob;
  // This is the largest u32, the top value frames accepts; the rejected cases show that 4294967296
  // fails.
  max_frames.frames = 4294967295u;
  Knob captioned = plain_knob;
  captioned.label = "cap";

  // These cases show several rules. Null counts as an absent optional. Unknown keys may repeat and
  // hold any JSON, including a param on an image. "type" may stand anywhere in a widget object.
  // Array forms may stop before trailing optional fields, as in [[1,2]] or a knob given only up to
  // its label. The last case nests 126 brackets in a skipped key; the rejected cases show that 127
  // fails.
  const Good cases[] = {
      {"only size", R"({"size":[960,540]})", Spec{.size = {960, 540}}},
      {"negative and decimal size", R"({"size":[-1.5,2.25e1]})", Spec{.size = {-1.5f, 22.5f}}},
      {"nulls are absent", R"({"size":[1,2],"background":null,"color":null,"accent":null})", Spec{.size = {1, 2}}},
      {"colours and background kept as text",
       R"({"accent":"#ff7a1a","background":"bg.png","color":"not a colour","size":[1,2]})",
       Spec{.size = {1, 2}, .background = "bg.png", .color = "not a colour", .accent = "#ff7a1a"}},
      {"unknown keys of any kind skipped, repeats too",
       R"({"zz":1,"size":[1,2],"zz":{"a":[1,{}]},"widgets":[{"type":"image","src":"a.png","x":1,"y":2,"w":3,"h":4,"param":"p","param":[true]}],"yy":"s"})",
       Spec{.size = {1, 2}, .widgets = {Image{.src = "a.png", .x = 1, .y = 2, .w = 3, .h = 4}}}},
      {"type anywhere in the object", R"({"size":[1,2],"widgets":[{"x":1,"y":2,"type":"label","text":"T"}]})",
       Spec{.size = {1, 2}, .widgets = {Label{.text = "T", .x = 1, .y = 2}}}},
      {"label and value default to size 13",
       R"({"size":[1,2],"widgets":[{"type":"label","text":"T","x":0,"y":0},{"type":"value","param":"p","x":5,"y":6}]})",
       Spec{.size = {1, 2}, .widgets = {Label{.text = "T"}, Value{.param = "p", .x = 5, .y = 6}}}},
      {"knob frames default, given and at the top of u32",
       R"({"size":[1,2],"widgets":[{"type":"knob","param":"p","x":1,"y":2,"size":3},
          {"type":"knob","param":"p","x":1,"y":2,"size":3,"frames":36},
          {"type":"knob","param":"p","x":1,"y":2,"size":3,"frames":4294967295,"color":null}]})",
       Spec{.size = {1, 2}, .widgets = {plain_knob, framed, max_frames}}},
      {"empty option list",
       R"({"size":[1,2],"widgets":[{"type":"choice","param":"mode","x":1,"y":2,"w":3,"h":4,"options":[]}]})",
       Spec{.size = {1, 2}, .widgets = {Choice{.param = "mode", .x = 1, .y = 2, .w = 3, .h = 4}}}},
      {"every variant",
       R"({"size":[1,2],"widgets":[
          {"type":"slider","param":"s","x":1,"y":2,"w":3,"h":4,"thumb":"t.png","color":"#fff"},
          {"type":"toggle","param":"t","x":1,"y":2,"w":3,"h":4,"label":"On","on":"on.png","off":null},
          {"type":"choice","param":"c","x":1,"y":2,"w":3,"h":4,"options":["a","b"]},
          {"type":"value","param":"v","x":1,"y":2,"size":11,"color":"#ffa04a","align":"right"},
          {"type":"stages","param":"g","images":["a.png","b.png"],"x":1,"y":2,"w":3,"h":4}]})",
       Spec{.size = {1, 2},
            .widgets = {Slider{.param = "s", .x = 1, .y = 2, .w = 3, .h = 4, .thumb = "t.png", .color = "#fff"},
                        Toggle{.param = "t", .x = 1, .y = 2, .w = 3, .h = 4, .label = "On", .on = "on.png"},
                        Choice{.param = "c", .x = 1, .y = 2, .w = 3, .h = 4, .options = {"a", "b"}},
                        Value{.param = "v", .x = 1, .y = 2, .size = 11, .color = "#ffa04a", .align = "right"},
                        Stages{.param = "g", .images = {"a.png", "b.png"}, .x = 1, .y = 2, .w = 3, .h = 4}}}},
      {"white space after the top-level value", "{\"size\":[1,2]} \t\r\n ", Spec{.size = {1, 2}}},
      {"array form at both levels", R"([[10,20],null,"#ff0000",null,[["label","hi",3,4]]])",
       Spec{.size = {10, 20}, .color = "#ff0000", .widgets = {Label{.text = "hi", .x = 3, .y = 4}}}},
      {"array form widget in an object, trailing fields left out",
       R"({"size":[1,2],"widgets":[["knob","p",1,2,3,"cap"]]})", Spec{.size = {1, 2}, .widgets = {captioned}}},
      {"top-level array of the size alone", "[[1,2]]", Spec{.size = {1, 2}}},
      {"nesting up to the limit in a skipped key", R"({"size":[1,2],"deep":)" + nested(126) + "}",
       Spec{.size = {1, 2}}},
  };
  // A rejected input stops the test and prints the reader's message.
  for (const Good& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Spec> r = read_panel_spec(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.spec);
  }
}

// One rejected input and the message it must produce.
struct Bad {
  std::string text;
  std::string message;  // the reader's message, before its " at line L column C"
};

// Wraps a widget list in the smallest valid description, so each widget case fails only because of
// its own content.
std::string widgets(std::string_view list) { return R"({"size":[1,2],"widgets":[)" + std::string(list) + "]}"; }

TEST(PanelSpecRead, BadDescriptionsFailWithTheirMessage) {
  // Must match tag_list's output exactly, with backquotes and comma-space separators in Widget
  // order.
  const std::string tags = "`knob`, `slider`, `toggle`, `choice`, `label`, `value`, `image`, `stages`";
  // A third size element is reported as trailing characters, and so is a sixth top-level element.
  // Over-long widget arrays get an invalid-length message instead. A repeated known field fails
  // even when the second copy is null.
  const Bad cases[] = {
      // top level
      {"{}", "missing field `size`"},
      {R"({"background":"bg.png"})", "missing field `size`"},
      {R"({"size":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"size":[1,2,3]})", "trailing characters"},
      {R"({"size":["1","2"]})", "invalid type: string \"1\", expected f32"},
      {R"({"size":[1,2],"size":[1,2]})", "duplicate field `size`"},
      {R"({"size":[1,2],"widgets":[],"widgets":[]})", "duplicate field `widgets`"},
      {R"({"size":[1,2],"widgets":null})", "invalid type: null, expected a sequence"},
      {R"({"size":[1,2],"color":5})", "invalid type: integer `5`, expected a string"},
      {R"({"size":[1,2],"accent":"#fff","accent":null})", "duplicate field `accent`"},
      {R"("panel")", "invalid type: string \"panel\", expected struct Spec"},
      {"null", "invalid type: null, expected struct Spec"},
      {"[]", "invalid length 0, expected struct Spec with 5 elements"},
      {R"([[1,2],null,null,null,[],0])", "trailing characters"},
      // syntax
      {R"({"size":[1,2]} x)", "trailing characters"},
      {R"({"size":[1,2]}{})", "trailing characters"},
      {R"({"size":[1,2],})", "trailing comma"},
      {R"({"size":[1,2])", "EOF while parsing an object"},
      {R"({"size":[1,2],"deep":)" + nested(127) + "}", "recursion limit exceeded"},
      // widget tags
      {widgets(R"({"type":"Knob","param":"p","x":1,"y":2,"size":3})"),
       "unknown variant \"Knob\", expected one of " + tags},
      {widgets(R"({"type":"dial"})"), "unknown variant \"dial\", expected one of " + tags},
      {widgets(R"({"type":5})"), "invalid type: integer `5`, expected a widget type"},
      {widgets(R"({"param":"p","x":1,"y":2,"size":3})"), "missing field `type`"},
      {widgets(R"({"type":"label","text":"t","x":1,"y":2,"type":"label"})"), "duplicate field `type`"},
      {widgets("5"), "invalid type: integer `5`, expected a widget"},
      // widget fields
      {widgets(R"({"type":"knob","x":1,"y":2})"), "missing field `param`"},
      {widgets(R"({"type":"knob","param":"p","x":1,"y":2})"), "missing field `size`"},
      {widgets(R"({"type":"stages","param":"p","x":1,"y":2,"w":3,"h":4})"), "missing field `images`"},
      {widgets(R"({"type":"choice","param":"p","x":1,"y":2,"w":3,"h":4})"), "missing field `options`"},
      {widgets(R"({"type":"label","text":"t","text":"u","x":1,"y":2})"), "duplicate field `text`"},
      {widgets(R"({"type":"knob","param":"p","x":1,"y":2,"size":3,"frames":2.0})"),
       "invalid type: floating point `2.0`, expected u32"},
      {widgets(R"({"type":"knob","param":"p","x":1,"y":2,"size":3,"frames":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {widgets(R"({"type":"knob","param":"p","x":1,"y":2,"size":3,"frames":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {widgets(R"({"type":"label","text":"t","x":"1","y":2})"), "invalid type: string \"1\", expected f32"},
      {widgets(R"({"type":"label","text":null,"x":1,"y":2})"), "invalid type: null, expected a string"},
      {widgets(R"({"type":"label","text":"t","x":1,"y":2,"align":7})"),
       "invalid type: integer `7`, expected a string"},
      {widgets(R"({"type":"stages","param":"p","images":["a",1],"x":1,"y":2,"w":3,"h":4})"),
       "invalid type: integer `1`, expected a string"},
      {widgets(R"({"type":"choice","param":"p","x":1,"y":2,"w":3,"h":4,"options":"a"})"),
       "invalid type: string \"a\", expected a sequence"},
      // widget array form
      {widgets("[]"), "invalid length 0, expected a widget array led by its type"},
      {widgets(R"(["label","hi",3])"), "invalid length 2, expected struct Label with 6 elements"},
      {widgets(R"(["image","a.png",1,2,3,4,5])"), "invalid length 6, expected struct Image with 5 elements"},
      {widgets(R"(["Label","hi",3,4])"), "unknown variant \"Label\", expected one of " + tags},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Spec> r = read_panel_spec(c.text);
    ASSERT_FALSE(r.ok());
    // Compares only the text before the position suffix, so these cases do not depend on columns.
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line ")), c.message);
    // Every message must still carry a position.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

// Columns count the bytes read when the fault was seen; a number is known to
// end at the byte after it.
TEST(PanelSpecRead, FaultsArePlacedInTheDocument) {
  Result<Spec> r = read_panel_spec("{\n \"size\": [1, 2],\n \"widgets\": [\n  {\"type\": \"knob\", \"frames\": 1.5}\n ]\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: floating point `1.5`, expected u32 at line 4 column 33");
}

TEST(PanelSpecRead, TolvaDescriptionReadsIntoItsWidgets) {
  const std::string text = tolva_text("panel.json");
  // The byte count pins the bundled file, so any edit to it shows up here first.
  ASSERT_EQ(text.size(), 3273u);
  Result<Spec> r = read_panel_spec(text);
  ASSERT_TRUE(r.ok()) << r.error();
  const Spec& spec = r.value();
  EXPECT_EQ(spec.size, (std::array<float, 2>{960, 540}));
  EXPECT_EQ(spec.background, "bg.png");
  EXPECT_EQ(spec.color, "#14180f");
  EXPECT_EQ(spec.accent, "#ff7a1a");
  // Six leading widgets plus six groups of knob, label and value gives 6 + 6 × 3 = 24.
  ASSERT_EQ(spec.widgets.size(), 24u);

  // image, then the BITE group and the stages, the tag line, six small groups
  const std::string kinds = "iklvsl" "klv" "klv" "klv" "klv" "klv" "klv";
  // Maps a variant index to one letter. Slider, toggle and choice get '?' because the expected
  // layout uses none of them.
  const char letters[] = {'k', '?', '?', '?', 'l', 'v', 'i', 's'};
  std::string got;
  // Builds one letter per widget in document order, so the whole layout is compared in one go.
  for (const Widget& w : spec.widgets) got += letters[w.index()];
  EXPECT_EQ(got, kinds);

  // The first knob gives no label or frames, so both stay at their defaults.
  EXPECT_EQ(std::get<Image>(spec.widgets[0]), (Image{.src = "logo.png", .x = 110, .y = 112, .w = 220, .h = 76}));
  EXPECT_EQ(std::get<Knob>(spec.widgets[1]),
            (Knob{.param = "bite_db", .x = 135, .y = 212, .size = 170, .image = "knob.png"}));
  EXPECT_EQ(std::get<Label>(spec.widgets[2]),
            (Label{.text = "BITE", .x = 220, .y = 396, .size = 16, .color = "#f0e2c0", .align = "center"}));
  EXPECT_EQ(std::get<Value>(spec.widgets[3]),
            (Value{.param = "bite_db", .x = 220, .y = 417, .size = 13, .color = "#ffa04a", .align = "center"}));
  EXPECT_EQ(std::get<Stages>(spec.widgets[4]),
            (Stages{.param = "bite_db",
                    .images = {"tolva0.png", "tolva1.png", "tolva2.png", "tolva3.png"},
                    .x = 420, .y = 76, .w = 440, .h = 300}));
  // The tag line is checked only for text and size; its position and colour are not pinned.
  const Label& tag_line = std::get<Label>(spec.widgets[5]);
  // The text is compared byte for byte, so the two escaped bytes must come through reading
  // unchanged.
  EXPECT_EQ(tag_line.text, "SWAMP BASS FUZZ  \xC2\xB7  CLEAN SUB UNDERNEATH");
  EXPECT_EQ(tag_line.size, 12.0f);

  const char* params[] = {"sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"};
  const char* captions[] = {"SPUTTER", "GATE", "MUD", "SUB", "SUB FREQ", "OUTPUT"};
  // The six groups repeat one layout 78 units apart. For k = 5 the knob sits at x = 419 + 390 =
  // 809, and its label and value sit 30 further right at 839, half the knob's size of 60. Group k
  // fills widgets 6 + 3k to 8 + 3k, so the last group ends at index 23.
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(params[k]);
    const float x = 419.0f + 78.0f * static_cast<float>(k);
    EXPECT_EQ(std::get<Knob>(spec.widgets[6 + 3 * k]),
              (Knob{.param = params[k], .x = x, .y = 400, .size = 60, .image = "knob.png"}));
    EXPECT_EQ(std::get<Label>(spec.widgets[7 + 3 * k]),
              (Label{.text = captions[k], .x = x + 30, .y = 468, .size = 11, .color = "#f0e2c0", .align = "center"}));
    EXPECT_EQ(std::get<Value>(spec.widgets[8 + 3 * k]),
              (Value{.param = params[k], .x = x + 30, .y = 485, .size = 11, .color = "#ffa04a", .align = "center"}));
  }

  // Every image the description names is among the module's files.
  std::vector<std::string> names{*spec.background};
  for (const Widget& w : spec.widgets) {
    // The knob image is dereferenced because every knob checked above carries one.
    if (const auto* k = std::get_if<Knob>(&w)) names.push_back(*k->image);
    if (const auto* i = std::get_if<Image>(&w)) names.push_back(i->src);
    if (const auto* s = std::get_if<Stages>(&w)) names.insert(names.end(), s->images.begin(), s->images.end());
  }
  // A name passes when tolva_text returns non-empty content for it.
  for (const std::string& name : names) EXPECT_FALSE(tolva_text(name).empty()) << name;
}

TEST(PanelSpecWrite, WrittenDescriptionReadsBackTheSame) {
  Result<Spec> tolva = read_panel_spec(tolva_text("panel.json"));
  ASSERT_TRUE(tolva.ok());
  const std::string text = write_panel_spec(tolva.value());
  // Written floats carry a fractional part, so 960 becomes 960.0, and keys follow record order,
  // with size first and then background.
  EXPECT_TRUE(text.starts_with(R"({"size":[960.0,540.0],"background":"bg.png")")) << text.substr(0, 80);
  // Widgets are written in object form, with "type" ahead of the record's fields.
  EXPECT_NE(text.find(R"({"type":"knob","param":"bite_db","x":135.0,)"), std::string::npos);
  Result<Spec> again = read_panel_spec(text);
  ASSERT_TRUE(again.ok()) << again.error();
  // The reread Spec must equal the first read in every field.
  EXPECT_EQ(again.value(), tolva.value());
}

}  // namespace
}  // namespace korvane::panels
