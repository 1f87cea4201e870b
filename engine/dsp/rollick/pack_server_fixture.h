#pragma once
// The local pack server of testdata/pack_server.py, for tests and benchmarks:
// started by the constructor, stopped by the destructor.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace korvane::rollick::testing {

class PackServer {
public:
    // Serves root; the certificates go to certs. Empty ports on failure.
    PackServer(const std::filesystem::path& script, const std::filesystem::path& root,
               const std::filesystem::path& certs) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Debian's own interpreter when there is one.
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const std::string script_text = script.string(), root_text = root.string(), certs_text = certs.string();
        std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(script_text.c_str()),
                                   const_cast<char*>(root_text.c_str()), const_cast<char*>(certs_text.c_str()),
                                   nullptr};
        const int spawned = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        std::FILE* in = ::fdopen(out[0], "r");
        if (in == nullptr) return;
        if (std::fscanf(in, "%d %d %d %d", &trusted_, &untrusted_, &plain_, &stalled_) != 4) trusted_ = 0;
        std::fclose(in);
    }
    ~PackServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

    bool running() const { return trusted_ > 0; }
    std::string https(int port) const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string trusted() const { return https(trusted_); }
    std::string untrusted() const { return https(untrusted_); }
    std::string other_host() const { return "https://localhost:" + std::to_string(trusted_) + "/"; }
    std::string plain() const { return "http://127.0.0.1:" + std::to_string(plain_) + "/"; }
    std::string stalled() const { return https(stalled_); }

private:
    pid_t pid_ = -1;
    int trusted_ = 0, untrusted_ = 0, plain_ = 0, stalled_ = 0;
};

}  // namespace korvane::rollick::testing
