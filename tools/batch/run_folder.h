// The folder of one quillon-batch run inside --out.
#pragma once

#include <filesystem>

#include "app/export_files.h"

namespace qln::batch {

// Creates parent / exportFolderName(time), the name the desktop export gives
// its folders; when that name is taken (another run started in the same
// millisecond) the first free of that name with -2, -3 ... appended, each
// claimed by creating it, so that two runs never share a folder. Throws
// std::runtime_error "cannot create export folder (<the system's reason>)"
// when creation fails otherwise, and "Output already exists" when 1,000 names
// in a row are taken.
std::filesystem::path createRunFolder(const std::filesystem::path& parent, const LocalTime& time);

}  // namespace qln::batch
