/*
 * Checks how note_grid_cells and note_grid_heading lay out a 150-by-224 area. They produce twelve
 * cells in three columns and four rows, starting at the key's pitch class. Each cell carries its
 * allowed, playing and sung-marker state and its colours. Each test starts from a default
 * LorelMeterView, sets only the mask or sung note it needs, and takes the in-key table from
 * read_lorel_modes.
 */
#include <gtest/gtest.h>

#include "panels/lorel/lorel_note_grid.h"
#include "panels/lorel/lorel_palette.h"

namespace korvane::lorel {
namespace {

constexpr Box kGridDisplay{16, 46, 640, 270};
constexpr Box kArea{654, 46, 804, 270};

// Key 2 with scale 0 gives the in-key table that the first two tests pass in.
std::array<bool, 12> d_major() {
    LorelValues v;
    v.key = 2;
    v.scale = 0;
    return read_lorel_modes(v).in_key;
}

TEST(LorelNoteGrid, CellsStartOnTheKey) {
    LorelMeterView view;
    const auto cells = note_grid_cells(kArea, kGridDisplay, view, 2, d_major(), false, false);
    // Columns of 50, rows of min(206/4, 34).
    EXPECT_EQ(cells[0].box, (Box{654, 64, 700, 94}));
    // Cell 4 sits in column 4 % 3 = 1 and row 4 / 3 = 1, so it is at x 654 + 50 and y 64 + 34.
    // Each box is 4 smaller than its pitch in both directions.
    EXPECT_EQ(cells[4].box, (Box{704, 98, 750, 128}));
    EXPECT_EQ(cells[11].box, (Box{754, 166, 800, 196}));
    EXPECT_EQ(cells[0].name, "D");
    // Cell i names pitch class (key + i) % 12, so cell 10 is (2 + 10) % 12 = 0, which is C.
    EXPECT_EQ(cells[10].name, "C");
    EXPECT_EQ(cells[11].name, "C#");
    EXPECT_TRUE(cells[11].allowed);  // C# is in D major
    EXPECT_FALSE(cells[1].allowed);  // D# is not
    EXPECT_EQ(cells[0].fill, palette::kCellAllowed);
    EXPECT_EQ(cells[0].outline, hex(0x2a364d));
    EXPECT_EQ(cells[0].text, hex(0x8c97ab));
    EXPECT_EQ(cells[1].fill, hex(0x070a12));
    EXPECT_EQ(cells[1].outline, hex(0x1a2233));
    EXPECT_EQ(cells[1].text, hex(0x566176));
    EXPECT_EQ(note_grid_heading(kArea, kGridDisplay, false).text, "NOTES IN KEY");
    EXPECT_EQ(note_grid_heading(kArea, kGridDisplay, true).text, "NOTES");
    EXPECT_EQ(note_grid_heading(kArea, kGridDisplay, true).anchor, (Point{654, 52}));
}

TEST(LorelNoteGrid, PlayingCellsAndSungMarker) {
    LorelMeterView view;
    view.note_mask = (1u << 2) | (1u << 1);  // D and C#
    view.sung_note = 61.6f;                   // rounds to D
    const auto cells = note_grid_cells(kArea, kGridDisplay, view, 2, d_major(), false, false);
    // Mask bits are pitch classes, not cell indices: bit 2 lights cell 0, and bit 1 lights cell
    // 11.
    EXPECT_TRUE(cells[0].playing);
    // The channels are scaled by 216/255, so 0x7b = 123 gives 104.
    EXPECT_EQ(cells[0].fill, (Rgba{104, 82, 205, 216}));  // #7b61f2 at alpha 216
    EXPECT_EQ(cells[0].outline, hex(0x7b61f2));
    EXPECT_EQ(cells[0].text, hex(0x070a12));
    EXPECT_TRUE(cells[11].playing);
    EXPECT_EQ(cells[11].outline, hex(0x6fe3cc));
    ASSERT_TRUE(cells[0].sung_marker);
    // The marker is a 2-point bar, inset 4 from the cell's sides and starting 2 below its top.
    EXPECT_EQ(*cells[0].sung_marker, (Box{658, 66, 696, 68}));
    for (std::size_t j = 1; j < 12; ++j) EXPECT_FALSE(cells[j].sung_marker) << j;

    view.sung_note = 1.0f;  // not above 1: no marker
    for (const NoteCell& c : note_grid_cells(kArea, kGridDisplay, view, 2, d_major(), false, false))
        EXPECT_FALSE(c.sung_marker);
}

TEST(LorelNoteGrid, SidechainAllowsAllAndPlaysNone) {
    LorelMeterView view;
    view.note_mask = 0xfff;
    // With both trailing flags set, a full mask still plays nothing, and every cell is allowed.
    for (const NoteCell& c : note_grid_cells(kArea, kGridDisplay, view, 0, d_major(), true, true)) {
        EXPECT_TRUE(c.allowed);
        EXPECT_FALSE(c.playing);
    }
}

}  // namespace
}  // namespace korvane::lorel
