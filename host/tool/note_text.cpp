/*
 * Reads and writes the text form of notes. parse_notes cuts the text into items at separators and
 * comments and hands each item to parse_item. parse_item removes a channel suffix after the last
 * '/', splits the rest at '@', and takes either the controller and bend path or the note path. The
 * helpers accept a token only when the whole token parses and lies in range, and the first bad
 * item ends parsing with an error that quotes it. note_text goes the other way, using key_name and
 * seconds_text.
 */
#include "host/tool/note_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvane::host {
namespace {

constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Indexed by letter minus 'A'; gives the pitch class counted up from C.
constexpr int kPitchClass[] = {9, 11, 0, 2, 4, 5, 7};  // A..G

Error bad(std::string_view item, const std::string& why) {
    return Error{"bad note '" + std::string(item) + "': " + why};
}

// from_chars has to use up the whole view, so "12x" fails, and so does an out-of-range number.
bool read_int(std::string_view text, int& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// Rejects text that is not a whole number, infinity, NaN, negative times and anything over 86400
// seconds.
bool read_seconds(std::string_view text, double& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out) && out >= 0.0 && out <= 86400.0;
}

// A plain number is taken as the key directly. Only text that is not a number is read as a name.
bool read_key(std::string_view text, int& key) {
    if (read_int(text, key)) return key >= 0 && key <= 127;
    if (text.empty()) return false;
    // The letter is upper-cased, but a flat must be a lowercase 'b'. So "bb4" is B flat 4.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return false;
    int pitch = kPitchClass[letter - 'A'];
    std::size_t at = 1;
    // A sharp or flat can push the pitch class to -1 or 12. The range check on the final key then
    // rejects cases such as "Cb-1", which gives -1.
    if (at < text.size() && text[at] == '#') ++pitch, ++at;
    else if (at < text.size() && text[at] == 'b') --pitch, ++at;
    int octave = 0;
    if (!read_int(text.substr(at), octave) || octave < -1 || octave > 9) return false;
    // For example, Bb-1 is 12*0 + 10 = 10 and F#3 is 12*4 + 6 = 54. G#9 gives 128 and fails even
    // though octave 9 is allowed.
    key = 12 * (octave + 1) + pitch;
    return key >= 0 && key <= 127;
}

Result<TextNote> parse_item(std::string_view item) {
    TextNote note;
    std::string_view body = item;
    // The last '/' is used, so the channel is always the final suffix. It is stored counting from
    // 0.
    if (const std::size_t slash = body.rfind('/'); slash != std::string_view::npos) {
        int channel = 0;
        if (!read_int(body.substr(slash + 1), channel) || channel < 1 || channel > 16)
            return bad(item, "the channel after '/' must be 1 to 16");
        note.channel = channel - 1;
        body = body.substr(0, slash);
    }
    const std::size_t at = body.find('@');
    if (at == std::string_view::npos) return bad(item, "give a time after '@'");
    const std::string_view what = body.substr(0, at);
    std::string_view when = body.substr(at + 1);

    if (what.starts_with("cc") || what.starts_with("bend")) {
        const std::size_t eq = what.find('=');
        if (eq == std::string_view::npos) return bad(item, "a controller is ccNUMBER=VALUE or bend=VALUE");
        // The time is read before the kind-specific fields, so "cc1=1@" reports a bad time.
        if (!read_seconds(when, note.start)) return bad(item, "the time must be seconds from 0");
        if (what.starts_with("bend")) {
            note.kind = TextNote::Kind::bend;
            // Anything other than exactly "bend" before '=', such as "bendx", is rejected. Key
            // keeps its default of 60 for bends.
            if (what.substr(0, eq) != "bend" || !read_int(what.substr(eq + 1), note.value) || note.value < -8192 ||
                note.value > 8191)
                return bad(item, "pitch bend is bend=VALUE with VALUE from -8192 to 8191");
            return note;
        }
        note.kind = TextNote::Kind::controller;
        // The digits between "cc" and '=' give the controller number. If nothing is there, the
        // read fails.
        if (!read_int(what.substr(2, eq - 2), note.key) || note.key < 0 || note.key > 127)
            return bad(item, "the controller number must be 0 to 127");
        if (!read_int(what.substr(eq + 1), note.value) || note.value < 0 || note.value > 127)
            return bad(item, "the controller value must be 0 to 127");
        return note;
    }

    std::string_view key_text = what;
    if (const std::size_t colon = what.find(':'); colon != std::string_view::npos) {
        key_text = what.substr(0, colon);
        // Without ':', the velocity keeps the default of 100 set in TextNote.
        if (!read_int(what.substr(colon + 1), note.value) || note.value < 1 || note.value > 127)
            return bad(item, "the velocity after ':' must be 1 to 127");
    }
    if (!read_key(key_text, note.key)) return bad(item, "the key must be 0 to 127 or a name from C-1 to G9");
    // The first '+' after '@' separates the start from the length. A zero length is rejected.
    const std::size_t plus = when.find('+');
    if (plus == std::string_view::npos) return bad(item, "a note is KEY[:VELOCITY]@START+LENGTH");
    if (!read_seconds(when.substr(0, plus), note.start)) return bad(item, "the start must be seconds from 0");
    if (!read_seconds(when.substr(plus + 1), note.length) || note.length <= 0.0)
        return bad(item, "the length must be seconds above 0");
    return note;
}

std::string seconds_text(double seconds) {
    char text[64];
    // Prints six decimals, so times are rounded to the microsecond. Trailing zeros and a bare
    // point are then stripped: 0.5 becomes "0.5", 12 becomes "12" and 0 becomes "0".
    std::snprintf(text, sizeof text, "%.6f", seconds);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

Result<std::vector<TextNote>> parse_notes(std::string_view text) {
    std::vector<TextNote> notes;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // '#' starts a comment only where an item would begin. Inside an item, as in "F#3", it is
        // part of the key. The newline that ends the comment is skipped as whitespace on the next
        // pass.
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // An item runs until the next comma, semicolon or whitespace.
        while (end < text.size() && text[end] != ',' && text[end] != ';' &&
               !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        auto note = parse_item(text.substr(i, end - i));
        // The first bad item stops the whole parse, even if earlier items were good.
        if (!note) return Error{note.error()};
        notes.push_back(note.value());
        i = end;
    }
    // Empty or comment-only input is an error that quotes the whole text.
    if (notes.empty()) return Error{"no notes in '" + std::string(text) + "'"};
    return notes;
}

// For example, 60 gives C and 5 - 1 = 4, so "C4". 0 gives "C-1" and 127 gives "G9".
std::string key_name(int key) { return std::string(kNames[key % 12]) + std::to_string(key / 12 - 1); }

// Velocity is always written, even when it is 100. Only sharps are used, so a parsed "Bb-1" prints
// as "A#-1".
std::string note_text(const TextNote& note) {
    std::string out;
    switch (note.kind) {
        case TextNote::Kind::note:
            out = key_name(note.key) + ":" + std::to_string(note.value) + "@" + seconds_text(note.start) + "+" +
                  seconds_text(note.length);
            break;
        case TextNote::Kind::controller:
            out = "cc" + std::to_string(note.key) + "=" + std::to_string(note.value) + "@" + seconds_text(note.start);
            break;
        case TextNote::Kind::bend:
            out = "bend=" + std::to_string(note.value) + "@" + seconds_text(note.start);
            break;
    }
    // Channel 1 is left out. Other channels are printed counting from 1.
    if (note.channel != 0) out += "/" + std::to_string(note.channel + 1);
    return out;
}

double notes_end(const std::vector<TextNote>& notes) {
    double end = 0.0;
    // Controllers and bends have a length of 0, so each one adds only its start time.
    for (const TextNote& n : notes) end = std::max(end, n.start + n.length);
    return end;
}

}  // namespace korvane::host
