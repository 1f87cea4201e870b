#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "panels/painter/web_link.h"

namespace korvane::panels {
namespace {

class SpawnUrlOpener final : public UrlOpener {
public:
    void open(const WebLink& link) override {
        reap();
        std::string program = "xdg-open";
        std::string url(link.url());
        char* argv[] = {program.data(), url.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) started_.push_back(pid);
    }

private:
    // Children that ended are collected at the next open, so none lingers for long and none is waited for.
    void reap() {
        std::erase_if(started_, [](pid_t pid) {
            int status = 0;
            return waitpid(pid, &status, WNOHANG) != 0;
        });
    }
    std::vector<pid_t> started_;
};

}  // namespace

UrlOpener& system_url_opener() {
    static SpawnUrlOpener opener;
    return opener;
}

}  // namespace korvane::panels
