// The user guide (docs/guide/index.html) against the program it describes.
//
// The guide marks every text it quotes from the program:
//   <span class="control">…</span>  a button, switch, list item or label of the window,
//   <span class="message">…</span>  a message or status text of the program,
//   <code class="option">…</code>   an option of quillon-batch.
// Controls are compared with the texts of the real main window, made here by
// the real App on the Qt shell; messages with the string literals of app/ and
// platform/qt/; options with what quillon-batch --help prints. Its pictures
// are compared with those quillon-guide-shots takes from the window now.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/image_io.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_shell.h"

namespace {

const std::filesystem::path sourceDir = QLN_SOURCE_DIR;
const std::filesystem::path binaryDir = QLN_BINARY_DIR;
const std::filesystem::path guideDir = sourceDir / "docs" / "guide";

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ----- what the guide quotes -----

struct Quote {
    std::string kind;  // control, message or option
    std::string text;
};

// The characters an HTML text may spell as entities, back as UTF-8.
std::string decodeEntities(const std::string& html)
{
    static const std::map<std::string, std::string> named = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
        {"laquo", "«"}, {"raquo", "»"}, {"mdash", "—"}, {"ndash", "–"}, {"times", "×"}};
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        const size_t end = html[i] == '&' ? html.find(';', i) : std::string::npos;
        if (end == std::string::npos || end - i > 10) {
            out += html[i];
            continue;
        }
        const std::string name = html.substr(i + 1, end - i - 1);
        const auto found = named.find(name);
        if (found == named.end()) throw std::runtime_error("unknown entity &" + name + ";");
        out += found->second;
        i = end;
    }
    return out;
}

// Every marked quote of an HTML text, in order. A quote holding markup of its
// own is refused: it could not be compared with the program's plain texts.
std::vector<Quote> quotesOf(const std::string& html)
{
    static const std::regex marked(R"re(<(span|code)\s+class="(control|message|option)"\s*>([\s\S]*?)</\1>)re");
    std::vector<Quote> quotes;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), marked); it != std::sregex_iterator(); ++it) {
        const std::string inner = (*it)[3].str();
        if (inner.find('<') != std::string::npos)
            throw std::runtime_error("markup inside a quote: " + inner);
        std::string text = decodeEntities(inner);
        // Line breaks of the HTML source are spaces on the page.
        text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
        quotes.push_back({(*it)[2].str(), text});
    }
    return quotes;
}

// ----- the program's own texts -----

// The string literals of C++ sources, adjacent literals joined as the compiler
// joins them, escapes \n \" \\ resolved.
std::vector<std::string> literalsOf(const std::string& source)
{
    std::vector<std::string> literals;
    std::string current;
    bool open = false;  // a literal is being joined
    size_t i = 0;
    const auto skipSpace = [&] {
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
    };
    while (i < source.size()) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i = source.find("*/", i);
            if (i == std::string::npos) break;
            i += 2;
            continue;
        }
        if (c == '\'') {  // a character literal: '"' must not open a string
            i = source.find('\'', i + (source[i + 1] == '\\' ? 3 : 2)) + 1;
            continue;
        }
        if (c != '"') {
            if (open && !std::isspace(static_cast<unsigned char>(c))) {
                literals.push_back(current);
                current.clear();
                open = false;
            }
            ++i;
            continue;
        }
        for (++i; i < source.size() && source[i] != '"'; ++i) {
            if (source[i] == '\\' && i + 1 < source.size()) {
                ++i;
                current += source[i] == 'n' ? '\n' : source[i];
            } else {
                current += source[i];
            }
        }
        ++i;
        open = true;
        skipSpace();
    }
    if (open) literals.push_back(current);
    return literals;
}

std::vector<std::string> programLiterals()
{
    std::vector<std::string> all;
    for (const char* folder : {"app", "platform/qt"}) {
        for (const auto& entry : std::filesystem::directory_iterator(sourceDir / folder)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            for (std::string& literal : literalsOf(readFile(entry.path()))) all.push_back(std::move(literal));
        }
    }
    return all;
}

