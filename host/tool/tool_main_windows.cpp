#include <string>
#include <vector>

#include "engine/platform/wide_text.h"
#include "host/tool/tool_main.h"

// The narrow arguments would be in the process's code page, which mangles a name such as
// "Jérôme" or one in CJK; the wide ones are what the user typed.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) texts.push_back(korvane::platform::utf8_text(argv[i]));
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return tool_main(argc, pointers.data());
}
