/*
 * Turns the model's grid of foreground, body, centre and offset channels into separate objects at
 * photo resolution. Confident foreground is split into connected components, each component gets
 * one or more seeds, and its cells are shared out among those seeds by position and predicted
 * offset. instanceOf and infos carry the result: an instance's number is its index in infos, and
 * drawInstance uses both to paint it. Cells are numbered row by row as y * s + x in each of the
 * working arrays. Components and instances with too few cells are dropped.
 */
#include "segment/proposals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace qln {
namespace {

// Thresholds apply to probabilities, after the sigmoid, and a cell must lie strictly above them.
constexpr float foregroundThreshold = 0.65f;
constexpr float bodyThreshold = 0.55f;
constexpr float peakThreshold = 0.5f;
// Applied twice: to whole components before seeding, and to single instances after a component has
// been divided.
constexpr int minimumCells = 16;
constexpr int minimumCoreCells = 12;
constexpr int maxSeedsPerComponent = 96;
// The square of 6 cells. It spaces out seeds taken from centre peaks; seeds from body cores are
// added without this test.
constexpr int minimumSeedDistanceSquared = 36;

// Statistics of one instance's grid cells.
struct Info {
    // Starting values that the first cell replaces on both sides; an instance that wins no cell
    // keeps count 0 and is not drawn.
    int32_t minX = 1000000;
    int32_t maxX = -1;
    int32_t minY = 1000000;
    int32_t maxY = -1;
    int32_t count = 0;
    float sum = 0.0f;
};

// Logistic function with the exponential taken in double precision; the clamp keeps
// it away from overflow.
inline float sigmoid(float value)
{
    const float c = std::clamp(value, -30.0f, 30.0f);
    const float e = static_cast<float>(std::exp(-static_cast<double>(c)));
    return 1.0f / (1.0f + e);
}

// A sort key that places NaN below every number, so that sorting stays well defined.
inline float orderKey(float score) { return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score; }

// Grows a breadth-first 4-connected region from start (already accepted) into cells
// that accept() approves, appending to region in growth order (left, right, above, below).
template <class Accept, class Mark>
void growRegion(int start, int s, std::vector<int>& region, Accept accept, Mark mark)
{
    // region is both queue and result. The caller marks start itself, and accept must refuse
    // marked cells, or the growth would not end.
    region.clear();
    region.push_back(start);
    for (size_t k = 0; k < region.size(); ++k) {
        const int cell = region[k];
        const int x = cell % s;
        const int y = cell / s;
        // -1 stands for a neighbour beyond the grid edge, which also keeps a step left or right
        // from wrapping into another row.
        const int neighbours[4] = {x > 0 ? cell - 1 : -1, x + 1 < s ? cell + 1 : -1, y > 0 ? cell - s : -1,
                                   y + 1 < s ? cell + s : -1};
        for (const int n : neighbours) {
            if (n < 0 || !accept(n)) continue;
            mark(n);
            region.push_back(n);
        }
    }
}

// The object of one instance at photo resolution, or an empty Tooth when no pixel of its
// box maps to one of its cells.
Tooth drawInstance(const Info& info, int instance, const std::vector<int>& instanceOf, int s, int64_t W, int64_t H)
{
    // Cell edges are scaled with whole-number division: with W = 100, s = 8 and cells 2 to 3, left
    // is 25 and width is 4 * 100 / 8 - 25 = 25. The minimum of 1 matters when the photo is smaller
    // than the grid.
    const int64_t left = info.minX * W / s;
    const int64_t top = info.minY * H / s;
    const int64_t width = std::max<int64_t>((info.maxX + 1) * W / s - left, 1);
    const int64_t height = std::max<int64_t>((info.maxY + 1) * H / s - top, 1);

    std::vector<int> columnCell(static_cast<size_t>(width));
    // The reverse mapping: with W = 100 and s = 8, column 25 falls in cell 2 and column 49 in cell
    // 3. It need not return to the same cell: with W = 4 and s = 8, cell 1 gives column 0, which
    // maps to cell 0, so an instance may draw nothing.
    for (int64_t c = 0; c < width; ++c)
        columnCell[static_cast<size_t>(c)] = static_cast<int>(std::min<int64_t>((left + c) * s / W, s - 1));

    // Rows that map to the same grid row are identical, so each grid row's pattern is
    // built once; rows map to grid rows in ascending order.
    std::vector<std::vector<uint8_t>> patterns;
    std::vector<int> patternOfRow(static_cast<size_t>(height));
    std::vector<int64_t> patternFirst, patternLast;
    int lastCell = -1;
    for (int64_t r = 0; r < height; ++r) {
        const int cellRow = static_cast<int>(std::min<int64_t>((top + r) * s / H, s - 1));
        if (cellRow != lastCell) {
            lastCell = cellRow;
            std::vector<uint8_t> pattern(static_cast<size_t>(width));
            const int* labels = instanceOf.data() + static_cast<size_t>(cellRow) * s;
            // A row without a pixel of the instance keeps last = -1, the mark by which the bounds
            // loop below skips it.
            int64_t first = width, last = -1;
            for (int64_t c = 0; c < width; ++c) {
                const bool inside = labels[columnCell[static_cast<size_t>(c)]] == instance;
                pattern[static_cast<size_t>(c)] = inside ? 255 : 0;
                if (inside) {
                    first = std::min(first, c);
                    last = c;
                }
            }
            patterns.push_back(std::move(pattern));
            patternFirst.push_back(first);
            patternLast.push_back(last);
        }
        patternOfRow[static_cast<size_t>(r)] = static_cast<int>(patterns.size()) - 1;
    }

    // These bounds come from pixels that are set, so the finished box is tight on its four sides
    // and needs no trim.
    int64_t minCol = width, maxCol = -1, minRow = height, maxRow = -1;
    for (int64_t r = 0; r < height; ++r) {
        const size_t p = static_cast<size_t>(patternOfRow[static_cast<size_t>(r)]);
        if (patternLast[p] < 0) continue;
        minRow = std::min(minRow, r);
        maxRow = r;
        minCol = std::min(minCol, patternFirst[p]);
        maxCol = std::max(maxCol, patternLast[p]);
    }
    Tooth tooth;
    if (maxRow < 0) return tooth;

    tooth.box = Rect{static_cast<int32_t>(left + minCol), static_cast<int32_t>(top + minRow),
                     static_cast<int32_t>(maxCol - minCol + 1), static_cast<int32_t>(maxRow - minRow + 1)};
    const size_t boxWidth = static_cast<size_t>(tooth.box.width);
    tooth.mask.resize(boxWidth * static_cast<size_t>(tooth.box.height));
    for (int64_t r = minRow; r <= maxRow; ++r) {
        const std::vector<uint8_t>& pattern = patterns[static_cast<size_t>(patternOfRow[static_cast<size_t>(r)])];
        // Patterns span the untrimmed width, so the copy starts at minCol.
        std::copy_n(pattern.data() + minCol, boxWidth, tooth.mask.data() + static_cast<size_t>(r - minRow) * boxWidth);
    }
    tooth.automatic = true;
    // The mean foreground probability of the instance's cells. proposals calls this with at least
    // minimumCells of them, so count is not zero.
    tooth.confidence = info.sum / static_cast<float>(info.count);
    return tooth;
}

}  // namespace

