/*
 * Each value starts at its parameter's default, and the values stay position-aligned with the
 * parameter list. checked_value replaces a non-finite input with the default, clamps it and may
 * round it. push_event appends to a plain vector until it reaches capacity and then refuses. The
 * class never drains events, so tests read them or clear them directly.
 */
#pragma once
// An instance stand-in for panel tests: a small parameter list over the
// "compressor" device row and a bounded event ring that can be read back.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "panels/params/panel_instance.h"

namespace korvane::panels::testing {

struct FakeParam {
    std::string name;
    double min = 0.0;
    double max = 1.0;
    double default_value = 0.0;
    // When set, checked_value rounds to the nearest whole number after clamping.
    bool rounds = false;
};

class FakePanelInstance : public PanelInstance {
public:
    explicit FakePanelInstance(std::vector<FakeParam> list, std::size_t ring_capacity = 1024)
        : params(std::move(list)), capacity(ring_capacity) {
        // Values are pushed in list order, so values[i] belongs to params[i].
        for (const auto& p : params) values.push_back(p.default_value);
    }

    std::string_view device_key() const override { return key; }
    // This is a linear search, so with duplicate names the first position wins.
    std::optional<std::size_t> position_of_name(std::string_view name) const override {
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i].name == name) return i;
        return std::nullopt;
    }
    double checked_value(std::size_t i, double v) const override {
        const auto& p = params[i];
        // For a parameter with range 0..4 that rounds, 2.6 gives 3, and NaN gives the default.
        if (!std::isfinite(v)) v = p.default_value;
        v = std::clamp(v, p.min, p.max);
        return p.rounds ? std::round(v) : v;
    }
    double value(std::size_t i) const override { return values[i]; }
    void store(std::size_t i, double v) override { values[i] = v; }
    bool push_event(const PanelEvent& e) override {
        // With capacity 0 every push is refused, which is how tests make the ring look full.
        if (events.size() >= capacity) return false;
        events.push_back(e);
        return true;
    }
    // This stays null unless a test assigns meter_block.
    std::shared_ptr<DeviceMeters> meters() const override { return meter_block; }

    // Tests can change the key to make the catalogue lookup in panel_get_value miss.
    std::string key = "compressor";
    std::vector<FakeParam> params;
    std::vector<double> values;
    std::vector<PanelEvent> events;
    std::size_t capacity;
    std::shared_ptr<DeviceMeters> meter_block;
};

}  // namespace korvane::panels::testing
