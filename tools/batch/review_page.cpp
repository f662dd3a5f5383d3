/*
 * Builds the review page as one string from three parallel lists, where index i means the same
 * photo in each. reviewPage first passes over the outcomes for the totals and the failed photos,
 * then appends one card per photo: failed ones in their given order, the others in the order of
 * byDoubt. Names, messages and paths go through htmlText or urlPath before they are joined to the
 * markup, and wrappedPath does its own escaping, so its result must not be escaped again.
 */
#include "tools/batch/review_page.h"

#include <algorithm>
#include <cstdio>

#include "app/canvas_picture.h"
#include "tools/batch/doubt.h"
#include "tools/batch/escape.h"
#include "tools/batch/overview.h"

namespace qln::batch {
namespace {

// Class names here must match those written by card and reviewPage. In the grid, min(100%,340px)
// lets a column become narrower than 340 pixels on a small screen instead of overflowing it, and
// min-width:0 lets a card shrink below the width of its content.
constexpr const char* style =
    "*{box-sizing:border-box}"
    "body{font-family:sans-serif;margin:1em 1.5em;background:#f4f5f7;color:#1d2430;line-height:1.35}"
    "@media (max-width:600px){body{margin:.6em}}"
    "h1{font-size:1.35em;margin:0 0 .5em;overflow-wrap:anywhere}h2{font-size:1.12em;margin:1.3em 0 .5em}"
    ".summary,.legend{display:flex;flex-wrap:wrap;gap:.35em 1.3em;margin:0 0 .8em;padding:0;list-style:none}"
    ".summary b{font-size:1.15em}.legend{font-size:.95em}"
    ".swatch{display:inline-block;width:1em;height:1em;border-radius:3px;vertical-align:-.15em;"
    "margin-right:.35em;border:1px solid rgba(0,0,0,.25)}"
    ".photos{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,340px),1fr));gap:.8em}"
    ".photo{background:#fff;border:1px solid #d5d9e0;border-radius:6px;padding:.6em;min-width:0}"
    ".photo.failed{border:2px solid #c0392b}.photo.doubt{border:2px solid #d99a00}"
    ".photo img{display:block;width:100%;height:auto;background:#26313b}"
    ".name{font-weight:bold;margin-top:.4em;overflow-wrap:anywhere}.status{color:#444}"
    ".reason{color:#b03020;overflow-wrap:anywhere}.why{color:#7a5200}.why ul{margin:.2em 0 0;padding-left:1.2em}"
    ".detail,.note{color:#666;font-size:.9em;overflow-wrap:anywhere}.note{color:#8a6100}"
    ".none{padding:2em 1em;text-align:center;background:#e9ecf0}";

std::string number(int64_t value) { return std::to_string(value); }

// A confidence with a decimal comma and two places: "0,87".
std::string decimal(double value)
{
    // snprintf uses the decimal sign of the C locale: a point becomes a comma below, and a comma
    // already there stays.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string out = text;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// The mask keeps the result to six digits, which with the hash sign and the terminator fill the 8
// bytes exactly: 0x0022C55E gives "#22c55e".
std::string hexColour(uint32_t colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour & 0xFFFFFF));
    return text;
}

// Escaped text that may wrap after each path separator.
std::string wrappedPath(const std::string& path)
{
    // Escaping comes before the break tags are inserted; in the other order the tags themselves
    // would be escaped and shown as text.
    std::string out;
    for (const char c : htmlText(path)) {
        out += c;
        if (c == '/' || c == '\\') out += "<wbr>";
    }
    return out;
}

// The message with the run folder's own path taken out of every path in it.
std::string relativeToRun(std::string message, const std::string& runFolder)
{
    // An empty folder would make the prefix a lone separator, and every separator in the message
    // would be erased.
    if (runFolder.empty()) return message;
    for (const char separator : {'/', '\\'}) {
        const std::string prefix = runFolder + separator;
        // The search resumes at the same position because erase moves the rest of the text there.
        // With run folder "out", "out/a/1.png" becomes "a/1.png".
        for (size_t at = message.find(prefix); at != std::string::npos; at = message.find(prefix, at))
            message.erase(at, prefix.size());
    }
    return message;
}

// Matches the status strings stored in outcomes exactly. One not listed comes back unchanged, so a
// new status appears untranslated until it is added here; callers escape the result.
std::string statusText(const std::string& status)
{
    if (status == "ok") return "экспортирован";
    if (status == "no teeth") return "зубы не найдены";
    if (status == "unreadable") return "снимок не читается";
    if (status == "model unavailable") return "модель не обработала снимок";
    if (status == "write errors") return "не все файлы записаны";
    return status;
}

// Why the photo needs a look, one item each; empty when it does not.
std::vector<std::string> reasons(const PhotoOutcome& outcome)
{
    const PhotoSignals& s = outcome.signals;
    std::vector<std::string> why;
    if (!needsLook(s)) return why;
    // With no objects there is no mean to report, so this reason stands alone.
    if (s.objects == 0) {
        why.push_back("на снимке не найдено ни одного зуба");
        return why;
    }
    // Added without a test of its own: the wording is true only while needsLook picks photos with
    // objects by their low mean. Another ground added there needs a condition here. The items
    // after it only explain further; none of them brings a photo here by itself.
    why.push_back("средняя уверенность " + decimal(s.meanConfidence) + " — ниже " + decimal(lookBelowMean));
    if (s.lowObjects > 0)
        why.push_back(russianCount(s.lowObjects, "объект", "объекта", "объектов") + " с низкой уверенностью (ниже " +
                      decimal(mediumConfidence) + ")");
    if (s.objects < fewObjects) why.push_back("мало объектов для снимка зубов");
    if (s.objects > manyObjects) why.push_back("необычно много объектов");
    if (s.edgeObjects > 0)
        why.push_back(russianCount(s.edgeObjects, "объект касается", "объекта касаются", "объектов касаются") +
                      " края снимка");
    return why;
}

std::string bandsText(const PhotoSignals& s)
{
    std::string text;
    if (s.automatic > 0) {
        text = "уверенность: высокая " + number(s.highObjects) + ", средняя " + number(s.mediumObjects) +
               ", низкая " + number(s.lowObjects) + "; средняя " + decimal(s.meanConfidence) + ", наименьшая " +
               decimal(s.lowestConfidence);
    }
    // Objects that are not automatic carry no confidence, so they are counted apart: 5 objects
    // with 3 automatic leave 2 manual. A photo without objects yields an empty text, and card then
    // leaves the line out.
    const int32_t manual = s.objects - s.automatic;
    if (manual > 0) {
        if (!text.empty()) text += "; ";
        text += "по рамке: " + number(manual);
    }
    return text;
}

std::string card(size_t i, const Photo& photo, const std::string& folderName, const PhotoOutcome& outcome,
                 const std::string& runFolder)
{
    const bool failed = isFailure(outcome);
    // A failed photo gets no reasons, so its card is never marked as both failed and doubtful. The
    // id below comes from the index in the run, not the place on the page: index 0 is photo-1
    // wherever it is shown.
    const std::vector<std::string> why = failed ? std::vector<std::string>{} : reasons(outcome);
    std::string page = std::string("<section class=\"photo") + (failed ? " failed" : why.empty() ? "" : " doubt") +
                       "\" id=\"photo-" + number(static_cast<int64_t>(i + 1)) + "\">\n";
    // Links start at the photo's folder name, so they resolve only while the page lies beside the
    // photo folders.
    const std::string folder = urlPath(folderName) + "/";
    if (outcome.overview) {
        // overviewPicture sizes its result with the same function, so the picture's dimensions are
        // known without opening it: 3200 x 2000 gives 1600 x 1000. They let the browser reserve
        // the space before a lazy image has loaded.
        const Size size = overviewSize(outcome.coco.width, outcome.coco.height);
        page += "<a href=\"" + folder + "overview.jpg\"><img src=\"" + folder + "overview.jpg\" loading=\"lazy\" width=\"" +
                number(size.width) + "\" height=\"" + number(size.height) + "\" alt=\"обзор снимка " +
                htmlText(photo.given) + "\"></a>\n";
    } else {
        page += "<div class=\"none\">обзора нет</div>\n";
    }
    page += "<div class=\"name\">" + wrappedPath(photo.given) + "</div>\n<div class=\"status\">" +
            russianCount(outcome.teeth, "объект", "объекта", "объектов");
    // A failed card shows its status further down, as the reason, so it is left out here.
    if (!failed) page += " &middot; " + htmlText(statusText(outcome.status));
    if (outcome.folderMade)
        page += " &middot; папка <a href=\"" + folder + "\">" + wrappedPath(folderName + "/") + "</a>";
    page += "</div>\n";
    const std::string bands = bandsText(outcome.signals);
    if (!failed && !bands.empty()) page += "<div class=\"status\">" + htmlText(bands) + "</div>\n";
    if (failed) page += "<div class=\"reason\">Причина: " + htmlText(statusText(outcome.status)) + "</div>\n";
    if (!why.empty()) {
        page += "<div class=\"why\">Стоит проверить:<ul>";
        for (const std::string& reason : why) page += "<li>" + htmlText(reason) + "</li>";
        page += "</ul></div>\n";
    }
    // The run folder is removed first, while the message is still plain text; escaping or break
    // tags inside the path would keep the prefix from matching.
    if (!outcome.message.empty())
        page += "<div class=\"detail\">Подробности: " + wrappedPath(relativeToRun(outcome.message, runFolder)) + "</div>\n";
    if (!outcome.note.empty())
        page += "<div class=\"note\">" + wrappedPath(relativeToRun(outcome.note, runFolder)) + "</div>\n";
    return page + "</section>\n";
}

}  // namespace