// Dialogs that answer nothing: the window is only looked at.
class SilentDialogs : public qln::qt::Dialogs {
public:
    qln::Answer messageBox(QWidget*, const std::string&, const std::string&, qln::Icon, qln::Buttons) override
    {
        return qln::Answer::No;
    }
    std::optional<std::filesystem::path> openFile(QWidget*, const std::vector<qln::FileFilter>&) override
    {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pickFolder(QWidget*, const std::string&) override { return std::nullopt; }
};

struct WindowTexts {
    std::set<std::string> all;       // every text the window shows: buttons, switches, labels, list items, title
    std::set<std::string> switches;  // the push buttons' and check boxes' texts alone
};

// The texts of the real main window, as the program makes it.
WindowTexts windowTexts()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_guide";
    char* argv[] = {name, nullptr};
    WindowTexts texts;
    qln::qt::QtShell shell(argc, argv, std::make_unique<SilentDialogs>());
    if (!shell.initialise()) throw std::runtime_error("the Qt platform did not start");
    shell.setProgramFolder(binaryDir);  // the demo set and models beside the programs
    {
        App app(shell);
        app.instance = shell.instance();
        app.baseDir = shell.programFolder();
        const qln::Handle window = shell.createMainWindow(app, App::windowTitle, App::windowSize);
        if (window == qln::Handle::none) throw std::runtime_error("no main window");
        shell.show(window);
        QCoreApplication::processEvents();
        QWidget* main = shell.mainWindow();
        texts.all.insert(main->windowTitle().toStdString());
        for (QWidget* widget : main->findChildren<QWidget*>()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                texts.all.insert(button->text().toStdString());
                if (qobject_cast<QPushButton*>(widget) || qobject_cast<QCheckBox*>(widget))
                    texts.switches.insert(button->text().toStdString());
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                texts.all.insert(label->text().toStdString());
            } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
                for (int item = 0; item < list->count(); ++item) texts.all.insert(list->itemText(item).toStdString());
            }
        }
        shell.uninitialise();
    }
    texts.all.erase("");
    texts.switches.erase("");
    return texts;
}

std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error(command + " failed with status " + std::to_string(status));
    return output;
}

// The options quillon-batch --help lists: each line's leading option names.
std::set<std::string> batchOptions()
{
    const std::string help = commandOutput("'" + (binaryDir / "quillon-batch").string() + "' --help");
    std::set<std::string> options;
    static const std::regex option(R"(^\s+(--?[a-z][a-z-]*))");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (std::regex_search(line, found, option)) options.insert(found[1].str());
    }
    return options;
}

// ----- the check itself -----

struct ProgramTexts {
    std::set<std::string> controls;
    std::vector<std::string> literals;
    std::set<std::string> options;
};

// The quotes that are not the program's own, as "kind: text".
std::vector<std::string> strangers(const std::vector<Quote>& quotes, const ProgramTexts& program)
{
    std::vector<std::string> missing;
    for (const Quote& quote : quotes) {
        bool known = false;
        if (quote.kind == "control") {
            known = program.controls.count(quote.text) > 0;
        } else if (quote.kind == "message") {
            known = std::any_of(program.literals.begin(), program.literals.end(), [&](const std::string& literal) {
                return literal.find(quote.text) != std::string::npos;
            });
        } else if (quote.kind == "option") {
            // An option may be quoted with its value: "--coco FILE".
            known = program.options.count(quote.text.substr(0, quote.text.find(' '))) > 0;
        }
        if (!known) missing.push_back(quote.kind + ": " + quote.text);
    }
    return missing;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) text += "\n  " + item;
    return text;
}

