#pragma once
// A command-line tool's own main: its arguments arrive as UTF-8 on every platform (on Windows
// from the wide command line, whatever the process's code page).
int tool_main(int argc, char** argv);
