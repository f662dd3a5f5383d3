#include "tools/batch/folder_name.h"

#include <algorithm>
#include <cctype>

#include "tools/batch/system.h"

namespace qln::batch {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A colon would make the name a drive (relative to that drive's current
// folder) or a stream on Windows; a separator would make it a path.
bool makesAPath(char c) { return c == ':' || isPathSeparator(c); }

bool isRunFileName(const std::string& name)
{
    const std::string folded = lower(name);
    for (const char* own : {"batch.csv", "review.html", "batch.csv.partial", "review.html.partial"})
        if (folded == own) return true;
    return false;
}

}  // namespace

// Windows takes the part before the first dot, without trailing spaces, for a
// device when it is one of these: "nul.photo" and "con " are devices too.
bool isReservedDeviceName(const std::string& name)
{
    std::string base = lower(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    if (base.size() < 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) return false;
    const std::string digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

std::string safeFolderName(const std::string& stem)
{
    if (stem.empty() || stem == "." || stem == "..") return "photo";
    std::string name = stem;
    for (char& c : name)
        if (makesAPath(c)) c = '_';
    for (size_t end = name.size(); end > 0 && (name[end - 1] == '.' || name[end - 1] == ' '); --end) name[end - 1] = '_';
    if (isReservedDeviceName(name) || isRunFileName(name)) name.insert(0, 1, '_');
    return name;
}

}  // namespace qln::batch
