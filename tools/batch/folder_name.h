// The name of a photo's folder inside the run folder, made from the photo's
// file name so that it stays a plain entry of the run folder on both systems.
#pragma once

#include <string>

namespace qln::batch {

// stem (UTF-8) as a folder name that can only ever name an entry directly
// inside the run folder, the same on both systems for the names a file can
// have on both: a colon (a drive or a stream on Windows) and a separator of
// the system become "_", as does each dot or space at the end (Windows drops
// them, so that "a." would be the folder of "a"); a reserved
// device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension or
// with superscript digits) and a name of the run's own files (batch.csv,
// review.html and their partial files) get a leading "_"; an empty stem, "."
// and ".." become "photo". Everything else is kept as it is.
std::string safeFolderName(const std::string& stem);

// Whether Windows takes a file of this name (UTF-8) in any folder for one of its
// devices: the part before the first dot, without trailing spaces, is CON,
// PRN, AUX, NUL, COM0-9 or LPT0-9 (also with superscript digits), in any case.
bool isReservedDeviceName(const std::string& name);

}  // namespace qln::batch
