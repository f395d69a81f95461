/*
 * Runs presets from file to parameter and back: the tests write and read files in a presets folder
 * of their own and compare them with what the store lists and what the controller holds. One
 * fixture calls the store directly, the derived one goes through the functions bound to a fake
 * webview. Both work on the same controller and folder, and the first use of a store fills that
 * folder with the factory presets and a marker file. Some tests therefore open a second store on
 * the folder, because what lasts between sessions is on disk.
 */
#include "controller/PresetStore.h"
#include "controller/KorvaneQVController.h"
#include "controller/PresetBindings.h"
#include "controller/PresetFile.h"
#include "plugin/ParameterTable.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebview.h"
#include "update/TextFile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;

namespace
{

// The detour through u8string makes the path take the bytes as UTF-8 on every platform. A path
// built from a plain std::string uses the native narrow encoding, which on Windows need not be
// UTF-8.
fs::path utf8Path(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

// A documents folder of the test's own, through the variable the platform reads.
class PresetStoreTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(controller->initialize(host), kResultOk); }
    void TearDown() override { controller->terminate(); }

    // A file that cannot be read gives "(missing)", so a comparison fails with a readable message
    // instead of an exception from an empty optional.
    std::string file(const fs::path& path)
    {
        return readTextFile(path, 1 << 16).value_or("(missing)");
    }
    // Writes behind the store's back: no name check, no factory presets, no change of the current
    // preset. The name may hold a category, so "Quality/Mixing (Balanced)" lands in the Quality
    // folder. A failed assertion here leaves only this helper, and the test goes on.
    void writePreset(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(writeTextFileAtomically(presets / utf8Path(name + kPresetExtension), text));
    }
    double value(ParamID id) { return controller->getParamNormalized(id); }

    // The order of these members matters. The folder comes first because the path below is derived
    // from it, and because the controller and store must find it in place; being first, it is also
    // destroyed last.
    const ScopedDocumentsFolder documents;
    const fs::path presets = documents.productFolder() / "presets";
    IPtr<Steinberg::Vst::HostApplication> host = makeHostApplication();
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    PresetStore store{*controller};
};

// Plain pairs and vectors let a test compare the whole listing at once, order included.
std::vector<std::pair<std::string, std::vector<std::string>>> listing(PresetStore& store)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    for (const PresetCategory& category : store.listCategories())
        result.emplace_back(category.name, category.presets);
    return result;
}

// The line end follows the last part too, so {"1"} gives "1" plus one line end.
std::string lines(std::initializer_list<const char*> parts)
{
    std::string text;
    for (const char* part : parts)
        (text += part) += kPresetLineEnd;
    return text;
}

TEST_F(PresetStoreTest, FirstUseInstallsTheFactoryPresetsAndTheMarker)
{
    using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The listing itself is the first use, so it has to install the files before it can return
    // them.
    EXPECT_EQ(
        listing(store),
        (Listing{{"Drums", {"Hat mic, negative rail", "Overheads, 10 dB headroom", "Snare bottom"}},
                 {"Quality", {"Mixdown (High)", "Mixing (Balanced)", "Tracking (Fast)"}}}));
    EXPECT_EQ(file(presets / ".factory-presets"), lines({"1"}));
    EXPECT_EQ(
        file(presets / "Drums" / "Snare bottom.korvaneqvpreset"),
        lines({"# KorvaneQV preset", "100=0.5", "101=0.833055556", "102=0.833055556", "103=1",
               "104=0.466666667", "106=1", "1000=0", "1100=0", "1101=0.5", "1102=0", "1103=0.5"}));

    // A preset saved without a folder is listed under "Custom", ahead of the factory categories.
    ASSERT_TRUE(store.save("My setting"));
    const auto withCustom = listing(store);
    ASSERT_EQ(withCustom.size(), 3u);
    EXPECT_EQ(withCustom[0],
              (std::pair<std::string, std::vector<std::string>>{"Custom", {"My setting"}}));
}

