/*
 * Turns the command line into checked settings, then into the list of photos to process and a
 * distinct output folder name for each. parseOptions keeps the inputs as given; collectPhotos
 * expands them later, and photoFolderNames works on its result, so names and photos match by
 * index. Usage mistakes leave as std::invalid_argument with a text ready to print. A photo that
 * exists but is no readable file is not such a mistake: it stays in the list with its reason.
 */
#include "tools/batch/batch_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <stdexcept>
#include <system_error>

#include "core/error_text.h"
#include "core/path_text.h"
#include "core/regular_file.h"
#include "tools/batch/folder_name.h"
#include "tools/batch/system.h"

namespace qln::batch {
namespace {

// Accepts the text only if from_chars consumes all of it: "12" and "-3" pass, while "12px", "+5",
// " 7" and a number too large for int are refused. The range is left to the caller: --margin and
// --quality go through a clamp, --threads is tested.
int parseInt(const std::string& option, const std::string& value)
{
    int result = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, result);
    if (value.empty() || ec != std::errc() || ptr != end)
        throw std::invalid_argument(option + " needs a whole number, got '" + value + "'");
    return result;
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char may have, as in the bytes of non-ASCII UTF-8 text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isPhotoName(const std::filesystem::path& path)
{
    const std::string extension = lower(path.extension().string());
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

}  // namespace

std::string usage()
{
    return "usage: quillon-batch [options] PHOTO|FOLDER ...\n"
           "  --out DIR                   where the run folder dental-YYYYMMDD-HHMMSS-mmm is made (default .)\n"
           "  --format png|jpeg           picture format (default png)\n"
           "  --background white|black|grey  JPEG background (default white)\n"
           "  --margin N                  margin in percent of the larger box side, 0-50 (default 5)\n"
           "  --quality N                 JPEG quality, 70-100 (default 95)\n"
           "  --boxes FILE                segment the rectangles 'PHOTO x y w h' of FILE instead of\n"
           "                              the automatic proposals\n"
           "  --hard                      hard-tooth policy for the rectangles (more tissue)\n"
           "  --refine                    pass each proposal's box through the rectangle model\n"
           "                              (smooth outlines; needs tooth-roi/ as well)\n"
           "  --coco FILE                 also write the run's COCO instance annotations to FILE\n"
           "                              (a new file)\n"
           "  --review                    also write review.html in the run folder and an\n"
           "                              overview.jpg in every photo folder\n"
           "  --threads N                 photos processed in parallel (default: every core)\n"
           "  --memory SIZE               memory the photos in progress may take at once, in megabytes\n"
           "                              or with M or G (default: three quarters of the machine's);\n"
           "                              a photo waits for room, it never fails for want of it\n"
           "  --models DIR                folder holding tooth-seg/ and tooth-roi/ (default: models/\n"
           "                              beside the program)\n"
           "  --fixed-network             use each folder's fixed network model.bin even where the\n"
           "                              larger network.bin is there (default: network.bin when present)\n"
           "  --quiet                     only errors and the final summary\n"
           "  --help                      this text\n"
           "  --version                   the program's version\n";
}

std::string versionLine()
{
    return std::string("quillon-batch ") + QLN_VERSION + "\n";
}

// Splits the text into leading digits and a suffix, then shifts the number into bytes: 4G gives 4
// << 30 = 4294967296, and 2048 without a suffix gives 2048 << 20 = 2147483648, the same as 2G.
// Signs, spaces, fractions and suffixes such as GB are refused.
uint64_t parseMemory(const std::string& text)
{
    const auto refuse = [&] {
        return std::invalid_argument("--memory must be a size such as 4G, 512M or 2048, not '" + text + "'");
    };
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most nine digits keep std::stoull below from overflowing and the shifted result under
    // 2^60: 999999999 is less than 2^30, and the largest shift is 30.
    if (digits == 0 || digits > 9) throw refuse();
    const std::string suffix = text.substr(digits);
    uint64_t shift = 20;
    if (suffix == "G" || suffix == "g")
        shift = 30;
    else if (!suffix.empty() && suffix != "M" && suffix != "m")
        throw refuse();
    const uint64_t amount = std::stoull(text.substr(0, digits));
    // Zero is refused because Options::memory uses 0 for the default taken from the machine.
    if (amount == 0 || amount > (uint64_t{1} << (60 - shift))) throw refuse();
    return amount << shift;
}

// Walks the arguments once from left to right. A repeated option overwrites its earlier value,
// while inputs add up. Checks that involve several options wait until the loop is over, so their
// order on the command line does not matter. Values are separate arguments: --margin=5 is an
// unknown option.
Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    bool onlyInputs = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as inputs. After "--" so does everything else,
        // which lets a photo named -x.jpg be given.
        if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        // Advances i past the option's value, so the loop does not read it again as an argument.
        // The next argument is taken whatever it looks like: --margin -3 passes -3 on. arg still
        // refers to the option itself, which the messages need.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--out") {
            options.out = pathFromUtf8(value());
        } else if (arg == "--format") {
            const std::string format = lower(value());
            if (format == "png") options.settings.jpeg = false;
            else if (format == "jpeg" || format == "jpg") options.settings.jpeg = true;
            else throw std::invalid_argument("--format must be png or jpeg, got '" + format + "'");
        } else if (arg == "--background") {
            static const std::map<std::string, uint8_t> levels = {
                {"white", 255}, {"black", 0}, {"grey", 128}, {"gray", 128}};
            const std::string name = lower(value());
            const auto found = levels.find(name);
            if (found == levels.end())
                throw std::invalid_argument("--background must be white, black or grey, got '" + name + "'");
            options.settings.background = found->second;
        } else if (arg == "--margin") {
            options.settings.marginPercent = clampMargin(parseInt(arg, value()));
        } else if (arg == "--quality") {
            options.settings.quality = clampQuality(parseInt(arg, value()));
        } else if (arg == "--boxes") {
            options.boxes = pathFromUtf8(value());
        } else if (arg == "--hard") {
            options.hard = true;
        } else if (arg == "--refine") {
            options.refine = true;
        } else if (arg == "--coco") {
            options.coco = pathFromUtf8(value());
            // An empty path means no annotation file in Options, so accepting one would drop the
            // request silently.
            if (options.coco.empty()) throw std::invalid_argument("--coco needs a file name");
        } else if (arg == "--review") {
            options.review = true;
        } else if (arg == "--threads") {
            options.threads = parseInt(arg, value());
            if (options.threads < 1) throw std::invalid_argument("--threads must be at least 1");
        } else if (arg == "--memory") {
            options.memory = parseMemory(value());
        } else if (arg == "--models") {
            options.models = pathFromUtf8(value());
        } else if (arg == "--fixed-network") {
            options.fixedNetwork = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    if (options.refine && !options.boxes.empty())
        throw std::invalid_argument("--refine works on the automatic proposals, not with --boxes");
    // The hard-tooth policy reaches only the rectangle model, which runs for given boxes or for
    // refinement; with plain proposals the option would have no effect.
    if (options.hard && options.boxes.empty() && !options.refine)
        throw std::invalid_argument("--hard needs --boxes or --refine");
    // --help and --version need no input, but the rest of the line is still checked: --help with
    // an unknown option throws.
    if (!options.help && !options.version && options.inputs.empty()) throw std::invalid_argument("no photo or folder given");
    return options;
}

namespace {

// Why path, which exists at least as a link, is no file to read: the system's
// reason ("Too many levels of symbolic links", "No such file or directory" for
// a link leading nowhere) or its kind ("not a regular file (a named pipe)", "a
// folder, not a file", ...). Empty for a regular file.
std::string problemOf(const std::filesystem::path& path)
{
    // Whatever the folder, Windows opens its device for such a name (or reports it missing).
    if (namesADevice(utf8Of(path.filename()))) return "not a regular file (a device)";
    std::string reason;
    return isRegularFile(path, reason) ? std::string() : reason;
}

}  // namespace

std::vector<Photo> collectPhotos(const std::vector<std::string>& inputs)
{
    std::vector<Photo> photos;
    for (const std::string& input : inputs) {
        const std::filesystem::path path = pathFromUtf8(input);
        std::error_code error, linkError;
        const auto status = std::filesystem::status(path, error);
        // status follows links, symlink_status looks at the entry itself. A link leading nowhere
        // is missing to the first and present to the second, which tells it from a mistyped name.
        const auto link = std::filesystem::symlink_status(path, linkError);
        bool entryThere = !linkError && std::filesystem::exists(link);
        entryThere = entryThere || namesADevice(utf8Of(path.filename()));
        if ((error || !std::filesystem::exists(status)) && !entryThere) {
            // The system's reason where there is more to say: a folder on the way that cannot be searched, ...
            if (error && error != std::errc::no_such_file_or_directory)
                throw std::invalid_argument(input + ": " + qln::errorText(error));
            throw std::invalid_argument(input + ": no such file or folder");
        }
        if (!error && std::filesystem::is_directory(status)) {
            struct Entry {
                std::filesystem::path path;
                std::string problem;
            };
            std::vector<Entry> found;
            // If the folder cannot be opened, the iterator starts at its end and the loop body
            // does not run. error is then tested before the empty list, so the user reads the real
            // reason and not that there are no photos.
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (!isPhotoName(entry.path())) continue;
                std::error_code fileError;
                if (entry.is_regular_file(fileError)) found.push_back({entry.path(), {}});
                else found.push_back({entry.path(), problemOf(entry.path())});
            }
            if (error) throw std::invalid_argument(input + ": cannot read the folder (" + qln::errorText(error) + ")");
            if (found.empty()) throw std::invalid_argument(input + ": no .jpg, .jpeg or .png files in the folder");
            // The directory iterator promises no order. Sorting by name gives the same list, and
            // so the same -2, -3 suffixes from photoFolderNames, on each run over an unchanged
            // folder.
            std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
                return utf8Of(a.path.filename()) < utf8Of(b.path.filename());
            });
            for (const Entry& file : found) photos.push_back({utf8Of(path / file.path.filename()), file.path, file.problem});
            continue;
        }
        // A regular file; or a named pipe, a device, a loop of links or a link
        // leading nowhere, which fails as a photo of the run without being opened.
        photos.push_back({input, path, problemOf(path)});
    }
    return photos;
}

// Photos such as a.jpg and a.png share a stem, so repeats get a number. Names are compared in
// lower case, because A and a are one folder on a file system that ignores case.
std::vector<std::string> photoFolderNames(const std::vector<Photo>& photos)
{
    std::vector<std::string> names;
    // uses holds the last number tried for each stem, taken the names handed out. Both are needed:
    // for the stems a, a-2, a the third photo tries a-2, finds it taken and becomes a-3; for a, a,
    // a-2 the third becomes a-2-2.
    std::map<std::string, int> uses;
    std::map<std::string, bool> taken;
    for (const Photo& photo : photos) {
        const std::string stem = safeFolderName(utf8Of(photo.path.stem()));
        std::string name = stem;
        int& count = uses[lower(stem)];
        // Suffixes continue past any name already handed out, so "a", "a", "a-2" stay distinct.
        while (true) {
            ++count;
            name = count == 1 ? stem : stem + "-" + std::to_string(count);
            if (!taken[lower(name)]) break;
        }
        taken[lower(name)] = true;
        names.push_back(name);
    }
    return names;
}

}  // namespace qln::batch