std::vector<Tooth> proposals(const Image& image, const Tensor& output)
{
    const int s = output.size;
    // The layout is checked before the photo, so a malformed tensor throws even for an empty
    // image. Channels after the fifth are ignored.
    if (output.channels < 5 || s < 1 ||
        output.data.size() != static_cast<size_t>(output.channels) * static_cast<size_t>(s) * static_cast<size_t>(s))
        throw std::runtime_error("invalid model output");
    if (image.width <= 0 || image.height <= 0) return {};

    const size_t cells = static_cast<size_t>(s) * static_cast<size_t>(s);
    // Each channel is a block of s * s values, and the blocks follow one another in this order.
    const float* foregroundLogit = output.data.data();
    const float* bodyLogit = foregroundLogit + cells;
    const float* centreLogit = bodyLogit + cells;
    const float* offsetX = centreLogit + cells;
    const float* offsetY = offsetX + cells;
    const float gridSize = static_cast<float>(s);

    // 1. Probability maps, and offset votes of the confident foreground.
    std::vector<float> foreground(cells), body(cells), centre(cells), votes(cells, 0.0f);
    for (size_t i = 0; i < cells; ++i) {
        foreground[i] = sigmoid(foregroundLogit[i]);
        body[i] = sigmoid(bodyLogit[i]);
        centre[i] = sigmoid(centreLogit[i]);
    }
    for (size_t i = 0; i < cells; ++i) {
        // The negated comparison also leaves out a cell whose probability is NaN.
        if (!(foreground[i] > foregroundThreshold)) continue;
        const int x = static_cast<int>(i % static_cast<size_t>(s));
        const int y = static_cast<int>(i / static_cast<size_t>(s));
        // Offsets are fractions of the grid: with s = 64, x = 10 and an offset of 0.0625 the vote
        // goes to column 10 + 4 = 14.
        const float tx = std::round(offsetX[i] * gridSize + static_cast<float>(x));
        const float ty = std::round(offsetY[i] * gridSize + static_cast<float>(y));
        // A vote without a place (a NaN offset) is not cast.
        if (std::isnan(tx) || std::isnan(ty)) continue;
        // Clamped while still float, since converting an out-of-range or infinite value to int is
        // undefined. Votes pointing outside therefore land on the edge cells.
        const int vx = static_cast<int>(std::clamp(tx, 0.0f, gridSize - 1.0f));
        const int vy = static_cast<int>(std::clamp(ty, 0.0f, gridSize - 1.0f));
        votes[static_cast<size_t>(vy) * s + vx] += foreground[i];
    }

    // 2. 4-connected components of the confident foreground, members in breadth-first order.
    std::vector<int> component(cells, -1);
    std::vector<std::vector<int>> members;
    for (size_t i = 0; i < cells; ++i) {
        if (!(foreground[i] > foregroundThreshold) || component[i] != -1) continue;
        const int k = static_cast<int>(members.size());
        // The start cell must carry its label before growRegion runs, or a neighbour would add it
        // a second time.
        component[i] = k;
        members.emplace_back();
        growRegion(
            static_cast<int>(i), s, members.back(),
            [&](int n) { return component[n] == -1 && foreground[n] > foregroundThreshold; },
            [&](int n) { component[n] = k; });
    }

    // 3. Score: centre probability reinforced by the votes around the cell.
    std::vector<float> score(cells);
    for (int y = 0; y < s; ++y) {
        for (int x = 0; x < s; ++x) {
            float sum = 0.0f;
            for (int wy = std::max(y - 2, 0); wy <= std::min(y + 2, s - 1); ++wy)
                for (int wx = std::max(x - 2, 0); wx <= std::min(x + 2, s - 1); ++wx)
                    sum += votes[static_cast<size_t>(wy) * s + wx];
            const size_t i = static_cast<size_t>(y) * s + x;
            // The sum covers up to 5 by 5 cells, cut at the grid edges. Its cap limits the bonus
            // to 60 * 0.012 = 0.72; a sum of 25 adds 0.3 to the centre probability.
            score[i] = std::min(sum, 60.0f) * 0.012f + centre[i];
        }
    }

    // 4. Seeds per component, and every member given to the seed it points to.
    std::vector<int> instanceOf(cells, -1);
    std::vector<Info> infos;
    std::vector<uint8_t> visited(cells, 0);
    std::vector<int> seeds, core, sorted;
    for (const std::vector<int>& list : members) {
        // Cells of a dropped component keep instanceOf at -1, which matches no instance.
        if (static_cast<int>(list.size()) < minimumCells) continue;
        for (const int p : list) visited[static_cast<size_t>(p)] = 0;
        seeds.clear();

        for (const int p : list) {
            // First source of seeds: each connected core of high body probability inside the
            // component gives one, so objects that touch only through weak body cells are
            // separated.
            if (!(body[static_cast<size_t>(p)] > bodyThreshold) || visited[static_cast<size_t>(p)]) continue;
            visited[static_cast<size_t>(p)] = 1;
            const int label = component[static_cast<size_t>(p)];
            growRegion(
                p, s, core,
                [&](int n) {
                    // The label test keeps the core inside this component, since body can be high
                    // where foreground is not.
                    return !visited[static_cast<size_t>(n)] && component[static_cast<size_t>(n)] == label &&
                           body[static_cast<size_t>(n)] > bodyThreshold;
                },
                [&](int n) { visited[static_cast<size_t>(n)] = 1; });
            if (static_cast<int>(core.size()) < minimumCoreCells) continue;
            int best = core[0];
            // Strictly greater, so the first of equal scores in growth order wins.
            for (const int c : core)
                if (score[static_cast<size_t>(c)] > score[static_cast<size_t>(best)]) best = c;
            seeds.push_back(best);
        }

        // A copy, because the assignment loop below still walks list in its own order.
        sorted = list;
        std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
            return orderKey(score[static_cast<size_t>(a)]) > orderKey(score[static_cast<size_t>(b)]);
        });
        // Second source of seeds: centre peaks, tried from the best score down so that a stronger
        // peak claims its surroundings first. The order uses score, while the peak test uses the
        // bare centre probability.
        for (const int c : sorted) {
            const float here = centre[static_cast<size_t>(c)];
            if (!(here > peakThreshold)) continue;
            if (static_cast<int>(seeds.size()) >= maxSeedsPerComponent) continue;
            const int x = c % s, y = c / s;
            bool peak = true;
            for (int wy = std::max(y - 2, 0); peak && wy <= std::min(y + 2, s - 1); ++wy)
                for (int wx = std::max(x - 2, 0); wx <= std::min(x + 2, s - 1); ++wx)
                    if (centre[static_cast<size_t>(wy) * s + wx] > here + 0.00001f) {
                        peak = false;
                        break;
                    }
            if (!peak) continue;
            bool apart = true;
            for (const int q : seeds) {
                const int dx = x - q % s, dy = y - q / s;
                // An offset of (4, 4) gives 32 and is too close; (6, 0) gives 36 and is accepted.
                if (dx * dx + dy * dy < minimumSeedDistanceSquared) {
                    apart = false;
                    break;
                }
            }
            if (apart) seeds.push_back(c);
        }
        // The best-scored member stands in, so each component that reaches this point has at least
        // one seed.
        if (seeds.empty()) seeds.push_back(sorted.front());

        // Seed j of this component becomes instance first + j, which keeps numbers unique across
        // components.
        const int first = static_cast<int>(infos.size());
        infos.resize(infos.size() + seeds.size());
        for (const int p : list) {
            const int x = p % s, y = p / s;
            const float vx = static_cast<float>(x) + gridSize * offsetX[static_cast<size_t>(p)];
            const float vy = static_cast<float>(y) + gridSize * offsetY[static_cast<size_t>(p)];
            // If a NaN offset makes the costs NaN, no comparison succeeds and the cell goes to the
            // component's first seed.
            float bestCost = 1e15f;
            size_t winner = 0;
            for (size_t j = 0; j < seeds.size(); ++j) {
                const int qx = seeds[j] % s, qy = seeds[j] / s;
                const float dx = static_cast<float>(x - qx), dy = static_cast<float>(y - qy);
                const float ex = vx - static_cast<float>(qx), ey = vy - static_cast<float>(qy);
                // The pointed-to place weighs more than the cell's own. A seed 10 cells away that
                // is hit exactly costs 0.35 * 100 = 35, while one 2 cells away but 8 from the vote
                // costs 1.4 + 64 = 65.4, so the far one wins.
                const float cost = (dx * dx + dy * dy) * 0.35f + (ex * ex + ey * ey);
                if (cost < bestCost) {
                    bestCost = cost;
                    winner = j;
                }
            }
            instanceOf[static_cast<size_t>(p)] = first + static_cast<int>(winner);
            Info& info = infos[static_cast<size_t>(first) + winner];
            info.minX = std::min(info.minX, x);
            info.maxX = std::max(info.maxX, x);
            info.minY = std::min(info.minY, y);
            info.maxY = std::max(info.maxY, y);
            info.count += 1;
            info.sum += foreground[static_cast<size_t>(p)];
        }
    }

    // 5. Objects drawn back at photo resolution, in instance order.
    std::vector<Tooth> objects;
    // The limit counts finished objects, so instances that are skipped or draw nothing do not use
    // it up.
    for (size_t k = 0; k < infos.size() && static_cast<int>(objects.size()) < maxProposals; ++k) {
        if (infos[k].count < minimumCells) continue;
        Tooth tooth = drawInstance(infos[k], static_cast<int>(k), instanceOf, s, image.width, image.height);
        if (!isEmpty(tooth)) objects.push_back(std::move(tooth));
    }
    return objects;
}

}  // namespace qln
