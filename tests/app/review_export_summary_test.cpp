// The export summary names the export folder in UTF-8, whatever the folder's
// name holds: the user's folders often carry Cyrillic names.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::TempDir;
using qln::test::FakeShell;

// The scripted shell answers the folder picker with a Cyrillic-named parent, and the summary box
// is then compared with the path of the folder that the export really made on disk.
TEST(ExportSummary, FolderNamedInUtf8)
{
    TempDir dir;
    const std::filesystem::path parent = dir.path() / std::filesystem::path(u8"Снимки пациентов");
    std::filesystem::create_directory(parent);
    FakeShell shell;
    const auto app = shell.start();
    app->image = fixtures::photo(40, 30);
    qln::Tooth tooth = fixtures::block({5, 5, 10, 10}, 1);
    // An unreviewed object would bring up a question first, and the box count below would no
    // longer be one.
    tooth.reviewed = true;
    app->teeth = {tooth};
    shell.folderResults = {parent};
    shell.press(controlId::exportAll);

    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(parent)) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(made[0] / "tooth-T001.png"));
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    // The bytes are copied one by one because u8string() gives char8_t text; string() could go
    // through the local code page on Windows.
    const std::u8string folder = made[0].u8string();
    EXPECT_EQ(shell.messageBoxes[0].text,
              "Экспортировано: 1\nОшибок: 0\nПапка: " + std::string(folder.begin(), folder.end()));
    // On Windows the separator is a wchar_t, hence the cast.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_NE(shell.messageBoxes[0].text.find("Снимки пациентов" + separator + "dental-"), std::string::npos);
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Information);
}

}  // namespace
