#pragma once
// The lexer holds a token whole, twice (the second copy until the next string
// or number), and each fault it reports quotes that copy several times over,
// so a long token costs many times its length. TokenWatch stands between the
// text and the lexer. A number longer than max_number_length ends the input
// just past its first byte too many. A long string is checked ahead, as the
// lexer checks it, and the lexer reads only its end: its closing quote, or the
// sequence at its first fault, which the lexer then reports in its own words.
// The string's value is decoded from the text, and only when it is wanted.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/json/parse.h"

namespace korvane::json {

// Strings up to this long are left to the lexer whole.
inline constexpr std::size_t long_string = 4096;

class TokenWatch {
public:
    explicit TokenWatch(std::string_view text)
        : begin_(text.data()), end_(text.data() + text.size()), furthest_(begin_), string_end_(begin_) {}

    // Where the lexer reads after the byte at `at`; most bytes only pass.
    const char* next(const char* at) {
        const char c = *at++;
        if (at > furthest_) furthest_ = at;
        if (at <= string_end_) return at;
        if (c == '"') return open_string(at);
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') return in_number(c, at);
        number_ = 0;
        return at;
    }
    // Whether the lexer's places a and b are one; at the end, the lexer has
    // asked past the last byte.
    bool same(const char* a, const char* b) {
        if (a != b) return false;
        if (a == end_) ran_out_ = true;
        return true;
    }

    // How many bytes of the text the lexer has read.
    std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - begin_); }
    bool ran_out() const { return ran_out_; }
    // The fault that ended the input early, with its place; empty when none did.
    const std::string& fault() const { return fault_; }

    // Whether the string the lexer read last was long, its content skipped;
    // then, once per such string, its value is taken, decoded, or dropped.
    bool held() const { return !held_.empty(); }
    std::string take_held();
    void drop_held() { held_ = {}; }

private:
    const char* open_string(const char* content);
    // A run of number bytes is one number, except that a sign not after an
    // exponent starts the next.
    const char* in_number(char c, const char* after) {
        if (c == '-' && last_ != 'e' && last_ != 'E') number_ = 0;
        last_ = c;
        return ++number_ > max_number_length ? too_long(after) : after;
    }
    const char* too_long(const char* after);
    // The first byte of the first faulty sequence, or the closing quote.
    const char* first_fault(const char* content) const;

    const char* begin_;
    const char* end_;
    const char* furthest_;
    const char* string_end_;  // just past the closing quote of the last string met
    std::string_view held_;   // the content of the long string the lexer skipped
    std::size_t number_ = 0;  // bytes of the number being read
    char last_ = 0;
    bool ran_out_ = false;
    std::string fault_;
};

}  // namespace korvane::json
