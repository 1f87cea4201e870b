#pragma once
// Names the calling thread for debuggers and the system's tools.

namespace korvane::platform {

// Linux keeps the first 15 bytes; Windows keeps the whole name where the system can name threads.
void name_this_thread(const char* name);

}  // namespace korvane::platform