// Numbers ending in 11 to 14 take the many form whatever their last digit: 11 and 112 do, while 21
// takes one and 22 few. Zero takes many. The count is expected not to be negative.
std::string russianCount(int64_t count, const char* one, const char* few, const char* many)
{
    const int64_t tens = count % 100;
    const int64_t last = count % 10;
    const char* noun = many;
    if (tens < 11 || tens > 14) {
        if (last == 1) noun = one;
        else if (last >= 2 && last <= 4) noun = few;
    }
    return std::to_string(count) + " " + noun;
}

std::vector<size_t> byDoubt(const std::vector<PhotoOutcome>& outcomes)
{
    // Holds indexes rather than copies, so that reviewPage can find the same photo in its other
    // lists.
    std::vector<size_t> order;
    for (size_t i = 0; i < outcomes.size(); ++i)
        if (!isFailure(outcomes[i])) order.push_back(i);
    auto key = [&](size_t i) {
        const PhotoSignals& s = outcomes[i].signals;
        return s.objects == 0 ? 2.0 : doubtScore(s);  // a score is at most 1
    };
    // Indexes start in ascending order and the stable sort keeps that for equal keys. Scores of
    // 0.2 and 0.7 at indexes 0 and 1, with an empty photo at 2, come out as 2, 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
    return order;
}

