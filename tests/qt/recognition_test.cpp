// "Найти зубы" through the desktop: the result comes back as a posted event,
// the window keeps working while the run lasts, and closing drops what is queued.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <thread>

#include "qt_fixture.h"
#include "reliability/fault_fs.h"

namespace {

using qtfixture::QtShellTest;

class RecognitionTest : public QtShellTest {
protected:
    void startWithPhoto()
    {
        start();
        qln::writeImage(dir / "photo.png", fixtures::photo(160, 120), false, 95);
        openPhoto(dir / "photo.png");
        ASSERT_TRUE(app->hasPhoto());
    }
    // Lets the worker end, then delivers its posted result.
    void finishRun()
    {
        if (app->worker.joinable()) app->worker.join();
        settle();
    }
    std::string statusLine() { return control<QLabel>(130)->text().toStdString(); }
};

TEST_F(RecognitionTest, FindTeethReplacesTheObjectsAndCtrlZBringsThemBack)
{
    fixtures::writeModel(dir / "models" / "tooth-seg", fixtures::constantModelBytes(false, fixtures::everywhere));
    startWithPhoto();
    app->addTooth(fixtures::block({10, 10, 20, 20}));
    settle();
    ASSERT_EQ(app->teeth.size(), 1u);
    ASSERT_FALSE(app->teeth[0].automatic);

    dialogs->answers.push_back(qln::Answer::Yes);  // replace the current masks
    QTest::mouseClick(control(101), Qt::LeftButton);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].caption, "Распознавание");
    EXPECT_EQ(dialogs->boxes[0].icon, qln::Icon::Question);
    EXPECT_TRUE(app->busy);
    EXPECT_FALSE(control(101)->isEnabled());
    EXPECT_TRUE(control(129)->isEnabled());
    EXPECT_EQ(statusLine(), "Выполняется локальное распознавание...");

    finishRun();
    EXPECT_FALSE(app->busy);
    ASSERT_FALSE(app->teeth.empty());
    for (const qln::Tooth& tooth : app->teeth) EXPECT_TRUE(tooth.automatic);
    EXPECT_EQ(app->teeth[0].id, 2);  // numbered on after the manual object
    EXPECT_EQ(control<QListWidget>(112)->count(), static_cast<int>(app->teeth.size()));
    EXPECT_EQ(statusLine(), "Предложения экспериментальной модели. Обязательно проверьте каждый контур.");
    EXPECT_TRUE(control(101)->isEnabled());
    EXPECT_EQ(dialogs->boxes.size(), 1u);

    QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_FALSE(app->teeth[0].automatic);
    EXPECT_EQ(app->teeth[0].box.width, 20);
}

TEST_F(RecognitionTest, RealModelFilesFindTeethWhenTheyArePresent)
{
    const std::filesystem::path real = std::filesystem::path(QLN_BINARY_DIR) / "models" / "tooth-seg";
    if (!std::filesystem::exists(real / "model.bin") || !std::filesystem::exists(real / "model.sha256"))
        GTEST_SKIP() << "no trained model beside the program yet";
    const std::filesystem::path demo = std::filesystem::path(QLN_BINARY_DIR) / "demo";
    if (!std::filesystem::exists(demo / "images" / "demo-001.jpg")) GTEST_SKIP() << "no demo photos beside the program";
    std::filesystem::create_directories(dir / "models");
    std::filesystem::copy(real, dir / "models" / "tooth-seg", std::filesystem::copy_options::recursive);
    std::filesystem::copy(demo, dir / "demo", std::filesystem::copy_options::recursive);
    start();
    QTest::mouseClick(control(122), Qt::LeftButton);
    settle();
    ASSERT_EQ(app->demoIndex, 0);
    QTest::mouseClick(control(101), Qt::LeftButton);
    finishRun();
    EXPECT_FALSE(app->busy);
    for (const auto& text : qtfixture::boxTexts(*dialogs))
        EXPECT_NE(text, "Модель отсутствует или повреждена. Ручной режим доступен.");
    // The first demo photo shows 26 outlined teeth: the shipped model finds most of them.
    EXPECT_GE(app->teeth.size(), 13u);
    for (const qln::Tooth& tooth : app->teeth) {
        EXPECT_TRUE(tooth.automatic);
        EXPECT_FALSE(qln::isEmpty(tooth));
    }
    EXPECT_EQ(control<QListWidget>(112)->count(), static_cast<int>(app->teeth.size()));
}

