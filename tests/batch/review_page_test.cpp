// The review page's text: the summary, the failed photos first, the others by
// doubt with their reasons, in Russian, with names made safe and paths relative.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/canvas_picture.h"
#include "tools/batch/overview.h"
#include "tools/batch/review_page.h"

namespace {

// Builds the outcome of a photo that was processed without error, all its objects automatic. With
// no objects the status becomes "no teeth", no folder is made and both confidences are -1;
// otherwise the lowest is 0.1 under the mean, and whatever is not low counts as high.
qln::batch::PhotoOutcome recognised(int objects, float mean, int low, int edge)
{
    qln::batch::PhotoOutcome outcome;
    outcome.status = objects > 0 ? "ok" : "no teeth";
    outcome.teeth = objects;
    outcome.files = objects;
    outcome.folderMade = objects > 0;
    outcome.annotated = true;
    outcome.signals.objects = outcome.signals.automatic = objects;
    outcome.signals.meanConfidence = objects > 0 ? mean : -1.0f;
    outcome.signals.lowestConfidence = objects > 0 ? mean - 0.1f : -1.0f;
    outcome.signals.lowObjects = low;
    outcome.signals.highObjects = objects - low;
    outcome.signals.edgeObjects = edge;
    return outcome;
}

// Gives the first place where the text stands, for comparing positions. A missing text is recorded
// as a failure and the test goes on, so one run lists all the differences.
size_t at(const std::string& page, const std::string& text)
{
    const size_t found = page.find(text);
    EXPECT_NE(found, std::string::npos) << text << "\n" << page;
    return found;
}

TEST(ReviewPage, PutsTheFailedPhotosFirstAndTheOthersByDoubtWithTheirReasons)
{
    const std::string run = "/runs/dental-20261224-101010-001";
    const std::vector<qln::batch::Photo> photos = {
        {"sure.jpg", "sure.jpg"},       {"shots/<bad>.jpg", "shots/<bad>.jpg"}, {"a&b/doubtful.jpg", "a&b/doubtful.jpg"},
        {"empty.jpg", "empty.jpg"},     {"boxes.jpg", "boxes.jpg"},             {"half.jpg", "half.jpg"}};
    const std::vector<std::string> folders = {"sure", "<bad>", "doubtful", "empty", "boxes", "half"};
    // Photos, folders and outcomes are matched by index, and the page numbers its sections from 1:
    // index 1, the unreadable photo, is photo-2. An entry added in one list needs its partner in
    // the others.
    std::vector<qln::batch::PhotoOutcome> outcomes = {recognised(12, 0.95f, 0, 0), {}, recognised(3, 0.84f, 2, 1),
                                                      recognised(0, 0, 0, 0),      recognised(2, 0, 0, 0),
                                                      recognised(6, 0.9f, 0, 0)};
    outcomes[0].overview = true;
    // The page gives the overview's size, not the photo's: the long side 4000 becomes 1600, a
    // factor of 0.4, so 3000 becomes 1200, as the image tag checked below says.
    outcomes[0].coco.width = 4000;
    outcomes[0].coco.height = 3000;
    outcomes[1].status = "unreadable";
    outcomes[1].message = "shots/<bad>.jpg: cannot read the photo (Only JPG/PNG are supported)";
    // The mean of 0 passed in above stays set, so the page has to go by the absence of automatic
    // objects. Sorted by the mean alone, this photo would come before the others with objects
    // instead of last.
    outcomes[4].signals.automatic = 0;  // rectangles: no confidence
    outcomes[5].status = "write errors";
    outcomes[5].message = "half.jpg: 2 of 6 pictures could not be written; the 4 pictures written are in " + run + "/half";
    outcomes[2].note = "a&b/doubtful.jpg: 2 of 98 boxes not used";
    const std::string page = qln::batch::reviewPage("dental-20261224-101010-001", run, photos, folders, outcomes);

    at(page, "<html lang=\"ru\">");
    at(page, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    // The objects are 12 + 0 + 3 + 0 + 2 + 6 = 23, so the six of half.jpg count although its
    // export failed. The failed photos are photo-2 and photo-6, and those worth checking are
    // photo-3 and photo-4.
    at(page, "<li>Снимков: <b>6</b></li>\n<li>Объектов: <b>23</b></li>\n<li>С ошибкой: <b>2</b></li>\n"
             "<li>Стоит проверить: <b>2</b></li>");
    for (const uint32_t colour : {qln::batch::highBandColour, qln::batch::mediumBandColour, qln::batch::lowBandColour,
                                  qln::includedMaskColour}) {
        // The finished tag takes 48 characters and the closing zero, which fits. The six-digit
        // format keeps leading zeros, without which a colour with little red would be cut short.
        char swatch[64];
        std::snprintf(swatch, sizeof swatch, "<span class=\"swatch\" style=\"background:#%06x\">", colour);
        at(page, swatch);
    }

    // Failed photos first, in command-line order, then nothing found, then by
    // mean confidence, lowest first, the rectangles without confidence last.
    const size_t failed = at(page, "<h2>Снимки с ошибкой</h2>");
    const size_t doubt = at(page, "<h2>Снимки по степени сомнения</h2>");
    // The second heading stands among the sections, so the strictly rising positions also prove
    // that both failed photos come before it and the other four after it.
    const size_t order[] = {at(page, "id=\"photo-2\""), at(page, "id=\"photo-6\""), doubt, at(page, "id=\"photo-4\""),
                            at(page, "id=\"photo-3\""), at(page, "id=\"photo-1\""), at(page, "id=\"photo-5\"")};
    EXPECT_LT(failed, order[0]);
    for (size_t k = 1; k < std::size(order); ++k) EXPECT_LT(order[k - 1], order[k]) << k;
    // Searching from the second heading on finds only a repeat, as the photo's proper place is
    // before it.
    EXPECT_EQ(page.find("photo-2\"", doubt), std::string::npos) << "a failed photo appears once";

    // Names and messages are escaped, and a break opportunity follows each slash so that long
    // paths can wrap. This applies to message text too, hence the one inside JPG/PNG.
    at(page, "<section class=\"photo failed\" id=\"photo-2\">\n<div class=\"none\">обзора нет</div>\n"
             "<div class=\"name\">shots/<wbr>&lt;bad&gt;.jpg</div>\n<div class=\"status\">0 объектов</div>\n"
             "<div class=\"reason\">Причина: снимок не читается</div>\n"
             "<div class=\"detail\">Подробности: shots/<wbr>&lt;bad&gt;.jpg: cannot read the photo (Only JPG/<wbr>PNG "
             "are supported)</div>");
    // The run folder's own path is taken out of the paths in a message.
    at(page, "the 4 pictures written are in half</div>");
    EXPECT_EQ(page.find(run + "/"), std::string::npos);

    at(page, "<section class=\"photo doubt\" id=\"photo-3\">");
    at(page, "<div class=\"name\">a&amp;b/<wbr>doubtful.jpg</div>\n<div class=\"status\">3 объекта &middot; "
             "экспортирован &middot; папка <a href=\"doubtful/\">doubtful/<wbr></a></div>");
    // Each reason comes from one signal of recognised(3, 0.84f, 2, 1): the mean, the two low
    // objects, the total of three and the one at the edge. Numbers take a decimal comma.
    at(page, "<li>средняя уверенность 0,84 — ниже 0,88</li><li>2 объекта с низкой уверенностью (ниже 0,80)</li>"
             "<li>мало объектов для снимка зубов</li><li>1 объект касается края снимка</li>");
    at(page, "<div class=\"note\">a&amp;b/<wbr>doubtful.jpg: 2 of 98 boxes not used</div>");
    at(page, "<section class=\"photo doubt\" id=\"photo-4\">");
    at(page, "<li>на снимке не найдено ни одного зуба</li>");

    // A confident photo: no reasons; its overview opens itself.
    at(page, "<section class=\"photo\" id=\"photo-1\">\n<a href=\"sure/overview.jpg\"><img src=\"sure/overview.jpg\" "
             "loading=\"lazy\" width=\"1600\" height=\"1200\" alt=\"обзор снимка sure.jpg\"></a>");
    at(page, "уверенность: высокая 12, средняя 0, низкая 0; средняя 0,95, наименьшая 0,85");
    // The class has no doubt mark, although two objects are fewer than the three that earned
    // doubtful.jpg a reason: these were given as rectangles, not found automatically.
    at(page, "<section class=\"photo\" id=\"photo-5\">");
    at(page, "по рамке: 2");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("objects"), std::string::npos) << "no English left on the page";
}

// The last two digits decide first: 11 to 14 take the third form, so 111 and 112 do not follow 1
// and 2. Otherwise the last digit does: 21 and 101 go with 1, 22 and 1002 with 2, and 0 and 25
// take the third form.
TEST(ReviewPage, CountsTakeTheRussianFormOfTheNoun)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 объектов"},    {1, "1 объект"},     {2, "2 объекта"},     {4, "4 объекта"},   {5, "5 объектов"},
        {11, "11 объектов"},  {12, "12 объектов"}, {14, "14 объектов"},  {21, "21 объект"},  {22, "22 объекта"},
        {25, "25 объектов"},  {101, "101 объект"}, {111, "111 объектов"}, {112, "112 объектов"}, {1002, "1002 объекта"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(qln::batch::russianCount(count, "объект", "объекта", "объектов"), text) << count;
}

}  // namespace
