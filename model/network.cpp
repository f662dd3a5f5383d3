/*
 * Picks the network file of a folder, checks its bytes, recognises the format and wraps the result
 * in one Network. loadNetwork chooses a path and loadNetworkFile does the rest, ending in one of
 * the two constructors. Each constructor fills one of graph_ and model_, and the methods test
 * graph_ to decide where a call goes.
 */
#include "model/network.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/regular_file.h"
#include "model/conv_engine.h"
#include "model/model_file.h"
#include "model/model_hash.h"

namespace qln {

Network::Network(Model model, std::filesystem::path file, std::string digest)
    : model_(std::make_unique<Model>(std::move(model))), file_(std::move(file)), digest_(std::move(digest))
{
}

Network::Network(Graph graph, std::filesystem::path file, std::string digest)
    : graph_(std::make_unique<Graph>(std::move(graph))), file_(std::move(file)), digest_(std::move(digest))
{
}

Network::Network(Network&&) noexcept = default;
Network& Network::operator=(Network&&) noexcept = default;
Network::~Network() = default;

Tensor Network::predictRGB(std::vector<float> input) const
{
    return graph_ ? graph_->predictRGB(std::move(input)) : model_->predictRGB(std::move(input));
}

Tensor Network::predictWith(detail::ConvPath path, std::vector<float> input) const
{
    return graph_ ? detail::graphPredictWith(path, *graph_, std::move(input))
                  : detail::predictWith(path, *model_, std::move(input));
}

bool Network::roi() const { return graph_ ? graph_->roi : model_->roi; }

bool Network::larger() const { return graph_ != nullptr; }

int64_t Network::weightCount() const
{
    // The fixed network has no count of its own, so it is summed over its layers, biases included.
    if (graph_) return graph_->weightCount();
    int64_t weights = 0;
    for (const Layer& layer : model_->layers) weights += static_cast<int64_t>(layer.weights.size() + layer.bias.size());
    return weights;
}

std::string Network::description() const
{
    const int64_t weights = weightCount();
    char count[32];
    // Below a million the count is rounded to the nearest thousand by adding 500 before the
    // integer division: 51400 gives 51 k and 51500 gives 52 k. From a million on, one decimal is
    // shown, so 8600000 gives 8.6 M.
    if (weights >= 1000000)
        std::snprintf(count, sizeof count, "%.1f M", static_cast<double>(weights) / 1e6);
    else
        std::snprintf(count, sizeof count, "%lld k", static_cast<long long>((weights + 500) / 1000));
    const std::string name = file_.empty() ? std::string(graph_ ? largerNetworkFileName : fixedNetworkFileName)
                                           : file_.filename().string();
    return name + ", " + count + " weights";
}

std::filesystem::path networkFileIn(const std::filesystem::path& folder, NetworkChoice choice)
{
    const std::filesystem::path larger = folder / largerNetworkFileName;
    std::error_code error;
    // symlink_status: a dangling link or an unreadable entry still names the larger file,
    // which is then reported as damaged instead of being passed over.
    if (choice == NetworkChoice::preferLarger && std::filesystem::symlink_status(larger, error).type() !=
                                                     std::filesystem::file_type::not_found &&
        !error)
        return larger;
    return folder / fixedNetworkFileName;
}

Network loadNetworkFile(const std::filesystem::path& file)
{
    std::string digest;
    std::string bytes = readCheckedModelBytes(file, graphMaxFileBytes, digest);
    // The first eight bytes decide the format. Shorter content compares unequal and goes to the
    // fixed-format loader.
    const bool described = bytes.compare(0, 8, graphMagic, 8) == 0;
    // The read above allowed the larger format's limit, so the fixed format's smaller limit is
    // applied here, once the format is known.
    if (!described && bytes.size() > maxModelFileBytes)
        throw std::runtime_error(file.string() + ": cannot load the model (bad model header)");
    // The bytes are moved into the stream, so the checks on them have to come before this line.
    std::istringstream in(std::move(bytes), std::ios::binary);
    try {
        if (described) return Network(Graph(in), file, digest);
        return Network(Model(in), file, digest);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(file.string() + ": cannot load the model (" + error.what() + ")");
    }
}

Network loadNetwork(const std::filesystem::path& folder, NetworkChoice choice)
{
    return loadNetworkFile(networkFileIn(folder, choice));
}

}  // namespace qln
