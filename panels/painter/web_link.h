#pragma once

#include <string_view>

namespace korvane::panels {

// A web address fixed in the program's source. The constructor runs at compile time only, so no
// text read at run time (from a file, the host or the user) can become a link to open.
class WebLink {
 public:
  consteval WebLink(const char* url) : url_(url) {  // NOLINT: implicit from a literal on purpose
    const std::string_view s(url);
    if (s.substr(0, 8) != "https://" || s.size() <= 8) throw "a web link starts with https://";
    for (char c : s)
      if (c <= ' ' || c > '~' || c == '"' || c == '\\') throw "a web link holds only printable ASCII";
  }
  constexpr std::string_view url() const { return url_; }

 private:
  const char* url_;
};

// Starts the platform's opener for a link; tests put a fake in its place.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const WebLink& link) = 0;
};

// xdg-open with the link as its only argument, started with posix_spawnp (no shell); on Windows
// "rundll32.exe url.dll,FileProtocolHandler" and the link through CreateProcessW. Neither is waited for.
UrlOpener& system_url_opener();
// The opener open_url_in_browser uses; nullptr restores the system's.
void set_url_opener(UrlOpener* opener);
void open_url_in_browser(const WebLink& link);

}  // namespace korvane::panels
