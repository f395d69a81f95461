/*
 * Exercises writing a text file by replacement and reading it back under a size limit, on the real
 * file system. Each test works in its own temporary folder, which is removed before and after the
 * test.
 */
#include "update/TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

class TextFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test name in the path keeps tests apart, and the removal clears what an interrupted
        // run left. The folder is not created here, so the first write has to do it.
        folder = std::filesystem::temp_directory_path() /
                 ("kqv-textfile-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::size_t entries() const
    {
        std::size_t count = 0;
        // Counts direct children only, so a subfolder is one entry whatever it holds.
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
    // The second text is shorter, so overwriting in place would leave a tail of the first.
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
    // The inner folder makes the target non-empty, and a rename cannot replace a non-empty folder.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(KorvaneQV::writeTextFileAtomically(blocked, "new"));
    EXPECT_EQ(KorvaneQV::readTextFile(path, 100), "old");
    // The two entries are ui-size.txt and blocked; a leftover temporary file would be a third.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(TextFileTest, ReadingRefusesMissingAndOversizedFiles)
{
    const auto path = folder / "cache.txt";
    EXPECT_FALSE(KorvaneQV::readTextFile(path, 100).has_value());
    ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(path, std::string(101, 'x')));
    EXPECT_FALSE(KorvaneQV::readTextFile(path, 100).has_value());
    // The limit is inclusive: 101 bytes are refused at 100 and read at 101.
    EXPECT_EQ(KorvaneQV::readTextFile(path, 101)->size(), 101u);
}

} // namespace
