#pragma once
// An enumeration read by name, either as a text ("bass") or as an object of
// one key whose value is null ({"bass": null}); written as the text. Names
// compare byte for byte.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json/codec.h"

namespace korvane::json {

template <class E>
class UnitEnum {
public:
    using type = E;

    // name is how messages call the enumeration ("enum Name").
    UnitEnum(std::string name, std::initializer_list<std::pair<std::string_view, E>> values) : name_(std::move(name)) {
        for (const auto& [text, value] : values) values_.emplace_back(std::string(text), value);
    }

    Status read(const Value& v, E& out, const Context& ctx) const {
        if (v.kind == Kind::string) return pick(v.text, v.end, out, ctx);
        if (v.kind != Kind::object) return ctx.invalid_type(v, expected());
        if (v.members.size() != 1) return ctx.invalid_length(v.members.size(), "a map with a single key", v.end);
        const Member& m = v.members.front();
        if (Status s = pick(m.key, m.key_end, out, ctx); !s.ok()) return s;
        if (m.value.kind != Kind::null) return ctx.invalid_type(m.value, "unit variant");
        return {};
    }

    void write(Writer& w, const E& value) const {
        for (const auto& [text, known] : values_) {
            if (known == value) {
                w.text(text);
                return;
            }
        }
        w.null();
    }

    std::string expected() const { return "enum " + name_; }

private:
    Status pick(const std::string& text, std::size_t end, E& out, const Context& ctx) const {
        for (const auto& [known_text, value] : values_) {
            if (known_text == text) {
                out = value;
                return {};
            }
        }
        std::string message = "unknown variant ";
        append_quoted(message, text);
        return ctx.fail(message + ", expected " + choices(), end);
    }

    // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
    std::string choices() const {
        if (values_.size() == 2) return "`" + values_[0].first + "` or `" + values_[1].first + "`";
        std::string s = values_.size() > 2 ? "one of " : "";
        for (std::size_t i = 0; i < values_.size(); ++i) s += (i ? ", `" : "`") + values_[i].first + "`";
        return s;
    }

    std::string name_;
    std::vector<std::pair<std::string, E>> values_;
};

}  // namespace korvane::json
