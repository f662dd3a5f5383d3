#include "core/commit_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace qln {

bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    return commitByLink(from, to);
}

bool removeName(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool commitByLink(const std::filesystem::path& from, const std::filesystem::path& to, RemoveName remove)
{
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (remove(from)) return true;
    // The partial name stays: the commit is taken back, so that the caller's
    // cleanup of a failed write removes the partial file and the outcome is
    // reported as the failure it is.
    ::unlink(to.c_str());
    return false;
}

}  // namespace qln