TEST_F(PresetStoreTest, ADeletedFactoryPresetComesBackOnlyWithoutTheMarker)
{
    // This is the store's first use, so the removal succeeds only if the factory presets are
    // installed before it.
    ASSERT_TRUE(store.remove("Drums/Snare bottom"));
    const fs::path snare = presets / "Drums" / "Snare bottom.korvaneqvpreset";
    {
        // A new store has only the disk to go by, so it is the marker that keeps the deleted
        // preset away.
        PresetStore reopened(*controller);
        reopened.listCategories();
        EXPECT_FALSE(fs::exists(snare));
    }
    fs::remove(presets / ".factory-presets");
    // Without the marker the install runs again, but it may only fill gaps: the deleted file
    // returns and this changed one stays as it is.
    writePreset("Quality/Mixing (Balanced)", "# mine\n100=0\n"); // a user's edit of a factory file
    PresetStore reopened(*controller);
    reopened.listCategories();
    EXPECT_TRUE(fs::exists(snare));
    EXPECT_EQ(file(presets / "Quality" / "Mixing (Balanced).korvaneqvpreset"), "# mine\n100=0\n");
}

TEST_F(PresetStoreTest, NamesArePlainFileNamesOnEveryPlatform)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\x9fe" would
    // be read as one escape.
    for (const char* name : {"a", "Drums/Snare bottom", ".hidden x", "a.b",
                             "Gr\xc3\xb6\xc3\x9f"
                             "e/\xe6\x9d\x8e"})
        EXPECT_TRUE(isValidPresetName(name)) << name;
    // Each part of a name is checked, so "Drums/COM1" fails for its second half. Case and
    // extension do not rescue a device name, as "nul" and "lpt9.txt" show, and one folder level is
    // the limit.
    for (const char* name :
         {"",      "/a",  "a/",   "a//b",       "a\\b",     "C:x",       ".",
          "a/..",  " ",   ". ",   "Drums/ ",    "a/b/c",    "tab\there", "del\x7f",
          "a<b",   "a>b", "a\"b", "a|b",        "a?b",      "a*b",       "ends.",
          "ends ", "CON", "nul",  "Drums/COM1", "lpt9.txt", "aux.x"})
        EXPECT_FALSE(isValidPresetName(name)) << name;
    // The explicit length carries the zero byte into the string. Without it the string would end
    // at "a", which is a valid name.
    EXPECT_FALSE(isValidPresetName(std::string("a\0b", 3)));
    // The device names Windows added later, and the numbered ones it accepts beyond 1 to 9.
    for (const char* name : {"COM0", "lpt0.x", "COM\xC2\xB9", "Drums/lpt\xC2\xB2",
                             "LPT\xC2\xB3.txt", "CONIN$", "conout$.log"})
        EXPECT_FALSE(isValidPresetName(name)) << name;
    // Only the whole part before the dot counts as a device name: "COM10" and "CONSOLE" merely
    // begin with one, and "x.CON" has it as the extension.
    for (const char* name :
         {"CONSOLE", "COM10", "LPT\xC2\xB4", "COM\xC2\xB9\xC2\xB9", "CONIN", "x.CON"})
        EXPECT_TRUE(isValidPresetName(name)) << name;
}

TEST_F(PresetStoreTest, LoadingAppliesTheFileAndDefaultsTheGroupsItLacks)
{
    controller->setParamNormalized(kThresholdPosId, 0.25);
    controller->setParamNormalized(kHeavyClipId, 1.0);
    controller->setParamNormalized(kDeClickId, 1.0);
    controller->setParamNormalized(kDeClickSensitivityId, 0.9);

    // A file without a single value counts as a failed load, and the parameters stay untouched.
    writePreset("header only", "# KorvaneQV preset\n");
    EXPECT_FALSE(store.load("header only"));
    EXPECT_EQ(value(kHeavyClipId), 1.0);
    EXPECT_FALSE(store.load("missing"));

    writePreset("quality", "# KorvaneQV preset\r\n100=1\r\n");
    ASSERT_TRUE(store.load("quality"));
    EXPECT_EQ(value(kQualityId), 1.0);
    // Parameters the file lacks are treated in two ways: this threshold keeps its 0.25, while
    // heavy clip, de-click and its sensitivity go back to their defaults, the last from 0.9 to
    // 0.5.
    EXPECT_EQ(value(kThresholdPosId), 0.25);
    EXPECT_EQ(value(kHeavyClipId), 0.0);
    EXPECT_EQ(value(kDeClickId), 0.0);
    EXPECT_EQ(value(kDeClickSensitivityId), 0.5);
    EXPECT_EQ(value(kDeCrackleAmountId), 0.5);
    EXPECT_EQ(controller->currentPreset().name, "quality");
    // The preset's own values are just those from the file; the defaults applied beside them are
    // not added.
    EXPECT_EQ(controller->currentPreset().values, (std::map<uint32_t, double>{{kQualityId, 1.0}}));
}

