// The help box's line naming the networks in use: the file each tool's network
// comes from and its size in weights, so that the user can tell the larger
// networks from the fixed ones.
#include <exception>
#include <optional>
#include <string>

#include "app/app.h"
#include "model/network.h"

namespace {

// "8.6 M weights" -> "8,6 млн весов", "51 k weights" -> "51 тыс. весов".
std::string russianWeights(const std::string& count)
{
    const auto replaced = [&](const std::string& ending, const std::string& russian) -> std::optional<std::string> {
        if (count.size() < ending.size() || count.compare(count.size() - ending.size(), ending.size(), ending) != 0)
            return std::nullopt;
        std::string number = count.substr(0, count.size() - ending.size());
        for (char& c : number)
            if (c == '.') c = ',';
        return number + russian;
    };
    if (const auto m = replaced(" M weights", " млн весов")) return *m;
    if (const auto k = replaced(" k weights", " тыс. весов")) return *k;
    return count;
}

// "models/<folder>/<file>, <weights>" for a loaded network.
std::string described(const std::string& folder, const qln::Network& network)
{
    const std::string description = network.description();
    const size_t comma = description.find(", ");
    const std::string weights = comma == std::string::npos ? description : description.substr(comma + 2);
    return "models/" + folder + "/" + network.file().filename().string() + ", " + russianWeights(weights);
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
