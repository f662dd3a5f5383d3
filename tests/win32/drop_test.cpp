// Files dropped on the real main window, in the program's own process: the Win32
// shell with the App, sent WM_DROPFILES with a drop block made as the system makes
// one. (Wine's DragQueryFileW cannot read a block posted from another process.)
// A photo opens; a folder or a file that is not a photo brings the program's
// message and leaves the open photo as it was; nothing freezes. Needs a display.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "core/image_io.h"
#include "core/utf16.h"
#include "platform/win32/win32_shell.h"

namespace {

namespace fs = std::filesystem;

const char* const cannotOpen =
    "Не удалось открыть снимок. Допустимы JPG/PNG до 24 Мп (x86) или 48 Мп (x64). Проверьте файл и память.";

// A drop block as the system hands it over: DROPFILES, then the wide names, each
// ended by a zero, and one more zero after the last.
HGLOBAL dropBlock(const std::vector<fs::path>& files)
{
    std::wstring names;
    for (const fs::path& file : files) {
        names += file.wstring();
        names += L'\0';
    }
    names += L'\0';
    const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    const HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (!block) return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->pt = {200, 200};
    header->fNC = FALSE;
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return block;
}

// What a message box of this process said; the box is answered as soon as it is seen.
struct SeenBox {
    std::string caption;
    std::string text;
};

BOOL CALLBACK collectStatic(HWND child, LPARAM into)
{
    wchar_t kind[32] = {};
    GetClassNameW(child, kind, 32);
    if (lstrcmpiW(kind, L"Static") == 0) {
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        if (text[0]) *reinterpret_cast<std::wstring*>(into) += text;
    }
    return TRUE;
}

BOOL CALLBACK answerBox(HWND window, LPARAM into)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t kind[32] = {};
    GetClassNameW(window, kind, 32);
    if (process != GetCurrentProcessId() || lstrcmpW(kind, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    std::wstring text;
    EnumChildWindows(window, collectStatic, reinterpret_cast<LPARAM>(&text));
    *reinterpret_cast<SeenBox*>(into) = {qln::utf8FromUtf16(caption), qln::utf8FromUtf16(text)};
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return FALSE;
}

// Answers the message boxes of this process from another thread, and ends the
// process when a drop has not come back within its time: a freeze fails the run.
class BoxWatcher {
public:
    BoxWatcher()
        : thread([this] {
              while (!stopping) {
                  SeenBox seen;
                  EnumWindows(answerBox, reinterpret_cast<LPARAM>(&seen));
                  if (!seen.caption.empty() || !seen.text.empty()) {
                      const std::lock_guard<std::mutex> hold(lock);
                      boxes.push_back(seen);
                  }
                  if (busySince != 0 && GetTickCount64() - busySince > 60'000) {
                      std::fprintf(stderr, "a drop on the main window did not return within 60 s\n");
                      std::fflush(stderr);
                      TerminateProcess(GetCurrentProcess(), 3);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~BoxWatcher()
    {
        stopping = true;
        thread.join();
    }

    void dropStarted() { busySince = GetTickCount64(); }
    void dropEnded() { busySince = 0; }
    std::vector<SeenBox> take()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return std::exchange(boxes, {});
    }

private:
    std::atomic<bool> stopping{false};
    std::atomic<ULONGLONG> busySince{0};
    std::mutex lock;
    std::vector<SeenBox> boxes;
    std::thread thread;
};

class DroppedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shell = new qln::win32::Win32Shell(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
        ASSERT_TRUE(shell->initialise());
        app = new App(*shell);
        app->instance = shell->instance();
        app->baseDir = shell->programFolder();
        const qln::Handle made = shell->createMainWindow(*app, App::windowTitle, App::windowSize);
        ASSERT_NE(made, qln::Handle::none);
        shell->show(made);
        window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(made));
        watcher = new BoxWatcher;

        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = fs::path(temp) / fs::path(u8"qln-drop-Пациенты") / fs::path(u8"Иванов");
        fs::remove_all(folder.parent_path());
        fs::create_directories(folder / u8"папка");
        fs::copy_file(app->baseDir / "demo/images/demo-003.jpg", folder / u8"снимок 1.jpg");
        fs::copy_file(app->baseDir / "demo/images/demo-004.jpg", folder / u8"снимок 2.jpg");
        std::ofstream(folder / u8"заметка.jpg") << "this is not a photo\n";
    }

    static void TearDownTestSuite()
    {
        delete watcher;
        if (window && IsWindow(window)) DestroyWindow(window);
        delete app;
        delete shell;
        std::error_code ignored;
        fs::remove_all(folder.parent_path(), ignored);
    }

    // Sends the drop as the system would and lets the window handle what follows.
    static void drop(const std::vector<fs::path>& files)
    {
        const HGLOBAL block = dropBlock(files);
        ASSERT_NE(block, nullptr);
        watcher->dropStarted();
        SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        watcher->dropEnded();
    }

    static qln::win32::Win32Shell* shell;
    static App* app;
    static HWND window;
    static BoxWatcher* watcher;
    static fs::path folder;
};

qln::win32::Win32Shell* DroppedFiles::shell = nullptr;
App* DroppedFiles::app = nullptr;
HWND DroppedFiles::window = nullptr;
BoxWatcher* DroppedFiles::watcher = nullptr;
fs::path DroppedFiles::folder;

// The main window's class shows the program's icon (title bar, task bar, Alt+Tab) in
// both sizes, from the resources quillon.exe carries.
TEST_F(DroppedFiles, MainWindowClassShowsTheProgramIcon)
{
    EXPECT_NE(GetClassLongPtrW(window, GCLP_HICON), 0);
    EXPECT_NE(GetClassLongPtrW(window, GCLP_HICONSM), 0);
}

TEST_F(DroppedFiles, APhotoOpensAndWhatIsNotAPhotoIsRefusedWithTheMessage)
{
    const qln::Image first = qln::readImage(folder / u8"снимок 1.jpg");
    const qln::Image second = qln::readImage(folder / u8"снимок 2.jpg");
    ASSERT_NE(first.width * 10000 + first.height, second.width * 10000 + second.height) << "the photos must differ";

    struct Case {
        const char* what;
        std::vector<fs::path> files;
        const qln::Image* opened;  // the photo open afterwards
        bool refused;              // the program's message was shown
    };
    const Case cases[] = {
        {"a photo in Cyrillic folders", {folder / u8"снимок 1.jpg"}, &first, false},
        {"a folder", {folder / u8"папка"}, &first, true},
        {"a text file named .jpg", {folder / u8"заметка.jpg"}, &first, true},
        {"a file that is gone", {folder / u8"нет такого.jpg"}, &first, true},
        {"two photos: the first opens", {folder / u8"снимок 2.jpg", folder / u8"снимок 1.jpg"}, &second, false},
        {"a folder while a photo is open", {folder}, &second, true},
    };
    for (const Case& c : cases) {
        drop(c.files);
        const std::vector<SeenBox> boxes = watcher->take();
        ASSERT_TRUE(IsWindow(window)) << c.what;
        EXPECT_EQ(app->image.width, c.opened->width) << c.what;
        EXPECT_EQ(app->image.height, c.opened->height) << c.what;
        EXPECT_EQ(app->image.pixels, c.opened->pixels) << c.what;
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0].caption, App::caption) << c.what;
            EXPECT_EQ(boxes[0].text, cannotOpen) << c.what;
        } else {
            EXPECT_TRUE(boxes.empty()) << c.what << ": " << (boxes.empty() ? "" : boxes[0].text);
        }
    }
}

}  // namespace
