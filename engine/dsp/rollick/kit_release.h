#pragma once
// Kits the audio thread has stopped reading are released on the main thread:
// the audio thread only counts what it let go of, and the plug-in's main-thread
// callback collects every live device's hand-off.
#include <memory>

#include "engine/dsp/rollick/kit_handoff.h"

namespace korvane::rollick {

// Main thread: the hand-off takes part in release_let_go_kits while it lives.
void register_kit_handoff(const std::weak_ptr<KitHandoff>& handoff);

// Audio thread: lock-free, no allocation.
void note_kit_let_go() noexcept;

// Any thread: some kit was let go since the last release_let_go_kits.
bool kits_waiting_release() noexcept;

// Main thread: frees every replaced kit no reader names any more.
void release_let_go_kits();

}  // namespace korvane::rollick
