/*
 * Sends open_url_in_browser to the opener set by set_url_opener, or to the platform's system
 * opener while none is set.
 */
#include "panels/painter/web_link.h"

namespace korvane::panels {
namespace {

UrlOpener* g_opener = nullptr;

}  // namespace

void set_url_opener(UrlOpener* opener) { g_opener = opener; }

void open_url_in_browser(const WebLink& link) { (g_opener ? *g_opener : system_url_opener()).open(link); }

}  // namespace korvane::panels
