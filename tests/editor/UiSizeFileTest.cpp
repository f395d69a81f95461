/*
 * Checks the one-line text form of the editor's size, the file that holds it and the registry that
 * keeps a state for each controller. A line is a mode, a scale in percent, a width and a height;
 * parsing and formatting both bring values into range, and a line that cannot be read gives the
 * default, auto 100 1180 640. The registry falls back on the file for a controller it has no entry
 * for, so the registry test writes the file before it registers anything. Tests that touch the
 * file first create a ScopedDocumentsFolder to redirect it.
 */
#include "editor/UiSizeFile.h"
#include "editor/UiSizeRegistry.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "update/TextFile.h"

#include "public.sdk/source/vst/vsteditcontroller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace KorvaneQV;

namespace
{

// The scale is compared with a small tolerance because it is worked out from a whole percentage.
void expectState(const UiSizeState& s, int32_t mode, double scale, int32_t width, int32_t height)
{
    EXPECT_EQ(s.mode, mode);
    EXPECT_NEAR(s.scale, scale, 1e-12);
    EXPECT_EQ(s.width, width);
    EXPECT_EQ(s.height, height);
}

TEST(UiSizeFile, AcceptedLines)
{
    const struct
    {
        const char* line;
        UiSizeState expected;
    } cases[] = {
        {"fixed 150 1400 800", {kUiSizeFixed, 1.5, 1400, 800}},
        {"auto 500 100 5000", {kUiSizeAuto, 4.0, 960, 2400}},
        {"fixed 500 1180 640", {kUiSizeFixed, 2.0, 1180, 640}},
        {"  auto\t125   1000 600\r", {kUiSizeAuto, 1.25, 1000, 600}},
        {"auto +100 1180 640 and more words", {kUiSizeAuto, 1.0, 1180, 640}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Starts from values that no case expects, so a field the parser left unset would show.
        UiSizeState state{kUiSizeFixed, 1.75, 1111, 777};
        ASSERT_TRUE(parseUiSizeLine(c.line, state));
        expectState(state, c.expected.mode, c.expected.scale, c.expected.width, c.expected.height);
    }
}

TEST(UiSizeFile, RefusedLinesLeaveTheStateAlone)
{
    // Numbers are plain whole decimals from 1 to 100000: no sign below zero, fraction, exponent or
    // hex. So 5000 is accepted and limited, but 100001 is refused, as is a number too long for an
    // integer. The mode is case-sensitive.
    for (const char* line :
         {"Auto 100 1180 640", "auto 100 1180", "auto 100 0 640", "auto 1e2 1180 640",
          "auto 100 1180.0 640", "auto 100 1180 100001", "auto -100 1180 640", "auto 0x64 1180 640",
          "", "fixed 99999999999999999999 1180 640"})
    {
        SCOPED_TRACE(line);
        UiSizeState state{kUiSizeFixed, 1.75, 1111, 777};
        EXPECT_FALSE(parseUiSizeLine(line, state));
        expectState(state, kUiSizeFixed, 1.75, 1111, 777);
    }
}

TEST(UiSizeFile, FormatsTheSanitisedState)
{
    EXPECT_EQ(formatUiSizeLine({}), "auto 100 1180 640\n");
    // A scale a hair off 1.15 is written as a whole 115.
    EXPECT_EQ(formatUiSizeLine({kUiSizeFixed, 1.1500000000000001, 1400, 800}),
              "fixed 115 1400 800\n");
    // An unknown mode is written as auto, and the other fields are limited: 9.0 to 400 percent, 10
    // to 960 and 99999 to 2400.
    EXPECT_EQ(formatUiSizeLine({5, 9.0, 10, 99999}), "auto 400 960 2400\n");
}

TEST(UiSizeFile, SavesAndLoadsInTheDocumentsFolder)
{
    const ScopedDocumentsFolder documents;
    // No file exists yet, and that gives the default, not an error.
    expectState(loadUiSizeFile(), kUiSizeAuto, 1.0, 1180, 640);
    ASSERT_TRUE(saveUiSizeFile({kUiSizeFixed, 1.25, 1600, 900}));
    EXPECT_EQ(uiSizeFilePath().filename(), "ui-size.txt");
    EXPECT_EQ(readTextFile(uiSizeFilePath(), 100), "fixed 125 1600 900\n");
    expectState(loadUiSizeFile(), kUiSizeFixed, 1.25, 1600, 900);

    // Only the first line counts, and a damaged one gives the default.
    ASSERT_TRUE(writeTextFileAtomically(uiSizeFilePath(), "auto 150 1000 700\nfixed 200 960 560"));
    expectState(loadUiSizeFile(), kUiSizeAuto, 1.5, 1000, 700);
    // The fields must share a line; the two numbers after the line break do not complete the first
    // one.
    ASSERT_TRUE(writeTextFileAtomically(uiSizeFilePath(), "auto 150\n1000 700\n"));
    expectState(loadUiSizeFile(), kUiSizeAuto, 1.0, 1180, 640);
}

TEST(UiSizeFile, OnlyTheFirstLineOfALargeFileIsRead)
{
    const ScopedDocumentsFolder documents;
    const std::string tail(100000, 'x');
    struct Case
    {
        std::string text;
        UiSizeState expected;
    };
    // The second text has no line break at all: its four fields still count, although the line
    // goes on for 100000 characters.
    const Case cases[] = {
        {"fixed 150 1400 800\n" + tail, {kUiSizeFixed, 1.5, 1400, 800}},
        {"fixed 150 1400 800 " + tail, {kUiSizeFixed, 1.5, 1400, 800}},
    };
    for (const Case& c : cases)
    {
        // Only the start is shown on a failure; the whole text would flood the output.
        SCOPED_TRACE(c.text.substr(0, 20));
        ASSERT_TRUE(writeTextFileAtomically(uiSizeFilePath(), c.text));
        const UiSizeState& e = c.expected;
        expectState(loadUiSizeFile(), e.mode, e.scale, e.width, e.height);
    }
    // Wherever the end of what is read falls in a long line, a number it cuts is not misread.
    for (std::size_t padding = 3500; padding < 4700; ++padding)
    {
        SCOPED_TRACE(padding);
        ASSERT_TRUE(writeTextFileAtomically(
            uiSizeFilePath(), "fixed 150 1400 " + std::string(padding, ' ') + "800 more words"));
        const UiSizeState state = loadUiSizeFile();
        EXPECT_TRUE(state.height == 800 || state.height == UiSizeState{}.height) << state.height;
    }
}

#ifndef _WIN32
TEST(UiSizeFile, AFifoInPlaceOfTheFileGivesTheDefaultAtOnce)
{
    const ScopedDocumentsFolder documents;
    // mkfifo does not create missing folders.
    std::filesystem::create_directories(uiSizeFilePath().parent_path());
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a loader
    // that waited would hang the test and with it the host.
    ASSERT_EQ(mkfifo(uiSizeFilePath().c_str(), 0600), 0);
    expectState(loadUiSizeFile(), kUiSizeAuto, 1.0, 1180, 640);
}
#endif

TEST(UiSizeFile, WithoutADocumentsFolderNothingIsSaved)
{
    const ScopedDocumentsFolder none(ScopedDocumentsFolder::Kind::Missing);
    // An empty path is the sign that there is no folder; saving then reports false and loading
    // gives the default.
    EXPECT_TRUE(uiSizeFilePath().empty());
    EXPECT_FALSE(saveUiSizeFile({kUiSizeFixed, 1.25, 1600, 900}));
    expectState(loadUiSizeFile(), kUiSizeAuto, 1.0, 1180, 640);
}

TEST(UiSizeRegistry, KeepsOneStateAndViewPerController)
{
    const ScopedDocumentsFolder documents;
    ASSERT_TRUE(saveUiSizeFile({kUiSizeFixed, 1.5, 1400, 800}));
    Steinberg::Vst::EditController first;
    Steinberg::Vst::EditController second;
    UiSizeRegistry& registry = UiSizeRegistry::instance();

    // Without an entry: the file is read, and nothing is stored.
    registry.set(&first, {kUiSizeAuto, 2.0, 1000, 600});
    expectState(registry.get(&first), kUiSizeFixed, 1.5, 1400, 800);

    registry.registerController(&first);
    registry.registerController(&second);
    // States are limited on the way in: 3.0 becomes 2.0 and 100 becomes 960. The other controller
    // keeps what the file gave.
    registry.set(&first, {kUiSizeFixed, 3.0, 100, 600});
    expectState(registry.get(&first), kUiSizeFixed, 2.0, 960, 600);
    expectState(registry.get(&second), kUiSizeFixed, 1.5, 1400, 800);

    // Registering again keeps the entry; a new file changes only controllers that have none.
    ASSERT_TRUE(saveUiSizeFile({}));
    registry.registerController(&first);
    expectState(registry.get(&first), kUiSizeFixed, 2.0, 960, 600);

    int viewA = 0;
    int viewB = 0;
    // The addresses serve as identities only. There is no view behind them, so the registry may
    // store and compare them but not call through them.
    auto* a = reinterpret_cast<QvEditorView*>(&viewA);
    auto* b = reinterpret_cast<QvEditorView*>(&viewB);
    registry.attachView(&first, a);
    EXPECT_EQ(registry.viewFor(&first), a);
    EXPECT_EQ(registry.viewFor(&second), nullptr);
    // Detaching a view that is not the attached one changes nothing, so an old view that goes late
    // cannot remove its successor.
    registry.detachView(&first, b);
    EXPECT_EQ(registry.viewFor(&first), a);
    registry.detachView(&first, a);
    EXPECT_EQ(registry.viewFor(&first), nullptr);

    registry.unregisterController(&first);
    // Without an entry attaching is ignored too, and get() reads the file again, which now holds
    // the default.
    registry.attachView(&first, a);
    EXPECT_EQ(registry.viewFor(&first), nullptr);
    expectState(registry.get(&first), kUiSizeAuto, 1.0, 1180, 640);
    // The registry outlives this test, while the controllers are on the stack; an entry left
    // behind would be keyed by a dead address.
    registry.unregisterController(&second);
}

} // namespace
