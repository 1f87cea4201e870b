/*
 * Tests the defaults of Device's optional operations and the default process_events, which copies
 * context events and then input events into a bounded output list. It also covers NoteEventList's
 * spill callback, the typed message helpers, and a MeteredDevice whose meter block outlives it.
 * Several tests count allocations to show that these paths allocate nothing.
 */
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/device/device.h"
#include "engine/device/device_base.h"
#include "engine/testing/realtime_counter.h"

namespace korvane {
namespace {

// Implements only what every device must.
class PlainDevice : public Device {
public:
    void prepare(float, std::size_t) override {}
    void apply_options(const Options&) override {}
    void reset() override {}
};

// Builds an event at the given frame; the key goes into data1, which the tests read back to
// identify each event.
NoteEvent note_on(std::uint32_t frame, std::uint8_t key) { return {frame, 0x90, key, 100, 3}; }

TEST(Device, DefaultsOfTheOptionalOperations) {
    PlainDevice device;
    device.set_text("anything");
    device.set_text(std::nullopt);
    device.unused_slot();
    EXPECT_FALSE(device.set_param(0, 1.0));
    std::array<float, 4> left{1, 2, 3, 4}, right{5, 6, 7, 8};
    // The default process leaves both channels untouched.
    device.process(left, right, ProcessContext{});
    EXPECT_EQ(left[3], 4.0f);
    EXPECT_EQ(right[0], 5.0f);
    auto message = make_device_message(42);
    EXPECT_FALSE(device.handle_message(*message));
    // The payload is found only for the exact type it was made with; asking for float gives null.
    EXPECT_EQ(*message_payload<int>(*message), 42);
    EXPECT_EQ(message_payload<float>(*message), nullptr);
    EXPECT_EQ(device.latency(), 0u);
    device.set_offline(true);
    EXPECT_EQ(device.meters(), nullptr);
}

TEST(Device, DefaultProcessEventsKeepsContextEventsFirstAndDropsOverflow) {
    PlainDevice device;
    const std::vector<NoteEvent> from_context = {note_on(0, 60), note_on(5, 62)};
    const std::vector<NoteEvent> input = {note_on(1, 70), note_on(2, 71), note_on(3, 72)};
    ProcessContext context;
    context.events = from_context;

    std::array<NoteEvent, 3> storage{};
    NoteEventList output(storage);
    // Context events go first, so 60 and 62 fill two slots and 70 the third; the default stops at
    // the first refused push, which drops 71 and 72.
    device.process_events(64, context, input, false, output);
    ASSERT_EQ(output.size(), 3u);
    EXPECT_EQ(output.events()[0].data1, 60);
    EXPECT_EQ(output.events()[1].data1, 62);
    EXPECT_EQ(output.events()[2].data1, 70);
    // A full list with no spill target refuses any further push.
    EXPECT_FALSE(output.push(note_on(0, 1)));

    std::array<NoteEvent, 16> roomy{};
    NoteEventList all(roomy);
    testing::RealtimeCounter counter;
    // With room for all five events, nothing is dropped and nothing allocates.
    device.process_events(64, context, input, false, all);
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(all.events()[4].data1, 72);
}

// A list out of time order or past the block goes on as a device takes it.
TEST(Device, DefaultProcessEventsPassesEachListOnInTimeOrderInsideTheBlock) {
    PlainDevice device;
    // Each list runs through its own cursor: context 40 then 10 gives 40, 40, and input 900 then 5
    // clamps to the last frame 63, where the 5 is held.
    const std::vector<NoteEvent> from_context = {note_on(40, 60), note_on(10, 62)};
    const std::vector<NoteEvent> input = {note_on(900, 70), note_on(5, 71)};
    ProcessContext context;
    context.events = from_context;
    std::array<NoteEvent, 8> storage{};
    NoteEventList output(storage);
    device.process_events(64, context, input, false, output);
    std::vector<std::pair<std::uint32_t, int>> sent;
    for (const NoteEvent& e : output.events()) sent.emplace_back(e.frame, e.data1);
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, int>>{{40, 60}, {40, 62}, {63, 70}, {63, 71}}));
}

TEST(Device, AFullListWithASpillSendsWhatItHoldsAndTakesMore) {
    struct Sent {
        std::array<int, 8> keys{};
        std::size_t count = 0, batches = 0;
    } sent;
    auto send = [](void* context, std::span<const NoteEvent> events) {
        auto& into = *static_cast<Sent*>(context);
        for (const NoteEvent& e : events) into.keys[into.count++] = e.data1;
        ++into.batches;
    };
    std::array<NoteEvent, 2> storage{};
    // The second argument is the spill target: a function and the pointer that is passed back to
    // it.
    NoteEventList output(storage, {send, &sent});
    testing::RealtimeCounter counter;
    // With two slots, pushing 62 finds the list full, so 60 and 61 are sent and 62 is stored;
    // pushing 64 sends 62 and 63. Every push succeeds and one event is left held.
    for (std::uint8_t key = 60; key < 65; ++key) EXPECT_TRUE(output.push(note_on(0, key)));
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(sent.batches, 2u);
    EXPECT_EQ(sent.count, 4u);
    EXPECT_EQ(sent.keys, (std::array<int, 8>{60, 61, 62, 63}));
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output.events()[0].data1, 64);

    NoteEventList nowhere(std::span<NoteEvent>{}, {send, &sent});  // no storage: nothing to send
    // With no storage, push fails at once and the callback is never called.
    EXPECT_FALSE(nowhere.push(note_on(0, 1)));
    EXPECT_EQ(sent.batches, 2u);
}

TEST(Device, NoteEventIsEightBytes) {
    static_assert(sizeof(NoteEvent) == 8);
    NoteEvent e = note_on(7, 64);
    EXPECT_EQ(e.frame, 7u);
    EXPECT_EQ(e.size, 3);
}

class MeteredPlainDevice : public MeteredDevice {
public:
    // Three level rings and no scope rings.
    MeteredPlainDevice() : MeteredDevice(3, 0) {}
    void prepare(float rate, std::size_t) override { base_.prepare_meters(rate); }
    void apply_options(const Options&) override {}
    void reset() override {}
};

TEST(Device, MeteredDeviceSharesItsBlock) {
    auto device = std::make_unique<MeteredPlainDevice>();
    device->prepare(96000.0f, 1024);
    std::shared_ptr<DeviceMeters> meters = device->meters();
    ASSERT_NE(meters, nullptr);
    EXPECT_EQ(meters, device->meters());
    EXPECT_EQ(meters->level_count(), 3u);
    // Destroys the device while the panel's pointer still holds the block.
    device.reset();
    // The panel's reference outlives the device.
    EXPECT_EQ(meters->sample_rate(), 96000.0f);
    // The device's copy is gone, so the test's pointer is the only owner left.
    EXPECT_EQ(meters.use_count(), 1);
}

}  // namespace
}  // namespace korvane
