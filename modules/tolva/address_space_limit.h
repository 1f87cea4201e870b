#pragma once
// For tests in a child process: caps the address space at what the process
// maps now plus `more` bytes, or at `total` bytes in all. False when it cannot.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

inline bool limit_address_space(rlim_t more) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0) return false;
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + more;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

inline bool limit_address_space_to(rlim_t total) {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = total;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}
