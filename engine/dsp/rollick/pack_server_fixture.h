#pragma once
// The local pack server of testdata/pack_server.py, for tests and benchmarks. On Linux it is
// started by the constructor and stopped by the destructor. A Windows program under Wine cannot
// start it: tools/windows-check runs it on the Linux side (Wine's programs reach it on 127.0.0.1)
// and names its packs folder, certificates and four ports in KORVANE_TEST_PACKS,
// KORVANE_TEST_PACK_CERTS and KORVANE_TEST_PACK_PORTS; its authority is then trusted in the
// user's root store for as long as the server object lives.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: wincrypt.h builds on its types.
#include <wincrypt.h>

#include <iterator>
#include <optional>

#include "engine/platform/environment.h"
#include "engine/platform/files.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace korvane::rollick::testing {

// The server's four ports and the URLs on them.
class PackServerPorts {
public:
    bool running() const { return trusted_ > 0; }
    std::string https(int port) const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string trusted() const { return https(trusted_); }
    std::string untrusted() const { return https(untrusted_); }
    std::string other_host() const { return "https://localhost:" + std::to_string(trusted_) + "/"; }
    std::string plain() const { return "http://127.0.0.1:" + std::to_string(plain_) + "/"; }
    std::string stalled() const { return https(stalled_); }

protected:
    int trusted_ = 0, untrusted_ = 0, plain_ = 0, stalled_ = 0;
};

#if defined(_WIN32)
class PackServer : public PackServerPorts {
public:
    // The folder the server serves and its certificates, as tools/windows-check names them.
    static std::filesystem::path served_folder() { return folder_of("KORVANE_TEST_PACKS"); }
    static std::filesystem::path certificates() { return folder_of("KORVANE_TEST_PACK_CERTS"); }

    PackServer() {
        std::istringstream ports(platform::environment_text("KORVANE_TEST_PACK_PORTS").value_or(""));
        if (!(ports >> trusted_ >> untrusted_ >> plain_ >> stalled_)) trusted_ = 0;
        std::ifstream pem(certificates() / "ca.pem", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(pem), {}};
        DWORD size = 0;
        if (text.empty() || !CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            trusted_ = 0;
            return;
        }
        authority_.resize(size);
        CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, authority_.data(),
                             &size, nullptr, nullptr);
        // The store is written out when it closes, so that the system's HTTP client sees it.
        const HCERTSTORE store = root_store();
        if (store == nullptr || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, authority_.data(), size,
                                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            trusted_ = 0;
        }
        if (store != nullptr) CertCloseStore(store, 0);
    }
    ~PackServer() {
        if (authority_.empty()) return;
        const HCERTSTORE store = root_store();
        PCCERT_CONTEXT mine =
            CertCreateCertificateContext(X509_ASN_ENCODING, authority_.data(), static_cast<DWORD>(authority_.size()));
        if (store != nullptr && mine != nullptr) {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr);
            if (found != nullptr) CertDeleteCertificateFromStore(found);
        }
        if (mine != nullptr) CertFreeCertificateContext(mine);
        if (store != nullptr) CertCloseStore(store, 0);
    }
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

private:
    static std::filesystem::path folder_of(const char* variable) {
        return platform::utf8_path(platform::environment_text(variable).value_or(""));
    }
    static HCERTSTORE root_store() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }
    std::vector<BYTE> authority_;
};
#else
// A server written in Python, started with its arguments; it prints its ports on its first line,
// then serves until it is stopped, which the destructor does.
class ScriptServer {
public:
    // Empty ports on failure.
    ScriptServer(const std::filesystem::path& script, const std::vector<std::string>& arguments, int port_count) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Debian's own interpreter when there is one.
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> words = {python, script.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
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
        for (int i = 0, port = 0; i < port_count && std::fscanf(in, "%d", &port) == 1; ++i) ports_.push_back(port);
        std::fclose(in);
        if (static_cast<int>(ports_.size()) != port_count) ports_.clear();
    }
    ~ScriptServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    const std::vector<int>& ports() const { return ports_; }

private:
    pid_t pid_ = -1;
    std::vector<int> ports_;
};

class PackServer : public PackServerPorts {
public:
    // Serves root; the certificates go to certs. Empty ports on failure.
    PackServer(const std::filesystem::path& script, const std::filesystem::path& root,
               const std::filesystem::path& certs)
        : server_(script, {root.string(), certs.string()}, 4) {
        if (server_.ports().empty()) return;
        trusted_ = server_.ports()[0];
        untrusted_ = server_.ports()[1];
        plain_ = server_.ports()[2];
        stalled_ = server_.ports()[3];
    }

private:
    ScriptServer server_;
};
#endif

}  // namespace korvane::rollick::testing
