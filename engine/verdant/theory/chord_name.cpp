/*
 * Turns a chord's tone list into its quality suffix, and rebuilds chords on new tone lists.
 * format_chord_name reads the tones once into ToneFacts flags and picks an extension number. It
 * then joins a head, a sus mark, the alterations and the added tones in that order, with "no5"
 * last. Some heads are marked finished and take no further fifth, seventh or added names.
 * rebuild_chord sorts and dedupes a tone list before naming it, because the naming expects that
 * form, and it keeps the template's root and bass.
 */
#include "engine/verdant/theory/chord_name.h"

#include <algorithm>

namespace korvane::verdant {
namespace {

// Flags for the tones the naming tests more than once. seventh is true for any of the three
// sevenths, so checks that only ask whether a seventh exists need not list them.
struct ToneFacts {
    explicit ToneFacts(std::span<const ChordTone> t)
        : minor_third(has_tone(t, 3, -1)),
          major_third(has_tone(t, 3, 0)),
          flat_fifth(has_tone(t, 5, -1)),
          raised_fifth(has_tone(t, 5, 1)),
          diminished_seventh(has_tone(t, 7, -2)),
          minor_seventh(has_tone(t, 7, -1)),
          major_seventh(has_tone(t, 7, 0)),
          seventh(diminished_seventh || minor_seventh || major_seventh),
          sixth(has_tone(t, 6, 0)),
          ninth(has_tone(t, 9, 0)),
          eleventh(has_tone(t, 11, 0)),
          thirteenth(has_tone(t, 13, 0)) {}
    bool minor_third, major_third, flat_fifth, raised_fifth;
    bool diminished_seventh, minor_seventh, major_seventh, seventh;
    bool sixth, ninth, eleventh, thirteenth;
};

// A ninth over a sixth chord is named 6/9 rather than add9. This is why the added-tones step skips
// add9 when a sixth is present.
std::string sixth_name(const ToneFacts& f) { return f.ninth ? "6/9" : "6"; }

}  // namespace

std::string format_chord_name(std::span<const ChordTone> tones) {
    // Exactly two tones with the perfect fifth, so "1 5" is named "5" before any other rule sees
    // it.
    if (is_power_chord(tones)) return "5";
    const ToneFacts f(tones);
    // A sus mark needs a second or fourth with no third of any alteration. If both are present,
    // sus2 is the one written, as the choice of sus further down shows.
    const bool sus2 = has_degree(tones, 2) && !has_degree(tones, 3);
    const bool sus4 = has_degree(tones, 4) && !has_degree(tones, 3);
    std::string alterations;
    // These four always come in this order, b9 #9 #11 b13. #5 and b5 are put in front of them
    // later.
    if (has_tone(tones, 9, -1)) alterations += "b9";
    if (has_tone(tones, 9, 1)) alterations += "#9";
    if (has_tone(tones, 11, 1)) alterations += "#11";
    if (has_tone(tones, 13, -1)) alterations += "b13";
    std::string added;

    const bool major_third_chord = f.major_third && !f.minor_third;
    // The number after the quality: 13 whenever a thirteenth sits over a seventh, 11 when an
    // eleventh sits over a seventh without a plain major third, else 9 or 7. With a major third
    // the eleventh is named as add11 instead: "1 3 5 b7 9 11" gives extension 9 with add_eleven,
    // so the name is "9add11".
    int extension = 7;
    bool add_eleven = false;
    if (f.thirteenth && f.seventh) {
        extension = 13;
    } else if (f.seventh && f.eleventh && !major_third_chord) {
        extension = 11;
    } else {
        extension = f.ninth && f.seventh ? 9 : 7;
        add_eleven = f.seventh && f.major_third && f.eleventh;
    }
    const std::string number = std::to_string(extension);

    std::string head;
    bool finished = false;  // a head that takes no fifth, seventh or added names
    // Diminished and half-diminished heads are settled before the plain minor ones, because the
    // flat fifth changes the whole head.
    if (f.minor_third) {
        if (f.flat_fifth && f.diminished_seventh) {
            head =
                "\xC2\xB0"
                "7",
            finished = true;
        } else if (f.flat_fifth && f.minor_seventh) {
            // The half-diminished head takes the highest of 11, 9 or 7 present, so "1 b3 b5 b7 9"
            // is "m9b5".
            head = std::string("m") + (f.eleventh ? "11" : (f.ninth ? "9" : "7")) + "b5", finished = true;
        } else if (f.flat_fifth && !f.seventh) {
            head = "\xC2\xB0", finished = true;
        } else if (f.raised_fifth && f.major_third && !f.seventh) {
            head = "+", finished = true;
        } else {
            // A minor chord with no seventh and no sixth keeps the head "m"; any ninth or eleventh
            // is added below.
            head = "m";
            if (f.major_seventh)
                head += "Maj" + number;
            else if (f.minor_seventh)
                head += number;
            else if (f.sixth)
                head += sixth_name(f);
        }
    } else if (f.raised_fifth && f.major_third && !f.seventh) {
        head = "+", finished = true;
    } else if (f.major_seventh) {
        head = "maj" + number;
    } else if (f.minor_seventh) {
        // b9, #9 and b13 together over a major third and minor seventh name the chord "7alt" at
        // once, with nothing after it.
        if (f.major_third && has_tone(tones, 9, -1) && has_tone(tones, 9, 1) && has_tone(tones, 13, -1)) return "7alt";
        head = number;
    } else if (f.sixth) {
        head = sixth_name(f);
    }

    if (!finished) {
        // Both are inserted at the front, so the fifth comes before the tensions: "1 3 #5 b7 #9"
        // gives "7#5#9". A flat fifth over a minor third is already named by the head.
        if (f.raised_fifth && f.seventh) alterations.insert(0, "#5");
        if (f.flat_fifth && !f.minor_third) alterations.insert(0, "b5");
        // Without a seventh, the tensions are added tones. The ninth is left out when a sixth has
        // already made the head 6/9.
        if (!f.seventh) {
            if (f.ninth && !f.sixth) added += "add9";
            if (f.eleventh) added += "add11";
        }
        if (add_eleven) added += "add11";
    }
    const std::string sus = sus2 ? "sus2" : (sus4 ? "sus4" : "");
    // The diminished seventh head is finished, yet it still takes its added ninth and eleventh: "1
    // b3 b5 bb7 9 11" ends in "7add9add11".
    if (f.minor_third && f.flat_fifth && f.diminished_seventh) {
        if (f.ninth) added += "add9";
        if (f.eleventh) added += "add11";
    }
    std::string name = head + sus + alterations + added;
    // "no5" marks a chord missing its fifth only when a third is present, there is no seventh and
    // the name is not empty. "1 b3" is "mno5", while "1 3" stays "" and "1 3 b7" stays "7".
    if (!has_degree(tones, 5) && !name.empty() && (f.minor_third || f.major_third) && !f.seventh) name += "no5";
    return name;
}

Chord rebuild_chord(const Chord& chord_template, std::vector<ChordTone> tones) {
    // format_chord_name expects sorted tones without repeats. Sorting compares degree, then
    // alteration, so (1,0) comes first and repeats become neighbours that unique can drop.
    std::stable_sort(tones.begin(), tones.end());
    tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
    // The name is taken from the cleaned list before that list is moved into the result.
    std::string suffix = format_chord_name(tones);
    return Chord{std::move(suffix), std::move(tones), chord_template.root, chord_template.bass};
}

// A seventh is not required, so the triad and the diminished seventh both count. A flat fifth over
// a major third does not.
bool is_diminished(std::span<const ChordTone> tones) { return has_tone(tones, 3, -1) && has_tone(tones, 5, -1); }

}  // namespace korvane::verdant
