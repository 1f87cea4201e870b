#include "engine/dsp/rollick/kit_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane::rollick {
namespace {

std::shared_ptr<const LoadedKit> kit_with_key(std::uint64_t key) {
    auto kit = std::make_shared<LoadedKit>();
    kit->key = key;
    return kit;
}

TEST(KitHandoff, AReplacedKitLivesUntilTheReaderLetsGo) {
    KitHandoff handoff;
    EXPECT_EQ(handoff.take(), nullptr);
    std::weak_ptr<const LoadedKit> a, b;
    {
        auto kit_a = kit_with_key(1);
        a = kit_a;
        EXPECT_TRUE(handoff.store(std::move(kit_a)).empty());
    }
    EXPECT_EQ(handoff.take()->key, 1u);

    // The reader still plays A: replacing it keeps it.
    {
        auto kit_b = kit_with_key(2);
        b = kit_b;
        EXPECT_TRUE(handoff.store(std::move(kit_b)).empty());
    }
    EXPECT_FALSE(a.expired());
    EXPECT_EQ(handoff.collect(), 1u);
    // Taking B moves A to the previous cell, where its voices fade.
    EXPECT_EQ(handoff.take()->key, 2u);
    EXPECT_EQ(handoff.collect(), 1u);
    EXPECT_FALSE(a.expired());
    handoff.let_go_previous();
    EXPECT_EQ(handoff.collect(), 0u);
    EXPECT_TRUE(a.expired());

    // An emptied slot reads as none; B waits for the reader like A did.
    KitHandoff::Released released = handoff.store(nullptr);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(handoff.take(), nullptr);
    EXPECT_FALSE(b.expired());
    released = handoff.store(kit_with_key(3));
    EXPECT_TRUE(released.empty()) << "B is still in the previous cell";
    handoff.let_go_previous();
    released = handoff.store(kit_with_key(4));
    ASSERT_EQ(released.size(), 2u) << "B and the never-taken 3";
    released.clear();
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(handoff.published()->key, 4u);
}

TEST(KitHandoff, TheReaderOnlyEverSeesLiveKits) {
    // Each kit's key is its own address: a freed kit would show another number.
    auto handoff = std::make_shared<KitHandoff>();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            auto kit = std::make_shared<LoadedKit>();
            kit->key = reinterpret_cast<std::uintptr_t>(kit.get());
            KitHandoff::Released released = handoff->store(i % 7 == 0 ? nullptr : std::move(kit));
            if (i % 3 == 0) handoff->collect();
        }
        stop = true;
    });
    std::uint64_t taken = 0, bad = 0;
    while (!stop) {
        const LoadedKit* kit = handoff->take();
        if (kit != nullptr) {
            ++taken;
            if (kit->key != reinterpret_cast<std::uintptr_t>(kit)) ++bad;
        }
        if (taken % 5 == 0) handoff->let_go_previous();
    }
    writer.join();
    EXPECT_EQ(bad, 0u);
    handoff->let_go_previous();
    handoff->take();
    handoff->let_go_previous();
    EXPECT_LE(handoff->collect(), 1u);
}

}  // namespace
}  // namespace korvane::rollick
