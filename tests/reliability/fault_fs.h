// File systems that fail on purpose, for the tests of what a write leaves
// behind: a small tmpfs (full disk, no inodes left, read-only), and an open
// interceptor that runs a callback while a file's open is held (a name taken
// or an open refused at exactly that moment). Both need the privileges of
// root; a test that cannot have them skips.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

// In a test: skip it when the tmpfs could not be mounted or the interceptor
// could not be set up (both need root).
#define REQUIRE_MOUNT(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << (disk).why()
#define REQUIRE_INTERCEPTOR(interceptor) \
    if (!(interceptor).active()) GTEST_SKIP() << (interceptor).why()

namespace faultfs {

namespace fs = std::filesystem;

// A tmpfs mounted on a new folder for the life of this object; unmounted and
// removed on every path, a failed test included.
class Tmpfs {
public:
    // options: the mount data, e.g. "size=64k" or "nr_inodes=2".
    explicit Tmpfs(const std::string& options)
    {
        std::string pattern = (fs::temp_directory_path() / "qln-tmpfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        path_ = pattern;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("mounting a tmpfs is not permitted here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~Tmpfs()
    {
        if (mounted_ && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

    // Makes the whole file system read-only from now on.
    bool remountReadOnly() const
    {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    // Free blocks of the file system (bytes), to see that nothing was left taking space.
    unsigned long long freeBytes() const
    {
        struct statvfs info {};
        if (::statvfs(path_.c_str(), &info) != 0) return 0;
        return static_cast<unsigned long long>(info.f_bfree) * info.f_frsize;
    }

private:
    fs::path path_;
    std::string why_;
    bool mounted_ = false;
};

// Every entry below folder (recursively), as paths relative to it.
inline std::set<std::string> entriesBelow(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// Holds every open of a file on one mounted file system until onOpen(path)
// has run; onOpen answers whether the open may go on (false: it fails with
// EPERM). The callback runs on the interceptor's own thread while the opening
// thread waits, so whatever it does happens between the file's creation and
// the first byte written to it. The callback must not open files on the same
// file system itself (it would wait for itself): it can link, rename, mkdir.
// With directories, the opens of folders are held as well (a folder opened to
// sync its entries).
class OpenInterceptor {
public:
    OpenInterceptor(const fs::path& mountPoint, std::function<bool(const fs::path&)> onOpen, bool directories = false)
        : onOpen_(std::move(onOpen))
    {
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fan_ < 0) {
            why_ = std::string("fanotify is not permitted here: ") + std::strerror(errno);
            return;
        }
        if (::fanotify_mark(fan_, FAN_MARK_ADD | FAN_MARK_MOUNT,
                            FAN_OPEN_PERM | (directories ? FAN_ONDIR : 0u), AT_FDCWD, mountPoint.c_str()) != 0) {
            why_ = std::string("fanotify_mark: ") + std::strerror(errno);
            ::close(fan_);
            fan_ = -1;
            return;
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~OpenInterceptor()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0) ::close(stop_);
        if (fan_ >= 0) ::close(fan_);  // any open still held is allowed by the kernel
    }
    OpenInterceptor(const OpenInterceptor&) = delete;
    OpenInterceptor& operator=(const OpenInterceptor&) = delete;

    bool active() const { return fan_ >= 0; }
    const std::string& why() const { return why_; }

private:
    void serve()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd waits[2] = {{fan_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;
            const ssize_t length = ::read(fan_, buffer, sizeof buffer);
            if (length <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0) continue;
                char link[64];
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
                std::error_code error;
                const fs::path opened = fs::read_symlink(link, error);
                bool allow = true;
                if ((event->mask & FAN_OPEN_PERM) != 0 && !error) allow = onOpen_(opened);
                fanotify_response response{};
                response.fd = event->fd;
                response.response = allow ? FAN_ALLOW : FAN_DENY;
                (void)!::write(fan_, &response, sizeof response);
                ::close(event->fd);
            }
        }
    }

    std::function<bool(const fs::path&)> onOpen_;
    std::string why_;
    int fan_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

// How the system names a file without a name when its descriptor is read back:
// "#12345 (deleted)" (an O_TMPFILE file, as the picture writer makes them).
inline bool isUnnamedFile(const fs::path& file)
{
    const std::string name = file.filename().string();
    const std::string deleted = " (deleted)";
    return name.starts_with("#") && name.size() > deleted.size() && name.ends_with(deleted);
}

// A new picture file as the writer opens it: a file without a name, or a partial
// file where the file system has none.
inline bool isNewPictureFile(const fs::path& file)
{
    return isUnnamedFile(file) || file.filename().string().ends_with(".partial");
}

// An interceptor's decision where the disk offers files without a name or, with
// offered false, acts as a file system that has none: every open of one is refused
// (the writer then takes a partial file); decide rules on every other open.
inline std::function<bool(const fs::path&)> unnamedFiles(bool offered, std::function<bool(const fs::path&)> decide)
{
    return [offered, decide = std::move(decide)](const fs::path& opened) {
        if (!offered && isUnnamedFile(opened)) return false;
        return decide(opened);
    };
}

}  // namespace faultfs
