/*
 * Runs a check in a forked child so that whatever the check does to its process stays in the
 * child, then turns how the child ended into a message. The child writes its answer to a pipe and
 * exits 1 if it had one, or 0 if not. The parent drains the pipe before reaping the child, so a
 * long answer cannot leave the child blocked on a full pipe. spread_points picks evenly spaced
 * allocation indices, and run_at_spread_points uses both functions to sweep them.
 */
#include "engine/testing/forked_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace korvane::testing {

std::string run_in_child(const std::function<std::string()>& check, std::string* errors) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    // A file, not a pipe: the child may write any amount without waiting for the parent.
    std::FILE* error_file = errors != nullptr ? std::tmpfile() : nullptr;
    // Flushed before the fork so that output still buffered in the parent is not copied into the
    // child as well.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(fds[0]);
        // The file was opened before the fork, so the child's standard error and the parent's
        // later read after rewind use one shared file.
        if (error_file != nullptr) dup2(fileno(error_file), 2);
        std::string wrong = check();
#if defined(__SANITIZE_ADDRESS__)
        // Leaks are checked only when the check itself answered nothing, so its own answer is
        // kept.
        if (wrong.empty() && __lsan_do_recoverable_leak_check() != 0) wrong = "leaked (see the leak report)";
#endif
        std::size_t at = 0;
        while (at < wrong.size()) {
            const ssize_t n = write(fds[1], wrong.data() + at, wrong.size() - at);
            // A failed write ends the loop; the child still exits 1, so the parent reports
            // whatever arrived, or else the exit status.
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        // Not exit: the parent's handlers and buffers are the parent's.
        _exit(wrong.empty() ? 0 : 1);
    }
    // Unless the parent closes its own copy of the write end, its read never sees end of file.
    close(fds[1]);
    std::string told;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        // Only a read cut short by a signal is retried; end of file or any other error ends the
        // answer.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        told.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (error_file != nullptr) {
        std::rewind(error_file);
        errors->clear();
        for (int c; (c = std::fgetc(error_file)) != EOF;) errors->push_back(static_cast<char>(c));
        std::fclose(error_file);
    }
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")" +
               (told.empty() ? "" : ": " + told);
    // A nonzero exit reports the child's answer, or, when it wrote none, the status: a check that
    // called exit(3) gives "exit status 3".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return told.empty() ? "exit status " + std::to_string(WEXITSTATUS(status)) : told;
    return {};
}

std::vector<std::int64_t> spread_points(std::int64_t count, std::int64_t wanted) {
    std::vector<std::int64_t> points;
    if (count < 1 || wanted < 1) return points;
    // For a single point the middle one is chosen: count 10 gives 5.
    if (wanted == 1) return {(count + 1) / 2};
    for (std::int64_t i = 0; i < wanted; ++i) {
        // k rises from 1 to count; count 10 with wanted 4 gives 1, 4, 7 and 10.
        const std::int64_t k = 1 + i * (count - 1) / (wanted - 1);
        // Integer division repeats points when wanted exceeds count, and the repeats are dropped:
        // count 3 with wanted 5 gives 1, 2 and 3.
        if (points.empty() || points.back() != k) points.push_back(k);
    }
    return points;
}

std::string run_at_spread_points(const std::function<std::string(std::int64_t k)>& check, std::int64_t points) {
    // A check that answers its count makes the child exit 1, so run_in_child hands back that text
    // as its answer.
    const std::string counted = run_in_child([&] { return check(0); });
    char* end = nullptr;
    const std::int64_t count = std::strtoll(counted.c_str(), &end, 10);
    // Only an answer made of digits alone, with a value above 0, counts; anything else ends the
    // sweep with what came back.
    if (counted.empty() || *end != '\0' || count <= 0) return "no count of allocations: " + counted;
    std::string wrong;
    for (const std::int64_t k : spread_points(count, points)) {
        // Each point gets its own child, so every run starts from the parent's untouched state.
        const std::string answer = run_in_child([&] { return check(k); });
        if (!answer.empty())
            wrong += "allocation " + std::to_string(k) + " of " + std::to_string(count) + " failing: " + answer + "\n";
    }
    return wrong;
}

}  // namespace korvane::testing