TEST_F(RecognitionTest, WindowKeepsWorkingWhileTheRunWaits)
{
    // The worker's opening of the model file is held until the test lets it go on
    // (a named pipe cannot stand in: the model reader refuses anything but a file).
    faultfs::Tmpfs disk("size=4m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::filesystem::create_directories(disk / "models/tooth-seg");
    fixtures::writeBytes(disk / "models/tooth-seg/model.bin", "not a model");
    fixtures::writeBytes(disk / "models/tooth-seg/model.sha256", std::string(64, '0') + "\n");
    std::filesystem::create_directory_symlink(disk / "models", dir / "models");
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    faultfs::OpenInterceptor interceptor(disk.path(), [&](const std::filesystem::path& opened) {
        if (opened.filename() != "model.bin") return true;
        ++held;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    if (!interceptor.active()) GTEST_SKIP() << interceptor.why();
    startWithPhoto();

    QTest::mouseClick(control(101), Qt::LeftButton);
    ASSERT_TRUE(app->busy);
    // The user goes on working while the run cannot finish.
    QTest::mouseClick(control(128), Qt::LeftButton);
    QTest::mouseClick(control(129), Qt::LeftButton);  // "Отмена"
    settle();
    EXPECT_EQ(statusLine(), "Отменено; результат обработки будет отброшен.");
    EXPECT_TRUE(app->busy);
    EXPECT_FALSE(control(101)->isEnabled());
    app->addTooth(fixtures::block({30, 30, 10, 10}));
    settle();
    EXPECT_EQ(control<QListWidget>(112)->count(), 1);

    // Let the read go on; the cancelled result arrives and is dropped.
    release = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->busy && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app->busy);
    finishRun();
    EXPECT_EQ(held.load(), 1);
    EXPECT_TRUE(dialogs->boxes.empty());  // no failure reported for a dropped run
    EXPECT_EQ(app->teeth.size(), 1u);
    EXPECT_TRUE(control(101)->isEnabled());
}

TEST_F(RecognitionTest, ResultsPostedByAnotherThreadArriveOnTheInterfaceThread)
{
    startWithPhoto();
    app->busy = true;  // as if a run were going on
    const auto post = [this](int32_t generation) {
        bool posted = false;
        std::thread worker([&] {
            auto result = std::make_unique<Result>();
            result->generation = generation;
            posted = shell->postResult(std::move(result));
        });
        worker.join();
        return posted;
    };

    // Taken from the queue before it is delivered: never applied.
    ASSERT_TRUE(post(app->generation));
    ASSERT_TRUE(post(app->generation));
    const auto queued = shell->removeQueuedResults();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0]->generation, app->generation);
    settle();
    EXPECT_TRUE(app->busy);
    EXPECT_TRUE(shell->removeQueuedResults().empty());

    // Delivered by the event loop: a stale result only ends the run.
    ASSERT_TRUE(post(app->generation - 1));
    EXPECT_TRUE(app->busy);
    settle();
    EXPECT_FALSE(app->busy);
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(RecognitionTest, ClosingDropsQueuedResultsAndEndsTheWindow)
{
    startWithPhoto();
    app->addTooth(fixtures::block({10, 10, 20, 20}));
    settle();
    app->busy = true;
    auto result = std::make_unique<Result>();
    result->generation = app->generation;
    result->teeth.push_back(fixtures::block({50, 50, 10, 10}));
    ASSERT_TRUE(shell->postResult(std::move(result)));

    // Unsaved changes: "No" keeps the window and the queued result.
    shell->mainWindow()->close();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Есть несохраненные изменения. Продолжить?");
    EXPECT_EQ(dialogs->boxes[0].icon, qln::Icon::Warning);
    EXPECT_TRUE(shell->mainWindow()->isVisible());
    EXPECT_FALSE(app->cancel.load());

    dialogs->answers.push_back(qln::Answer::Yes);
    shell->mainWindow()->close();
    EXPECT_TRUE(app->cancel.load());
    ASSERT_NE(shell->mainWindow(), nullptr);
    EXPECT_FALSE(shell->mainWindow()->isVisible());
    settle();
    EXPECT_EQ(shell->mainWindow(), nullptr);  // deleted once the close had returned
    EXPECT_EQ(app->teeth.size(), 1u);        // the queued proposals were never applied
    EXPECT_FALSE(shell->postResult(std::make_unique<Result>()));
}

}  // namespace
