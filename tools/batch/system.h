// The few calls of the batch tool whose form differs between Linux and Windows:
// the command line, the program's folder, the console and the heap. One file per
// platform implements them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qln::batch {

// The arguments after the program's name, as UTF-8 (Windows: from the wide command
// line, since argv holds them in the ANSI code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The folder of the running executable (models/ lies beside it); the current
// folder when it cannot be found.
std::filesystem::path programFolder();

// Sets up standard output and error for UTF-8 text (a Windows console is written
// in UTF-16); true when standard error is a terminal or console, where the
// progress bar is redrawn in place. Calling it again changes nothing.
bool prepareConsole();

// The machine's physical memory in bytes; 4 GiB when it cannot be told.
uint64_t physicalMemory();

// Whether the system opens a device for a file of this name in any folder (Windows:
// CON, NUL, AUX, COM1 and the like, with any extension); never on Linux.
bool namesADevice(const std::string& fileName);

// Whether c separates folders in a path on this system ('/', and '\\' on Windows).
bool isPathSeparator(char c);

// What returns the terminal's cursor to the start of the line and clears it.
const char* lineClearing();

}  // namespace qln::batch