class GuideText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        html = new std::string(readFile(guideDir / "index.html"));
        const WindowTexts window = windowTexts();
        program = new ProgramTexts{window.all, programLiterals(), batchOptions()};
        switches = new std::set<std::string>(window.switches);
    }
    static void TearDownTestSuite()
    {
        delete html;
        delete program;
        delete switches;
    }
    static std::string* html;
    static ProgramTexts* program;
    static std::set<std::string>* switches;
};
std::string* GuideText::html = nullptr;
ProgramTexts* GuideText::program = nullptr;
std::set<std::string>* GuideText::switches = nullptr;

TEST_F(GuideText, WhatTheProgramIsMadeOfIsFound)
{
    // The sources of the comparison are there at all: the window with its
    // controls, the literals, the batch tool's options.
    EXPECT_GE(program->controls.size(), 30u);
    EXPECT_GE(switches->size(), 25u);
    EXPECT_TRUE(program->controls.count("Найти зубы"));
    EXPECT_TRUE(program->options.count("--review"));
    EXPECT_TRUE(program->options.count("--coco"));
    EXPECT_GE(program->literals.size(), 100u);
}

TEST_F(GuideText, EveryQuotedTextIsTheProgramsOwn)
{
    const std::vector<Quote> quotes = quotesOf(*html);
    std::map<std::string, int> perKind;
    for (const Quote& quote : quotes) ++perKind[quote.kind];
    EXPECT_GE(perKind["control"], 30);
    EXPECT_GE(perKind["message"], 3);
    EXPECT_GE(perKind["option"], 3);
    const std::vector<std::string> missing = strangers(quotes, *program);
    EXPECT_TRUE(missing.empty()) << "the guide quotes texts the program does not have:" << joined(missing);
}

TEST_F(GuideText, EveryButtonAndSwitchOfTheWindowIsDescribed)
{
    std::set<std::string> quoted;
    for (const Quote& quote : quotesOf(*html))
        if (quote.kind == "control") quoted.insert(quote.text);
    std::vector<std::string> undescribed;
    for (const std::string& text : *switches)
        if (!quoted.count(text)) undescribed.push_back(text);
    EXPECT_TRUE(undescribed.empty()) << "buttons and switches the guide does not name:" << joined(undescribed);
}

TEST_F(GuideText, TheBatchToolsReviewCocoAndOutAreDescribed)
{
    std::set<std::string> quoted;
    for (const Quote& quote : quotesOf(*html))
        if (quote.kind == "option") quoted.insert(quote.text.substr(0, quote.text.find(' ')));
    for (const char* option : {"--review", "--coco", "--out"}) EXPECT_TRUE(quoted.count(option)) << option;
}

// The check finds a misspelled quote of each kind, and only those.
TEST_F(GuideText, AMisspelledQuoteIsFound)
{
    struct Case {
        const char* html;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {R"(<span class="control">Найти зубы</span> <span class="control">Найти зубь</span>)",
         {"control: Найти зубь"}},
        {R"(<span class="control">Сложный зуб (больше ткани)</span><span class="control">Сложный зуб</span>)",
         {"control: Сложный зуб"}},
        {R"(<span class="control">&lt;</span> <span class="control">Кисть&nbsp;+</span>)", {}},
        {R"(<span class="message">Откройте JPG или PNG</span><span class="message">Откройте JPEG или PNG</span>)",
         {"message: Откройте JPEG или PNG"}},
        {R"(<code class="option">--coco FILE</code> <code class="option">--cocoa</code>)", {"option: --cocoa"}},
        {R"(<code class="option">--review</code> <code class="option">-review</code>)", {"option: -review"}},
    };
    for (const Case& c : cases) EXPECT_EQ(strangers(quotesOf(c.html), *program), c.missing) << c.html;
    EXPECT_THROW(quotesOf(R"(<span class="control">Найти <b>зубы</b></span>)"), std::runtime_error);
    EXPECT_THROW(quotesOf(R"(<span class="control">&bogus;</span>)"), std::runtime_error);
}

