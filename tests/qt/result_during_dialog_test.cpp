// A recognition result posted while the export's folder picker is open reaches
// the main window through the dialog's own event loop; the export still
// writes the objects as they stood when Ctrl+E was pressed, and the result
// replaces them only after the export has ended.
#include <QLabel>
#include <QListWidget>

#include <vector>

#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

TEST_F(QtShellTest, ResultArrivingDuringTheFolderPickerWaitsForTheExport)
{
    start();
    qln::writeImage(dir / "photo.png", fixtures::photo(160, 120), false, 95);
    openPhoto(dir / "photo.png");
    ASSERT_TRUE(app->hasPhoto());
    app->addTooth(fixtures::block({10, 10, 20, 20}));
    app->teeth[0].fdi = 11;
    app->teeth[0].reviewed = true;
    app->update();
    settle();

    std::filesystem::create_directories(dir / "out");
    dialogs->folders.push_back(dir / "out");
    size_t objectsWhileOpen = 0;
    int32_t fdiWhileOpen = 0;
    dialogs->whileOpen = [&] {
        if (!dialogs->boxes.empty()) return;  // only the folder picker
        app->busy = true;
        auto result = std::make_unique<Result>();
        result->generation = app->generation;
        for (const int x : {60, 100}) {
            qln::Tooth proposal = fixtures::block({x, 40, 30, 30});
            proposal.automatic = true;
            proposal.confidence = 0.9f;
            result->teeth.push_back(proposal);
        }
        ASSERT_TRUE(shell->postResult(std::move(result)));
        settle();
        objectsWhileOpen = app->teeth.size();
        fdiWhileOpen = app->teeth.empty() ? 0 : app->teeth[0].fdi;
    };
    QTest::keyClick(canvas(), Qt::Key_E, Qt::ControlModifier);
    settle();
    dialogs->whileOpen = nullptr;

    ASSERT_EQ(dialogs->folderTitles.size(), 1u);
    EXPECT_EQ(objectsWhileOpen, 1u);
    EXPECT_EQ(fdiWhileOpen, 11);
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(made[0] / "tooth-FDI-11.png"));
    EXPECT_FALSE(std::filesystem::exists(made[0] / "tooth-T002.png"));
    EXPECT_EQ(fixtures::readBytes(made[0] / "manifest.csv"),
              "\xEF\xBB\xBF"
              "object_id,fdi,reviewed,source,confidence,x,y,width,height,file,status\n"
              "1,11,1,manual,,10,10,20,20,tooth-FDI-11.png,ok\n");
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Экспортировано: 1\nОшибок: 0\nПапка: " + made[0].string());

    // Then the result took its normal path: the proposals replaced the list as
    // one undoable step, and that change is not exported yet.
    EXPECT_FALSE(app->busy);
    ASSERT_EQ(app->teeth.size(), 2u);
    EXPECT_TRUE(app->teeth[0].automatic);
    EXPECT_EQ(app->teeth[0].id, 2);
    EXPECT_EQ(control<QListWidget>(112)->count(), 2);
    EXPECT_EQ(control<QLabel>(130)->text().toStdString(),
              "Предложения экспериментальной модели. Обязательно проверьте каждый контур.");
    EXPECT_TRUE(app->dirty);
    QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(app->teeth[0].fdi, 11);
}

}  // namespace