TEST_F(PresetStoreTest, PresetLinesAreReadLikeTheCLibraryReadsThem)
{
    struct Case
    {
        const char* line;
        bool applied;
        double value;
    };
    // Numbers follow strtod, then are clamped to 0 to 1: "abc" reads as 0, "2" becomes 1 and "-3"
    // becomes 0. Values that are not finite drop the line, 1e999 included, since it overflows a
    // double. The last id is 2^32 + 100 and would pass for 100 if it were cut to 32 bits.
    const Case cases[] = {
        {"100=2", true, 1.0},
        {"100=abc", true, 0.0},
        {" 100=0.5", true, 0.5},
        {"+100=0.5", true, 0.5},
        {"100=0.25 trailing", true, 0.25},
        {"100=-3", true, 0.0},
        {"100 =0.5", false, 0},
        {"100=nan", false, 0},
        {"100=inf", false, 0},
        {"100=1e999", false, 0},
        {"1=1", false, 0},
        {"105=1", false, 0},
        {"9999=1", false, 0},
        {"x=1", false, 0},
        {"100", false, 0},
        {"#100=1", false, 0},
        {"4294967396=1", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const std::vector<PresetLine> read = readPresetLines(std::string(c.line) + "\n");
        // The assertion on the size also guards read[0] below, which must not be touched when the
        // line was dropped.
        ASSERT_EQ(read.size(), c.applied ? 1u : 0u);
        if (c.applied)
        {
            EXPECT_EQ(read[0].id, static_cast<uint32_t>(kQualityId));
            EXPECT_EQ(read[0].value, c.value);
        }
    }
}

TEST_F(PresetStoreTest, TheBaselineFollowsLoadsSavesAndDeletes)
{
    ASSERT_TRUE(store.load("Drums/Snare bottom"));
    EXPECT_EQ(controller->currentPreset().name, "Drums/Snare bottom");
    EXPECT_NEAR(controller->baselineValue(kOutputTrimId), 0.466666667, 1e-12);
    EXPECT_EQ(controller->baselineValue(kDeltaId), 0.0); // not saved: the default
    EXPECT_EQ(controller->baselineValue(kRenderBoostId), 1.0);
    // An unknown id gives -1, which lies outside the normalized range and so cannot be mistaken
    // for a value.
    EXPECT_EQ(controller->baselineValue(9999), -1.0);

    // Saving makes "Other" the current preset, so deleting a different one leaves it current.
    // Deleting "Other" itself clears both name and values.
    ASSERT_TRUE(store.save("Other"));
    ASSERT_TRUE(store.remove("Drums/Snare bottom"));
    EXPECT_EQ(controller->currentPreset().name, "Other");
    ASSERT_TRUE(store.remove("Other"));
    EXPECT_EQ(controller->currentPreset().name, "");
    EXPECT_TRUE(controller->currentPreset().values.empty());
    EXPECT_FALSE(store.remove("Other"));
}

TEST_F(PresetStoreTest, NonAsciiNamesRoundTrip)
{
    const std::string name = "Gitarren/Gr\xc3\xb6\xc3\x9f"
                             "e \xe6\x9d\x8e";
    controller->setParamNormalized(kOutputTrimId, 0.2);
    ASSERT_TRUE(store.save(name));
    EXPECT_TRUE(fs::exists(presets / utf8Path("Gitarren") /
                           utf8Path("Gr\xc3\xb6\xc3\x9f"
                                    "e \xe6\x9d\x8e.korvaneqvpreset")));
    // The value is moved away from the saved one, so that 0.2 can only come back from the file.
    controller->setParamNormalized(kOutputTrimId, 0.9);
    ASSERT_TRUE(store.load(name));
    EXPECT_EQ(value(kOutputTrimId), 0.2);
    bool listed = false;
    for (const PresetCategory& category : store.listCategories())
        listed |= category.name == "Gitarren" &&
                  category.presets == std::vector<std::string>{"Gr\xc3\xb6\xc3\x9f"
                                                               "e \xe6\x9d\x8e"};
    EXPECT_TRUE(listed);
}

TEST_F(PresetStoreTest, NumbersIgnoreTheHostsLocale)
{
    // The locale belongs to the whole process. The results are therefore kept in variables and "C"
    // is set again before the first assertion, which could otherwise leave the test with a decimal
    // comma still in force.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (german == nullptr)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    controller->setParamNormalized(kThresholdPosId, 0.833055556);
    const bool saved = store.save("comma");
    controller->setParamNormalized(kThresholdPosId, 0.0);
    const bool loaded = store.load("comma");
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(saved && loaded);
    EXPECT_NE(file(presets / "comma.korvaneqvpreset").find("101=0.833055556"), std::string::npos);
    EXPECT_EQ(value(kThresholdPosId), 0.833055556);
}

TEST_F(PresetStoreTest, NoDocumentsFolderMeansNoPresets)
{
    // This has to precede store2, which is meant to find no documents folder.
    const ScopedDocumentsFolder missing(ScopedDocumentsFolder::Kind::Missing);
    PresetStore store2(*controller);
    EXPECT_TRUE(store2.folder().empty());
    EXPECT_TRUE(store2.listCategories().empty());
    EXPECT_FALSE(store2.save("a"));
    EXPECT_FALSE(store2.load("a"));
}

#ifndef _WIN32
TEST_F(PresetStoreTest, AFailedOverwriteKeepsTheOldPreset)
{
    controller->setParamNormalized(kOutputTrimId, 0.2);
    ASSERT_TRUE(store.save("kept"));
    const std::string before = file(presets / "kept.korvaneqvpreset");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error the store can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops; the hard limit stays, so the old value can be set again without
    // privileges.
    small.rlim_cur = 40; // the disk fills up inside the file
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    controller->setParamNormalized(kOutputTrimId, 0.9);
    const bool overwritten = store.save("kept");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(overwritten);
    EXPECT_EQ(file(presets / "kept.korvaneqvpreset"), before);
    // The four entries are the marker, Drums, Quality and the kept preset; the iterator does not
    // descend into folders.
    EXPECT_EQ(std::distance(fs::directory_iterator(presets), {}), 4); // no temporary file left
}
#endif

// The store through its page functions, as the editor's page calls them.
class PresetPageTest : public PresetStoreTest
{
protected:
    // The base runs first so that the controller is initialized before the page functions are
    // bound.
    void SetUp() override
    {
        PresetStoreTest::SetUp();
        bindings.Bind(&webview);
    }

    FakeWebview webview;
    PresetBindings bindings{controller.get()};
};

using webbridge::json;

TEST_F(PresetPageTest, AFolderNamedCustomIsKeptApartFromThePresetsAtTheTop)
{
    // Called only to install the factory presets before the extra folder appears.
    webview.result("listPresetsByCategory");
    writePreset("Custom/x", "100=1\n");

    json listed = webview.result("listPresetsByCategory");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (json{{"category", "Custom"}, {"presets", {"x"}}, {"root", false}}));
    // A bare name means the top of the folder, so the preset in the Custom folder answers only to
    // its full path.
    EXPECT_EQ(webview.result("loadPresetByName", json::array({"x"})), false);
    EXPECT_EQ(webview.result("loadPresetByName", json::array({"Custom/x"})), true);

    writePreset("x", "100=0\n");
    listed = webview.result("listPresetsByCategory");
    ASSERT_EQ(listed.size(), 4u);
    // Both categories now carry the same name, and only the root flag tells them apart.
    EXPECT_EQ(listed[0], (json{{"category", "Custom"}, {"presets", {"x"}}, {"root", true}}));
    EXPECT_EQ(listed[1]["root"], false);
    EXPECT_EQ(listed[1]["category"], "Custom");
}

