#pragma once
// The process-wide cache of built bank tables: one copy of a row while anyone
// holds it, shared by identity across instances, freed with its last holder.
#include <cstddef>
#include <cstdint>

#include "engine/dsp/lumo/table_ref.h"

namespace korvane::lumo {

// Main thread. The table of bank row min(index, 159), built when no one holds
// it; a second caller for the same row waits for that build and shares it.
// Also frees what the audio thread has retired.
TableRef wavetable(std::size_t index);

// Audio thread. The live table of row min(index, 159), or an empty reference
// when no one holds it. Never locks, allocates or builds.
TableRef live_wavetable(std::size_t index) noexcept;

// Audio thread. Gives ref up without ever freeing a table there: a last
// reference is queued for the main thread. False when the queue is full; ref
// is then kept and the caller tries again on a later block.
bool retire_table(TableRef& ref) noexcept;

// Main thread. Releases every reference retired so far; returns their number.
std::size_t drain_retired_tables();

// Any thread. True while retired references wait for drain_retired_tables.
bool retired_tables_waiting() noexcept;

// Bank tables built since the process started.
std::uint64_t wavetable_build_count() noexcept;

inline constexpr std::size_t kRetireQueueCapacity = 1024;

}  // namespace korvane::lumo
