#pragma once
// FFTW stops the process when an allocation of its own fails, and its planner
// allocates as it goes. FFTW goes into each module itself, its allocator
// wrapped at the link (--wrap): while a thread plans inside a PlanningReserve,
// what the system refuses FFTW comes from a reserve set aside beforehand. The
// plan is then made whole, and the next allocation of our own, which fails in
// turn, fails the call as every other one does. Plans given up give their part
// of the reserve back; what FFTW keeps for the process (its planner) stays.
#include <cstddef>

namespace korvane::fft {

class PlanningReserve {
public:
    // Sets the reserve aside if it is not yet: throws std::bad_alloc when it
    // cannot. Held under fftw_planner_mutex(), around the planner's calls only.
    PlanningReserve();
    ~PlanningReserve();
    PlanningReserve(const PlanningReserve&) = delete;
    PlanningReserve& operator=(const PlanningReserve&) = delete;
};

// How much of the reserve FFTW's allocations hold now.
std::size_t planning_reserve_in_use();

}  // namespace korvane::fft
