// A scratch file per fuzzing process for the readers that take a path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

inline std::filesystem::path makeFuzzFolder(const std::string& name)
{
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = base / ("quillon-fuzz-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

struct FuzzFile {
    std::filesystem::path path;
    FuzzFile(const std::string& name, const uint8_t* data, size_t size)
    {
        static const std::filesystem::path folder = makeFuzzFolder(name);
        path = folder / "input";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
};