#ifndef _WIN32
// Names as another program may leave them: bytes that are not UTF-8, links in a loop, a FIFO.
TEST_F(PresetPageTest, EntriesThatCannotBeListedOrReadCostOnlyThemselves)
{
    const json factory = webview.result("listPresetsByCategory");
    writePreset("good", "100=1\n");
    const json expected = json::array(
        {{{"category", "Custom"}, {"presets", {"good"}}, {"root", true}}, factory[0], factory[1]});

    // The byte FF never occurs in UTF-8, and C3 in the next name needs a continuation byte, which
    // 28 is not. JSON strings must be UTF-8, so one such name could spoil the whole listing.
    ASSERT_TRUE(writeTextFileAtomically(presets / "bad\xFF name.korvaneqvpreset", "100=1\n"));
    ASSERT_TRUE(writeTextFileAtomically(presets / "Cat\xC3\x28" / "p.korvaneqvpreset", "100=1\n"));
    // Each of these links points to itself, so resolving it ends in an error rather than a file.
    fs::create_symlink("loop.korvaneqvpreset", presets / "loop.korvaneqvpreset");
    fs::create_symlink("Loop", presets / "Loop");
    fs::create_symlink("Drums", presets / "Drums" / "Drums");
    // Opening a FIFO for reading normally blocks until a writer comes, so a store that simply
    // opened it would hang here.
    ASSERT_EQ(mkfifo((presets / "fifo.korvaneqvpreset").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((presets / "Drums" / "fifo.korvaneqvpreset").c_str(), 0600), 0);
    EXPECT_EQ(webview.result("listPresetsByCategory"), expected);

    controller->setParamNormalized(kQualityId, 0.5);
    for (const char* name : {"fifo", "Drums/fifo", "loop"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(webview.result("loadPresetByName", json::array({name})), false);
    }
    EXPECT_EQ(value(kQualityId), 0.5);

    // A FIFO for the marker reads as no marker: the factory presets are checked again.
    fs::remove(presets / ".factory-presets");
    ASSERT_EQ(mkfifo((presets / ".factory-presets").c_str(), 0600), 0);
    fs::remove(presets / "Drums" / "Snare bottom.korvaneqvpreset");
    PresetStore reopened(*controller);
    reopened.listCategories();
    EXPECT_TRUE(fs::is_regular_file(presets / "Drums" / "Snare bottom.korvaneqvpreset"));
    EXPECT_EQ(file(presets / ".factory-presets"), lines({"1"}));
}
#endif

TEST_F(PresetPageTest, PageFunctionsCheckTheirArguments)
{

    const json listed = webview.result("listPresetsByCategory");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(
        listed[0],
        (json{{"category", "Drums"},
              {"presets", {"Hat mic, negative rail", "Overheads, 10 dB headroom", "Snare bottom"}},
              {"root", false}}));
    // No argument, a wrong type and an invalid name all answer false instead of throwing.
    for (const char* function : {"loadPresetByName", "savePresetByName", "deletePresetByName"})
    {
        SCOPED_TRACE(function);
        EXPECT_EQ(webview.result(function, json::array()), false);
        EXPECT_EQ(webview.result(function, json::array({42})), false);
        EXPECT_EQ(webview.result(function, json::array({"a//b"})), false);
    }
    EXPECT_EQ(webview.result("getCurrentPreset"), "");
    EXPECT_EQ(webview.result("loadPresetByName", json::array({"Drums/Snare bottom"})), true);
    EXPECT_EQ(webview.result("getCurrentPreset"), "Drums/Snare bottom");

    struct Case
    {
        json id;
        json reset;
    };
    // 104 resets to the value of the preset loaded above, and 105, which that file lacks, to its
    // default. The rest must give null: 104.5 would become 104 if truncated, and 4294967400 is
    // 2^32 + 104, which would wrap to 104 in 32 bits.
    const Case cases[] = {
        {104, 0.466666667}, {105, 0.0},    {9999, nullptr},         {104.5, nullptr},
        {"104", nullptr},   {-1, nullptr}, {4294967400LL, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id.dump());
        EXPECT_EQ(webview.result("getKnobReset", json::array({c.id})), c.reset);
    }
    EXPECT_EQ(webview.result("getKnobReset", json::array()), nullptr);
}

} // namespace
