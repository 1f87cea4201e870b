#pragma once
// Captures for the network tests: written here from a layout and a weight
// list, or by testdata/captures.py with its reference outputs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/json/parse.h"
#include "engine/mosaic/capture.h"
#include "engine/mosaic/encode_weights.h"
#include "engine/mosaic/nets/nam_reader.h"
#include "engine/mosaic/python_fixture.h"

namespace korvane::mosaic::testing {

inline Capture make_capture(const std::string& architecture, const std::string& config,
                            const std::vector<float>& weights, double sample_rate = 48000) {
    Capture c;
    c.name = "test";
    c.architecture = architecture;
    Result<json::Value> tree = json::parse(config);
    EXPECT_TRUE(tree.ok()) << config;
    if (tree.ok()) c.config = std::move(tree.value());
    c.weights = encode_weights_base64(weights);
    c.sample_rate = sample_rate;
    return c;
}

// count weights of a small spread that keeps every activation in its lively range.
inline std::vector<float> spread_weights(std::size_t count) {
    std::vector<float> w(count);
    for (std::size_t i = 0; i < count; ++i) w[i] = static_cast<float>((i * 7919 % 2001) - 1000.0) / 4096.0f;
    return w;
}

struct Reference {
    Capture capture;
    std::vector<float> input;
    std::vector<double> rational;  // with the bounded rational tanh the networks use
    std::vector<double> textbook;  // with the exact tanh and sigmoid
};

inline Reference python_reference(const std::string& name) {
    Reference ref;
    const auto lines = record_and_data("testdata/captures.py " + name);
    if (!lines) return ref;
    Result<Capture> capture = read_capture(lines->first);
    if (!capture.ok()) {
        ADD_FAILURE() << name << ": " << capture.error();
        return ref;
    }
    ref.capture = std::move(capture.value());
    const json::Value& data = lines->second;
    for (double x : numbers(*data.find("input"))) ref.input.push_back(static_cast<float>(x));
    ref.rational = numbers(*data.find("rational"));
    ref.textbook = numbers(*data.find("textbook"));
    return ref;
}

inline CaptureModel read_ok(const Capture& capture) {
    Result<CaptureModel> model = read_nam_capture(capture);
    EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error());
    return model.ok() ? std::move(model.value()) : CaptureModel{};
}

}  // namespace korvane::mosaic::testing
