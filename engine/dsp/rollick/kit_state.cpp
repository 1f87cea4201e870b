/*
 * Converts the device's saved state between JSON text and KitState. Reading goes through a
 * json::Record that names each field with its codec, including PadMapCodec for the pad map keyed
 * by pad number; any failure yields the default state. Writing emits the fields by hand in a fixed
 * key order. kit, kit_id, pads, mics and samples are always written, mix and raw only when set,
 * and values that are not finite are dropped. The two settings functions lay a state's stored
 * values over defaults that the caller supplies.
 */
#include "engine/dsp/rollick/kit_state.h"

#include <cmath>

namespace korvane::rollick {
namespace {

using json::optional;

// JSON has no text for NaN or infinity: such an entry is left out rather than
// written as null, which would make the whole state unreadable.
void write_finite_values(json::Writer& w, const ValueMap& values) {
    w.begin_object();
    for (const auto& [name, value] : values) {
        if (!std::isfinite(value)) continue;
        w.key(name);
        w.number(value);
    }
    w.end_object();
}

// Keys are pad numbers: decimal digits only, 0 to 255.
struct PadMapCodec {
    using type = std::map<std::uint8_t, ValueMap>;
    json::MapOf<json::F64> item;

    // Only digits are accepted, so signs, spaces and empty keys fail, while leading zeros are
    // taken: "036" is pad 36. The check after each digit stops the value before it can grow out of
    // range, so "2560" fails on reaching 256.
    static std::optional<std::uint8_t> pad_number(std::string_view key) {
        if (key.empty()) return std::nullopt;
        unsigned value = 0;
        for (const char c : key) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return std::nullopt;
        }
        return static_cast<std::uint8_t>(value);
    }

    Status read(const json::Value& v, type& out, const json::Context& ctx) const {
        if (v.kind != json::Kind::object) return ctx.invalid_type(v, expected());
        // Built separately and moved into out only at the end, so a failure leaves out untouched.
        type result;
        for (const json::Member& m : v.members) {
            const std::optional<std::uint8_t> pad = pad_number(m.key);
            if (!pad) return ctx.fail("invalid pad number `" + m.key + "`, expected 0 to 255", m.key_end);
            ValueMap values;
            if (Status s = item.read(m.value, values, ctx); !s.ok()) return s;
            // When two keys name one pad, such as "36" and "036", the later key's whole map
            // replaces the earlier one.
            result.insert_or_assign(*pad, std::move(values));
        }
        out = std::move(result);
        return {};
    }
    void write(json::Writer& w, const type& pads) const {
        w.begin_object();
        for (const auto& [pad, values] : pads) {
            // to_string writes no leading zeros, and the map keeps numeric order ("9" before
            // "100"), so the written keys always read back.
            w.key(std::to_string(pad));
            write_finite_values(w, values);
        }
        w.end_object();
    }
    std::string expected() const { return "a map"; }

    // Every member of the object has the shape of item, and the map has no elements.
    static json::ShapeRef member_shape(const PadMapCodec& c, std::string_view) { return json::shape_of(c.item); }
    static json::ShapeRef element_shape(const PadMapCodec&, std::size_t) { return {}; }
    const json::ShapeOps& shape_ops() const {
        return json::shape_table<PadMapCodec, &PadMapCodec::member_shape, &PadMapCodec::element_shape>();
    }
};

// Built once, on the first call. The field order here is also the order the tests use for the
// array form of the state.
const json::Record<KitState>& kit_state_record() {
    static const json::Record<KitState> r("KitState", optional("kit", &KitState::kit),
                                          optional("kit_id", &KitState::kit_id),
                                          optional("pads", &KitState::pads, PadMapCodec{}),
                                          optional("mics", &KitState::mics, json::map_of(json::map_of(json::F64{}))),
                                          optional("samples", &KitState::samples, assign_list_codec()),
                                          optional("mix", &KitState::mix), optional("raw", &KitState::raw));
    return r;
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.text(*text);
    } else {
        w.null();
    }
}

}  // namespace

KitState read_kit_state(std::optional<std::string_view> text) {
    if (!text) return {};
    // Far more pads, mics and samples than a state holds; bounds what a text builds.
    constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
    Result<KitState> state = json::read(*text, kit_state_record(), kMaxEntries);
    return state.ok() ? std::move(state.value()) : KitState{};
}

std::optional<std::string> write_kit_state(const KitState& state) {
    // A state equal to the default gives no text at all, so an untouched device stores nothing.
    if (!state.raw && state == KitState{}) return std::nullopt;
    json::Writer w;
    w.begin_object();
    w.key("kit");
    write_optional_text(w, state.kit);
    w.key("kit_id");
    write_optional_text(w, state.kit_id);
    w.key("pads");
    PadMapCodec{}.write(w, state.pads);
    w.key("mics");
    w.begin_object();
    for (const auto& [mic, values] : state.mics) {
        w.key(mic);
        write_finite_values(w, values);
    }
    w.end_object();
    w.key("samples");
    assign_list_codec().write(w, state.samples);
    // mix and raw appear only when set and come after samples, while kit and kit_id are written as
    // null when absent.
    if (state.mix) {
        w.key("mix");
        w.text(*state.mix);
    }
    if (state.raw) {
        w.key("raw");
        w.boolean(true);
    }
    w.end_object();
    return w.take();
}

MicSettings mic_settings_from_state(const KitState& state, std::string_view mic, MicSettings defaults) {
    // The lookup is exact: state stored for "Room" does not apply to "room".
    const auto found = state.mics.find(std::string(mic));
    if (found == state.mics.end()) return defaults;
    // Names other than these three are ignored.
    for (const auto& [name, value] : found->second) {
        if (name == "level_db") defaults.level_db = value;
        if (name == "pan") defaults.pan = value;
        if (name == "mute") defaults.mute = value;
    }
    return defaults;
}

PadSettings pad_settings_from_state(const KitState& state, std::uint8_t pad, const PadSettings& base) {
    PadSettings out = base;
    const auto found = state.pads.find(pad);
    if (found == state.pads.end()) return out;
    for (const auto& [name, value] : found->second) {
        // Only names that pad_param_index takes as exact table names reach a row; the rest are
        // ignored.
        if (const std::optional<std::size_t> row = pad_param_index(name)) out[*row] = value;
    }
    return out;
}

}  // namespace korvane::rollick