TEST(GuideLiterals, AdjacentLiteralsAreJoinedAndEscapesResolved)
{
    const std::vector<std::string> found = literalsOf(
        "// \"not this\"\nconst char* a = \"one \"\n   \"two\\n\"; char q = '\"'; /* \"nor this\" */ f(\"x\", \"y\\\"z\");");
    EXPECT_EQ(found, (std::vector<std::string>{"one two\n", "x", "y\"z"}));
}

// ----- the page -----

std::vector<std::string> attributes(const std::string& html, const std::string& tag, const std::string& name)
{
    const std::regex pattern("<" + tag + R"(\b[^>]*\b)" + name + R"re(="([^"]*)")re");
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1].str());
    return values;
}

TEST(GuidePage, StandsAloneInRussianForPhoneAndDesktop)
{
    const std::string html = readFile(guideDir / "index.html");
    EXPECT_NE(html.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
              std::string::npos);
    // Nothing is fetched from elsewhere: no address with a scheme or a host in
    // any attribute, no script or style sheet file, no imports in the style.
    EXPECT_EQ(std::regex_search(html, std::regex(R"re(\b(src|href|srcset|action)="([a-z]+:|//))re")), false);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("@import"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
}

TEST(GuidePage, EveryPictureIsThereWithItsTextAndEveryPictureIsShown)
{
    const std::string html = readFile(guideDir / "index.html");
    const std::vector<std::string> sources = attributes(html, "img", "src");
    ASSERT_GE(sources.size(), 5u);
    EXPECT_EQ(attributes(html, "img", "alt").size(), sources.size()) << "every picture has its alt text";
    std::set<std::string> shown;
    for (const std::string& source : sources) {
        EXPECT_TRUE(std::filesystem::is_regular_file(guideDir / source)) << source;
        shown.insert(source);
    }
    for (const auto& entry : std::filesystem::directory_iterator(guideDir / "img"))
        EXPECT_TRUE(shown.count("img/" + entry.path().filename().string()))
            << entry.path().filename() << " is in docs/guide/img but the guide does not show it";
}

// ----- the pictures -----

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/qln-guide-test.XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

std::set<std::string> pngNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
    return names;
}

// The committed pictures are what quillon-guide-shots takes from the window
// now: the same set, the same sizes, and at most a few pixels apart (so that a
// changed text, control, colour or proposal is caught; scripts/guide-screenshots
// takes them again).
TEST(GuidePictures, AreTheProgramsWindowAsItIsNow)
{
    TempFolder taken;
    const std::string command = "QT_QPA_PLATFORM=offscreen '" + (binaryDir / "quillon-guide-shots").string() + "' '" +
                                taken.path.string() + "' 2>&1";
    ASSERT_NO_THROW(commandOutput(command)) << command;
    const std::set<std::string> now = pngNames(taken.path);
    ASSERT_GE(now.size(), 5u);
    ASSERT_EQ(pngNames(guideDir / "img"), now) << "run scripts/guide-screenshots";
    for (const std::string& name : now) {
        const qln::Image committed = qln::readImage(guideDir / "img" / name);
        const qln::Image fresh = qln::readImage(taken.path / name);
        ASSERT_EQ(committed.width, fresh.width) << name << ": run scripts/guide-screenshots";
        ASSERT_EQ(committed.height, fresh.height) << name << ": run scripts/guide-screenshots";
        size_t apart = 0;
        for (size_t i = 0; i + 4 <= committed.pixels.size(); i += 4) {
            int largest = 0;
            for (size_t c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(committed.pixels[i + c]) - int(fresh.pixels[i + c])));
            if (largest > 24) ++apart;
        }
        EXPECT_LE(apart, 16u) << name << " differs from the window in " << apart
                              << " pixels: run scripts/guide-screenshots";
    }
}

}  // namespace
