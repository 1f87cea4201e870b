/*
 * Checks the choice lists against the Lumo and Quill tables. Each row whose unit is "enum" must
 * have a list, every other row and the index one past the end must have none, and a list's length
 * must match the row's range. Further tests pin a few names by position and check that Lumo's
 * modulation destinations all name continuous rows.
 */
#include "engine/catalogue/param_choices.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_index.h"

namespace korvane::catalogue {
namespace {

// Choices is any callable that takes a row index and returns an optional list, so the Lumo and
// Quill lookups share one check.
template <class Choices>
void expect_every_choice_row_has_a_list(std::string_view key, Choices choices) {
    const BuiltinRow* row = find_row(key);
    ASSERT_NE(row, nullptr);
    for (std::size_t i = 0; i < row->params.size(); ++i) {
        const ParamRow& p = row->params[i];
        SCOPED_TRACE(std::string(p.name));
        const auto list = choices(i);
        if (p.unit != "enum") {
            EXPECT_FALSE(list.has_value());
            continue;
        }
        ASSERT_TRUE(list.has_value());
        // Only Lumo's "_dst" rows skip the size check; Quill's destination rows are still held to
        // max + 1 names.
        if (p.name.ends_with("_dst") && key == "lumo") continue;  // 143 names under a max of 255
        // A range of 0..max holds max + 1 values with one name each, so a row with a max of 5
        // needs six names.
        EXPECT_EQ(list->size(), static_cast<std::size_t>(p.max) + 1);
    }
    // The index equal to the row count lies past the table and must give none.
    EXPECT_FALSE(choices(row->params.size()).has_value());
}

TEST(ParamChoices, EveryLumoChoiceRowHasAListOfItsRange) {
    expect_every_choice_row_has_a_list("lumo", lumo_param_choices);
}

TEST(ParamChoices, EveryQuillChoiceRowHasAListOfItsRange) {
    expect_every_choice_row_has_a_list("quill", quill_param_choices);
}

// Both optionals are dereferenced unchecked, so a misspelled name or a row without a list is
// undefined behaviour rather than a failed expectation; use these only for rows known to be choice
// rows.
ChoiceList lumo(std::string_view name) { return *lumo_param_choices(*lumo_param_index(name)); }
ChoiceList quill(std::string_view name) { return *quill_param_choices(*quill_param_index(name)); }

TEST(ParamChoices, ListsAreChosenByName) {
    EXPECT_EQ(lumo("osc2_table")[0], "Basic Shapes");
    EXPECT_EQ(lumo("osc2_table")[159], "Shift Register");
    EXPECT_EQ(lumo("osc2_table")[160], "User 1");
    EXPECT_EQ(lumo("mod7_dst").size(), 143u);
    EXPECT_EQ(lumo("mod7_dst")[1], "osc1_pos");
    EXPECT_EQ(lumo("mod7_dst")[142], "fx_pump_mix");
    EXPECT_EQ(lumo("mod3_via")[22], "note_slide");
    EXPECT_EQ(lumo("osc1_warp_src")[3], "sub");
    EXPECT_EQ(lumo("osc1_warp")[9], "quantize");
    EXPECT_EQ(lumo("filter2_type")[9], "formant");
    EXPECT_EQ(lumo("fx_filter_type")[3], "notch");
    EXPECT_EQ(lumo("fx_pump_rate")[7], "1/4");
    EXPECT_EQ(quill("osc3_wave").size(), 6u);
    EXPECT_EQ(quill("osc1_wave")[6], "variable");
    EXPECT_EQ(quill("osc2_octave")[2], "8");
    EXPECT_EQ(quill("lfo2_shape")[6], "smooth_random");
    EXPECT_EQ(quill("delay_sync")[9], "1/8");
    EXPECT_EQ(quill("mod4_dst")[3], "cutoff");
    EXPECT_EQ(quill("seq_rate")[4], "1/16");
    // A row that exists but is not a choice row gets none, not an empty list.
    EXPECT_FALSE(quill_param_choices(*quill_param_index("osc1_shape")).has_value());
}

// Every destination must be a smoothed, continuous row of the table.
TEST(ParamChoices, LumoDestinationsNameContinuousRows) {
    const BuiltinRow* row = find_row("lumo");
    ASSERT_NE(row, nullptr);
    const ChoiceList dst = lumo("mod1_dst");
    // Starts at 1: entry 0 is not looked up, so it need not be a parameter name.
    for (std::size_t i = 1; i < dst.size(); ++i) {
        const auto index = lumo_param_index(dst[i]);
        ASSERT_TRUE(index.has_value()) << dst[i];
        const std::string_view unit = row->params[*index].unit;
        // A destination may not be a choice, switch or slot row.
        EXPECT_TRUE(unit != "enum" && unit != "bool" && unit != "slot") << dst[i];
    }
}

}  // namespace
}  // namespace korvane::catalogue
