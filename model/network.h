// The network of a model folder, whichever file it holds: the larger network described by
// its own file (network.bin, see graph.h) when it is there, the fixed eight-layer network
// (model.bin) otherwise. Callers load a folder and predict; they never branch on the kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/graph.h"
#include "model/model.h"

namespace qln {

namespace detail {
enum class ConvPath;
}

// Which file of a folder is used: the larger network when its file exists (a damaged one
// is reported, never replaced by the smaller network), or the fixed network only.
enum class NetworkChoice { preferLarger, fixedOnly };

inline constexpr char fixedNetworkFileName[] = "model.bin";
inline constexpr char largerNetworkFileName[] = "network.bin";

class Network {
public:
    explicit Network(Model model, std::filesystem::path file = {}, std::string digest = {});
    explicit Network(Graph graph, std::filesystem::path file = {}, std::string digest = {});
    Network(Network&&) noexcept;
    Network& operator=(Network&&) noexcept;
    ~Network();

    // 3 x 192 x 192 input planes (R, G, B) -> 5 x 96 x 96 raw outputs.
    Tensor predictRGB(std::vector<float> input) const;
    // The same by one vector path (tools and benchmarks comparing the paths); every path
    // gives the same bits. Throws "unsupported convolution path" when the processor lacks it.
    Tensor predictWith(detail::ConvPath path, std::vector<float> input) const;

    // True for a rectangle model (its input gets the coordinate planes).
    bool roi() const;
    // True for the larger, described network.
    bool larger() const;
    // The file it was loaded from and the lower-case SHA-256 of the loaded bytes (empty
    // for a network built in memory).
    const std::filesystem::path& file() const { return file_; }
    const std::string& digest() const { return digest_; }
    // Weights and biases in all.
    int64_t weightCount() const;
    // A short description for people: "network.bin, 8.6 M weights" or "model.bin, 51 k weights".
    std::string description() const;

private:
    std::unique_ptr<Model> model_;
    std::unique_ptr<Graph> graph_;
    std::filesystem::path file_;
    std::string digest_;
};

// The file loadNetwork would read in folder: folder/network.bin when that name exists (as
// anything: a damaged or unreadable entry still counts) and the choice allows it,
// folder/model.bin otherwise.
std::filesystem::path networkFileIn(const std::filesystem::path& folder, NetworkChoice choice = NetworkChoice::preferLarger);

// Reads the chosen file of folder once, checks those bytes against the digest file beside
// it (network.sha256 or model.sha256) and loads the network from them. Throws
// std::runtime_error with the texts of loadCheckedModel: "<digest path>: cannot read the
// digest file (<reason>)", "<path>: cannot read the model file (<reason>)", "<path>: not
// matching its digest in <digest path>", "<path>: cannot load the model (<loader text>)".
Network loadNetwork(const std::filesystem::path& folder, NetworkChoice choice = NetworkChoice::preferLarger);

// The same for one given file of either format (the format is told by its magic).
Network loadNetworkFile(const std::filesystem::path& file);

}  // namespace qln
