/*
 * Exercises the atomic text writer and the bounded reader on real files in a temporary folder.
 * Most checks write first and read back through the pair, then count folder entries to catch
 * temporary files left behind. The reader's result has two kinds of nothing: no value for a path
 * it cannot or will not read, and an empty string for an empty file.
 */
#include "update/TextFile.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{

class TextFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = temporaryTestFolder("kqv-textfile");
        // The folder is removed and not made again, so a test's first write has to create it.
        std::filesystem::remove_all(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Counts direct children without descending, and throws if the folder does not exist.
    std::size_t entries() const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
            ++count;
        return count;
    }

    std::filesystem::path folder;
};

TEST_F(TextFileTest, WritesIntoAMissingFolderAndReplacesTheOldTextLeavingNoTemporaryFile)
{
    const auto path = folder / "sub" / "settings.txt";
    ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(path, "first=1\nlonger line\n"));
    ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(path, "b=2\n"));
    EXPECT_EQ(KorvaneQV::readTextFile(path, 100), "b=2\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "sub"), {}), 1);
}

TEST_F(TextFileTest, AFailedWriteKeepsTheOldFile)
{
    const auto path = folder / "ui-size.txt";
    ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(path, "old"));
    // A folder in the way of the rename makes the replacement fail.
    const auto blocked = folder / "blocked";
    // The inner folder matters: a rename may replace an empty folder on some systems, but not one
    // with content.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(KorvaneQV::writeTextFileAtomically(blocked, "new"));
    EXPECT_EQ(KorvaneQV::readTextFile(path, 100), "old");
    // The two are ui-size.txt and blocked; a temporary file left by the failed write would make
    // three.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(TextFileTest, ReadingGivesAtMostTheFirstBytes)
{
    const auto path = folder / "cache.txt";
    EXPECT_FALSE(KorvaneQV::readTextFile(path, 100).has_value());
    ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(path, ""));
    EXPECT_EQ(KorvaneQV::readTextFile(path, 100), "");
    std::string text;
    // The numbers 0 to 9999 with their line breaks come to 20 + 270 + 3600 + 45000 = 48890 bytes,
    // so the limit of 10000 below really cuts the text.
    for (int i = 0; i < 10000; ++i)
        text += std::to_string(i) + "\n";
    ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(path, text));
    EXPECT_EQ(KorvaneQV::readTextFile(path, 10000), text.substr(0, 10000));
    EXPECT_EQ(KorvaneQV::readTextFile(path, text.size()), text);
    EXPECT_EQ(KorvaneQV::readTextFile(path, text.size() + 1), text);
}

// Each would block a reader that opens or reads it like a file, or has no end.
TEST_F(TextFileTest, OnlyRegularFilesAreRead)
{
    std::filesystem::create_directories(folder / "folder");
    std::vector<std::filesystem::path> refused = {folder / "folder"};
#ifdef _WIN32
    // Windows treats these names as devices in whatever folder they are given, and CON stays one
    // with an extension.
    refused.push_back(folder / "NUL");
    refused.push_back(folder / "CON.txt");
#else
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    refused.push_back(folder / "fifo");
    refused.push_back("/dev/zero");
#endif
    for (const auto& path : refused)
    {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(KorvaneQV::readTextFile(path, 100).has_value());
    }
}

} // namespace
