// The demo picker always names the photo on the canvas: a demo photo that is
// not opened (changes kept, or the file does not decode) leaves the picker on
// the photo that stays.
#include <gtest/gtest.h>

#include "app/annotations.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::TempDir;
using qln::test::FakeShell;

// The demo set with demo photo 5 missing; demo 3 or an ordinary photo open.
struct DemoSession {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    explicit DemoSession(bool demoShown)
    {
        std::filesystem::create_directories(dir / "demo" / "images");
        fixtures::writeBytes(dir / "demo" / "manifest.json", "{}");
        for (int number = 1; number <= 10; ++number)
            if (number != 5)
                qln::writeImage(dir / "demo" / "images" / qln::demoImageName(number), fixtures::photo(40 + number, 30),
                                false, 95);
        qln::writeImage(dir / "plain.png", fixtures::photo(20, 20), false, 95);
        shell.folder = dir.path();
        app = shell.start();
        if (demoShown)
            shell.choose(controlId::demoPicker, 2);
        else
            app->load(dir / "plain.png", -1);
        EXPECT_TRUE(shell.messageBoxes.empty());
    }
};

TEST(DemoPicker, StaysOnThePhotoShownWhenTheChosenOneIsNotOpened)
{
    struct Case {
        const char* name;
        bool demoShown;
        int32_t chosen;     // picker item the user picks
        bool unsaved;       // changes that the user decides to keep
        int32_t shownWidth; // photo on the canvas afterwards
    };
    const Case cases[] = {
        {"demo 3 shown, changes kept", true, 6, true, 43},
        {"demo 3 shown, demo 5 does not decode", true, 4, false, 43},
        {"ordinary photo shown, changes kept", false, 6, true, 20},
        {"ordinary photo shown, demo 5 does not decode", false, 4, false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoSession session(c.demoShown);
        App& app = *session.app;
        const int32_t demoIndex = app.demoIndex;
        EXPECT_EQ(demoIndex, c.demoShown ? 2 : -1);
        if (c.unsaved) {
            app.dirty = true;
            session.shell.answers = {qln::Answer::No};
        }
        session.shell.choose(controlId::demoPicker, c.chosen);
        EXPECT_EQ(session.shell.messageBoxes.size(), 1u);
        EXPECT_EQ(app.image.width, c.shownWidth);
        EXPECT_EQ(app.demoIndex, demoIndex);
        EXPECT_EQ(session.shell.control(controlId::demoPicker).selection, demoIndex);
    }
}

TEST(DemoPicker, FollowsTheDemoPhotoThatIsOpened)
{
    DemoSession session(true);
    session.app->dirty = true;
    session.shell.answers = {qln::Answer::Yes};
    session.shell.choose(controlId::demoPicker, 6);
    EXPECT_EQ(session.app->demoIndex, 6);
    EXPECT_EQ(session.shell.control(controlId::demoPicker).selection, 6);
    EXPECT_EQ(session.app->image.width, 47);
}

}  // namespace
