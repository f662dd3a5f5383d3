// The review page's text: what it says about each photo, with names made safe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/batch/review_page.h"

namespace {

// Builds one page from three parallel vectors, where index i in photos, folders and outcomes is
// the same photo, then searches the HTML for exact fragments. Photo 2 fails while its neighbours
// succeed, so each fragment also shows that the entries stay matched up.
TEST(ReviewPage, ListsEveryPhotoWithItsStateAndTheFailuresWithTheirReason)
{
    const std::vector<qln::batch::Photo> photos = {{"a&b.jpg", "a&b.jpg"}, {"<bad>.jpg", "<bad>.jpg"}, {"c.jpg", "c.jpg"}};
    const std::vector<std::string> folders = {"a&b", "<bad>", "c d"};
    std::vector<qln::batch::PhotoOutcome> outcomes(3);
    outcomes[0].status = "ok";
    // The summary adds these counts: 12 + 1 gives the 13 objects expected below.
    outcomes[0].teeth = 12;
    outcomes[0].folderMade = outcomes[0].overview = true;
    // The page scales the size down: 4000 x 3000 is expected as 1600 x 1200, a factor of 0.4.
    outcomes[0].coco.width = 4000;
    outcomes[0].coco.height = 3000;
    outcomes[1].status = "unreadable";
    outcomes[1].message = "<bad>.jpg: cannot read the photo (Only JPG/PNG are supported)";
    outcomes[2].status = "ok";
    outcomes[2].teeth = 1;
    outcomes[2].folderMade = true;
    outcomes[2].note = "c.jpg: 2 of 98 boxes not used";
    const std::string page = qln::batch::reviewPage("dental-20261224-101010-001", photos, folders, outcomes);

    EXPECT_NE(page.find("3 photos, 13 objects, 1 failed"), std::string::npos) << page;
    // Anchors count from 1, so index 1 is photo-2.
    EXPECT_NE(page.find("<li><a href=\"#photo-2\">&lt;bad&gt;.jpg</a>: unreadable &mdash; &lt;bad&gt;.jpg: cannot read "
                        "the photo (Only JPG/PNG are supported)</li>"),
              std::string::npos)
        << page;
    // One name needs two escapes: & is %26 inside a URL but &amp; in text.
    EXPECT_NE(page.find("<a href=\"a%26b/\"><img src=\"a%26b/overview.jpg\" loading=\"lazy\" width=\"1600\" "
                        "height=\"1200\" alt=\"overview of a&amp;b.jpg\"></a>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("12 objects, ok &middot; <a href=\"a%26b/\">folder a&amp;b</a>"), std::string::npos) << page;
    // Matching the name right after the placeholder ties it to this photo.
    EXPECT_NE(page.find("<div class=\"none\">no overview</div>\n<div class=\"name\">&lt;bad&gt;.jpg</div>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("folder &lt;bad&gt;"), std::string::npos) << "no folder was made for it";
    EXPECT_NE(page.find("<a href=\"c%20d/\">folder c d</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<div class=\"note\">c.jpg: 2 of 98 boxes not used</div>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
