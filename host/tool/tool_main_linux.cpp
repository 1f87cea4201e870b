#include "host/tool/tool_main.h"

// The arguments are the bytes the shell gave, UTF-8 as file names are.
int main(int argc, char** argv) { return tool_main(argc, argv); }
