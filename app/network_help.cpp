// The help box's line naming the networks in use: the file each tool's network
// comes from and its size in weights, so that the user can tell the larger
// networks from the fixed ones.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "app/app.h"
#include "model/network.h"

namespace {

// "8,6 млн весов" or "51 тыс. весов", rounded as the network's own description rounds.
std::string russianWeights(int64_t weights)
{
    char count[32];
    if (weights >= 1000000) {
        std::snprintf(count, sizeof count, "%.1f", static_cast<double>(weights) / 1e6);
        for (char* c = count; *c != '\0'; ++c)
            if (*c == '.') *c = ',';
        return std::string(count) + " млн весов";
    }
    std::snprintf(count, sizeof count, "%lld", static_cast<long long>((weights + 500) / 1000));
    return std::string(count) + " тыс. весов";
}

// "models/<folder>/<file>, <weights>" for a loaded network.
std::string described(const std::string& folder, const qln::Network& network)
{
    return "models/" + folder + "/" + network.file().filename().string() + ", " + russianWeights(network.weightCount());
}

std::string unavailable(const std::filesystem::path& baseDir, const std::string& folder)
{
    const std::filesystem::path file = qln::networkFileIn(baseDir / "models" / folder);
    return "файл models/" + folder + "/" + file.filename().string() + " отсутствует или поврежден";
}

// The network a tool would use, loaded as the tool loads it.
std::string loadedOrUnavailable(const std::filesystem::path& baseDir, const std::string& folder)
{
    try {
        return described(folder, qln::loadNetwork(baseDir / "models" / folder));
    } catch (const std::exception&) {
        return unavailable(baseDir, folder);
    }
}

}  // namespace

std::string networksHelpLine(const std::filesystem::path& baseDir, const qln::Network* rectangle, bool rectangleFailed)
{
    const std::string seg = loadedOrUnavailable(baseDir, "tooth-seg");
    // The rectangle tool keeps the network it loaded, and a failed load is not
    // retried: the line says what the tool holds.
    const std::string roi = rectangle != nullptr ? described("tooth-roi", *rectangle)
                            : rectangleFailed    ? unavailable(baseDir, "tooth-roi")
                                                 : loadedOrUnavailable(baseDir, "tooth-roi");
    return "Сети: «Найти зубы» — " + seg + "; «Рамка» — " + roi + ".";
}
