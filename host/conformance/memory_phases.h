#pragma once
// A plug-in driven while memory runs out: each phase of its life is run in a
// child process of its own with every allocation from the k-th on failing
// (failing_allocations.h). The call that meets it must give its failure value
// and nothing may end; with memory back the same call must work, and the
// instance must then play finite audio and be destroyed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::host {

enum class ClapPhase { entry, create, text, gui, activate, process, save, load };
std::string phase_name(ClapPhase phase);

// A module opened as a host opens it, its entry not yet initialised.
struct ClapSubject {
    std::string path;
    const clap_plugin_entry* entry = nullptr;
    std::string plugin_id;
};

// Opens the module without initialising it; null entry when it cannot.
ClapSubject open_clap_subject(const std::string& path, const std::string& plugin_id);

// The ids the module's factory lists, read in a child so that this process's
// module stays uninitialised.
std::vector<std::string> listed_plugin_ids(const std::string& path);

// How many allocations the phase makes, counted in a child; none with a
// message in *why when the phase cannot be run at all.
std::optional<std::int64_t> count_clap_phase(const ClapSubject& subject, ClapPhase phase, std::string* why);
// The same for every phase, in the order of ClapPhase, in one child.
std::optional<std::vector<std::int64_t>> count_clap_phases(const ClapSubject& subject, std::string* why);
// In a child: the phase with allocation k on failing. Empty when all went as it should.
std::string fail_clap_phase(const ClapSubject& subject, ClapPhase phase, std::int64_t k);

struct PhaseFindings {
    std::int64_t allocations = 0;    // what the phase makes with memory to spare
    std::vector<std::string> wrong;  // one line per point
};

// Every point of the phase: counted, then `points` of them spread over what it
// makes, each in its own child.
// A count already made spares the child that counts.
PhaseFindings check_clap_phase(const ClapSubject& subject, ClapPhase phase, std::int64_t points,
                               std::optional<std::int64_t> counted = std::nullopt);

}  // namespace korvane::host
