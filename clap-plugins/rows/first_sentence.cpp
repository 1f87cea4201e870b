/*
 * Keeps text through the first period that a space follows, then trims the surrounding white
 * space.
 */
#include "clap-plugins/rows/first_sentence.h"

#include "engine/theory/text_trim.h"

namespace korvane::rows {

std::string_view first_sentence(std::string_view text) {
    const std::size_t end = text.find(". ");
    if (end != std::string_view::npos) text = text.substr(0, end + 1);
    return theory::trim_space(text);
}

}  // namespace korvane::rows
