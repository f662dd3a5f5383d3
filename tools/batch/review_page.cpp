/*
 * Builds the whole page as one string from three parallel lists: index i in photos, folderNames
 * and outcomes means the same photo. A first pass over the outcomes adds up the objects and
 * collects the indexes of the failures, which feed the summary and the list of failed photos. A
 * second pass writes one section per photo, with the anchor that list links to. Names, statuses
 * and messages pass through htmlText, and folder names used in links through urlPath.
 */
#include "tools/batch/review_page.h"

#include "tools/batch/escape.h"
#include "tools/batch/overview.h"

namespace qln::batch {
namespace {

constexpr const char* style =
    "body{font-family:sans-serif;margin:1.5em;background:#f4f5f7;color:#1d2430}"
    "h1{font-size:1.4em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.2em 0 .5em}"
    ".summary{margin:0 0 1em}.failures li{margin:.2em 0}"
    ".photos{display:grid;grid-template-columns:repeat(auto-fill,minmax(420px,1fr));gap:1em}"
    ".photo{background:#fff;border:1px solid #d5d9e0;border-radius:6px;padding:.6em}"
    ".photo.failed{border-color:#c0392b}"
    ".photo img{display:block;width:100%;height:auto;background:#26313b}"
    ".name{font-weight:bold;word-break:break-all}.status{color:#555}.failed .status{color:#c0392b}"
    ".reason{color:#c0392b;word-break:break-all}.note{color:#8a6100;word-break:break-all}"
    ".none{padding:2em;text-align:center;background:#e9ecf0}";

std::string number(size_t value) { return std::to_string(value); }

// Only a count of one takes the singular, so zero reads "0 objects".
std::string objectsText(int count) { return count == 1 ? "1 object" : std::to_string(count) + " objects"; }

}  // namespace

std::string reviewPage(const std::string& runName, const std::vector<Photo>& photos,
                       const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes)
{
    size_t teeth = 0;
    // Holds indexes rather than outcomes, because the list below needs the photo's name and anchor
    // number too.
    std::vector<size_t> failed;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        teeth += static_cast<size_t>(outcomes[i].teeth);
        if (isFailure(outcomes[i])) failed.push_back(i);
    }

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Review of " +
                       htmlText(runName) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
    page += "<h1>Review of " + htmlText(runName) + "</h1>\n<p class=\"summary\">" + number(photos.size()) +
            " photos, " + number(teeth) + " objects, " + number(failed.size()) + " failed</p>\n";
    if (!failed.empty()) {
        page += "<h2>Failed photos</h2>\n<ul class=\"failures\">\n";
        // Anchors count from 1, so index 0 links to photo-1. The section below must build its id
        // from the same i + 1 or these links lead nowhere.
        for (const size_t i : failed)
            page += "<li><a href=\"#photo-" + number(i + 1) + "\">" + htmlText(photos[i].given) + "</a>: " +
                    htmlText(outcomes[i].status) + " &mdash; " + htmlText(outcomes[i].message) + "</li>\n";
        page += "</ul>\n";
    }
    page += "<h2>Photos</h2>\n<div class=\"photos\">\n";
    // The loop stops at the shorter of the two lists, but folderNames is indexed without a check
    // and must be at least as long.
    for (size_t i = 0; i < photos.size() && i < outcomes.size(); ++i) {
        const PhotoOutcome& outcome = outcomes[i];
        const std::string folder = urlPath(folderNames[i]) + "/";
        page += std::string("<section class=\"photo") + (isFailure(outcome) ? " failed" : "") + "\" id=\"photo-" +
                number(i + 1) + "\">\n";
        if (outcome.overview) {
            // The size is computed again from the photo's size, not read from the picture. The
            // attributes give the browser the proportions before a lazily loaded picture arrives,
            // so the page does not jump while scrolling.
            const Size size = overviewSize(outcome.coco.width, outcome.coco.height);
            page += "<a href=\"" + folder + "\"><img src=\"" + folder + "overview.jpg\" loading=\"lazy\" width=\"" +
                    number(static_cast<size_t>(size.width)) + "\" height=\"" +
                    number(static_cast<size_t>(size.height)) + "\" alt=\"overview of " + htmlText(photos[i].given) +
                    "\"></a>\n";
        } else {
            page += "<div class=\"none\">no overview</div>\n";
        }
        page += "<div class=\"name\">" + htmlText(photos[i].given) + "</div>\n<div class=\"status\">" +
                objectsText(outcome.teeth) + ", " + htmlText(outcome.status);
        // Without a folder there is nothing to link to, so the status stands alone.
        if (outcome.folderMade) page += " &middot; <a href=\"" + folder + "\">folder " + htmlText(folderNames[i]) + "</a>";
        page += "</div>\n";
        // A note can appear on a photo that did not fail, so message and note are tested
        // separately.
        if (!outcome.message.empty()) page += "<div class=\"reason\">" + htmlText(outcome.message) + "</div>\n";
        if (!outcome.note.empty()) page += "<div class=\"note\">" + htmlText(outcome.note) + "</div>\n";
        page += "</section>\n";
    }
    page += "</div>\n</body>\n</html>\n";
    return page;
}

}  // namespace qln::batch
