/*
 * Claims a run's folder by letting create_directory itself decide whether a name is free, so no
 * gap lies between checking a name and taking it.
 */
#include "tools/batch/run_folder.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace qln::batch {

std::filesystem::path createRunFolder(const std::filesystem::path& parent, const LocalTime& time)
{
    const std::string name = exportFolderName(time);
    for (int count = 1; count <= 1000; ++count) {
        const std::filesystem::path folder = parent / (count == 1 ? name : name + "-" + std::to_string(count));
        std::error_code error;
        // False without an error means a directory of that name was already there, so only true
        // makes the folder this run's own.
        if (std::filesystem::create_directory(folder, error)) return folder;
        // Taken: by a folder or by any other entry, which create_directory leaves alone.
        if (!error || error == std::errc::file_exists) continue;
        throw std::runtime_error("cannot create export folder (" + error.message() + ")");
    }
    throw std::runtime_error("Output already exists");
}

}  // namespace qln::batch
