// The few calls of the batch tool whose form differs between Linux and Windows:
// the command line, the program's folder, the console, the heap and durable new
// files. One file per platform implements them.
#pragma once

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

// Sets up standard output and error for UTF-8 text; true when standard error is a
// terminal or console, where the progress bar is redrawn in place.
bool prepareConsole();

// What returns the terminal's cursor to the start of the line and clears it.
const char* lineClearing();

// Creates path (never opening an existing entry), writes bytes, and flushes them to
// disk. false with the reason when any step fails; a file this call created is then
// removed again.
bool writeNewFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& reason);

// Whether the folder takes a new file at path: tried by creating and removing it.
bool canCreateFile(const std::filesystem::path& path, std::string& reason);

}  // namespace qln::batch