std::string reviewPage(const std::string& runName, const std::string& runFolder, const std::vector<Photo>& photos,
                       const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes)
{
    // The shortest list sets the count, so that no index runs past the end of another; surplus
    // entries appear in neither totals nor cards.
    const size_t count = std::min({photos.size(), folderNames.size(), outcomes.size()});
    int64_t teeth = 0;
    int64_t look = 0;
    std::vector<size_t> failed;
    for (size_t i = 0; i < count; ++i) {
        teeth += outcomes[i].teeth;
        // A failed photo is not tested for doubt, so the two totals never count the same photo,
        // though its objects are in the sum.
        if (isFailure(outcomes[i])) failed.push_back(i);
        else if (needsLook(outcomes[i].signals)) ++look;
    }

    // The title takes htmlText and not wrappedPath, since a title holds text only and would show
    // break tags literally.
    std::string page = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Проверка " +
                       htmlText(runName) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
    page += "<h1>Проверка прогона " + wrappedPath(runName) + "</h1>\n<ul class=\"summary\">\n";
    page += "<li>Снимков: <b>" + number(static_cast<int64_t>(count)) + "</b></li>\n";
    page += "<li>Объектов: <b>" + number(teeth) + "</b></li>\n";
    page += "<li>С ошибкой: <b>" + number(static_cast<int64_t>(failed.size())) + "</b></li>\n";
    page += "<li>Стоит проверить: <b>" + number(look) + "</b></li>\n</ul>\n";

    page += "<ul class=\"legend\">\n<li>Цвет объекта — уверенность модели:</li>\n";
    // Colours and bounds come from the shared constants, so the legend follows a change to them.
    // The upper end of the medium band is written one hundredth below the high bound: a bound of
    // 0.80 would read 0,79.
    const struct {
        uint32_t colour;
        std::string text;
    } legend[] = {
        {highBandColour, "высокая, " + decimal(highConfidence) + " и выше"},
        {mediumBandColour, "средняя, " + decimal(mediumConfidence) + "–" + decimal(highConfidence - 0.01f)},
        {lowBandColour, "низкая, ниже " + decimal(mediumConfidence)},
        {includedMaskColour, "объект по рамке, без оценки"},
    };
    for (const auto& entry : legend)
        page += "<li><span class=\"swatch\" style=\"background:" + hexColour(entry.colour) + "\"></span>" +
                htmlText(entry.text) + "</li>\n";
    page += "</ul>\n";

    // Each group's heading is written only when the group has a card.
    if (!failed.empty()) {
        page += "<h2>Снимки с ошибкой</h2>\n<div class=\"photos\">\n";
        for (const size_t i : failed) page += card(i, photos[i], folderNames[i], outcomes[i], runFolder);
        page += "</div>\n";
    }
    std::vector<size_t> order = byDoubt(outcomes);
    // byDoubt saw the whole outcomes list and may return indexes at or beyond count, which must go
    // before photos and folderNames are indexed. The order of the rest is kept.
    order.erase(std::remove_if(order.begin(), order.end(), [&](size_t i) { return i >= count; }), order.end());
    if (!order.empty()) {
        page += "<h2>Снимки по степени сомнения</h2>\n<div class=\"photos\">\n";
        for (const size_t i : order) page += card(i, photos[i], folderNames[i], outcomes[i], runFolder);
        page += "</div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace qln::batch
