#include "core/file_system.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace qln {

// The C runtime's fopen takes narrow names in the ANSI code page and has no "x"
// mode: the file is created exclusively by its wide name and then wrapped.
std::FILE* createNewFile(const std::filesystem::path& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

std::tm localCalendarTime(std::time_t moment)
{
    std::tm parts{};
    localtime_s(&parts, &moment);
    return parts;
}

}  // namespace qln
