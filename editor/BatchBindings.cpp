/*
 * Registers named functions that let the page fill, run and watch the offline batch owned by the
 * controller. Most handlers change the batch and then answer with a freshly built status, so the
 * page sees the effect without a second call; batchStart and batchShowOutput answer with their own
 * results instead. Dialog requests go through pick(), whose callback may deliver paths after the
 * handler has answered. Page arguments pass through the tolerant readers first, so malformed ones
 * become defaults or leave the list alone.
 */
#include "editor/BatchBindings.h"

#include "audio/AudioFile.h"
#include "audio/WideText.h"
#include "batch/QvBatch.h"
#include "controller/KorvaneQVController.h"
#include "editor/ShellOpen.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

namespace KorvaneQV
{
namespace
{

using webbridge::json;

// Queued leaves the switch for the shared return, which also covers a value outside the
// enumerators. With no default label, a compiler can warn when a new state has no name here.
const char* batchFileStateName(BatchFileState state)
{
    switch (state)
    {
    case BatchFileState::Running:
        return "running";
    case BatchFileState::Done:
        return "done";
    case BatchFileState::Failed:
        return "failed";
    case BatchFileState::Cancelled:
        return "cancelled";
    case BatchFileState::Queued:
        break;
    }
    return "queued";
}

// What follows the last "\" or "/".
std::string lastElement(const std::wstring& path)
{
    // For "C:\audio\take.wav" the last separator is at 8, so the text from 9 on, "take.wav", is
    // returned. A path ending in a separator gives an empty name.
    const size_t separator = path.find_last_of(L"\\/");
    return QvAudio::wideToUtf8(separator == std::wstring::npos ? path : path.substr(separator + 1));
}

json railOrNull(bool found, double db)
{
    // A rail that was not found goes out as null because 0 dB would read as a real level.
    return found ? json(db) : json(nullptr);
}

json fileStatus(const BatchItem& item)
{
    return {
        {"name", lastElement(item.inputPath)},
        {"path", QvAudio::wideToUtf8(item.inputPath)},
        {"out", lastElement(item.outputPath)},
        {"state", batchFileStateName(item.state)},
        {"progress", item.progress},
        {"format", item.formatText},
        {"regions", item.clippedRuns},
        {"skipped", item.unrepairedSegments},
        {"clicks", item.repairedClicks},
        {"tp", item.truePeakDb},
        {"trim", item.trimSuggestionDb},
        {"applied", item.gainAppliedDb},
        {"learned", item.learned},
        {"rails", json::array({railOrNull(item.railPosFound, item.railPosDb),
                               railOrNull(item.railNegFound, item.railNegDb)})},
        {"error", item.message},
    };
}

// Only a JSON boolean counts; a missing member, a number or a string is false.
bool readBoolOption(const json& object, const char* key)
{
    const auto member = object.find(key);
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

QvBatch::Options readBatchOptions(const json& params)
{
    // Without an object as the first parameter the options keep their defaults. With one, both are
    // assigned, so a key left out becomes false; the page has to send both each time.
    QvBatch::Options options;
    if (params.is_array() && !params.empty() && params[0].is_object())
    {
        options.sourceFormat = readBoolOption(params[0], "sourceFormat");
        options.learnRails = readBoolOption(params[0], "learnRails");
    }
    return options;
}

// The list index of a batchRemove call: a JSON integer within the 32-bit range, else nothing.
bool readIndex(const json& params, int& index)
{
    if (!params.is_array() || params.empty() || !params[0].is_number_integer())
        return false;
    // Each signedness is read in its own 64-bit type and checked before narrowing. Cast directly,
    // 4294967296 would typically become 0 and name the first entry; here it exceeds 2147483647 and
    // is refused.
    if (params[0].is_number_unsigned())
    {
        const auto value = params[0].get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return false;
        index = static_cast<int>(value);
        return true;
    }
    // Signed values, negative ones among them, are tested against both ends. The check covers the
    // integer range only, not the length of the list.
    const auto value = params[0].get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    index = static_cast<int>(value);
    return true;
}

bool isAudioFile(const std::filesystem::directory_entry& entry)
{
    // With an error code, an entry whose status cannot be read counts as not regular and is
    // skipped instead of throwing. Links are followed, so a link to an audio file is accepted.
    std::error_code error;
    return entry.is_regular_file(error) && QvAudio::isSupportedExtension(QvAudio::lowerExtension(
                                               QvAudio::wideFromPath(entry.path())));
}

} // namespace

json buildBatchStatus(QvBatch& batch)
{
    // Everything below reads this one local copy, so the flags, the current index and the rows
    // belong together. Asking the batch again for each field could mix two states.
    const QvBatch::Status status = batch.status();
    json files = json::array();
    for (const BatchItem& item : status.items)
        files.push_back(fileStatus(item));
    return {
        {"running", status.running},
        {"cancelling", status.cancelling},
        {"current", status.current},
        {"outDir", QvAudio::wideToUtf8(status.outputFolder)},
        {"options",
         {{"sourceFormat", status.options.sourceFormat},
          {"learnRails", status.options.learnRails}}},
        {"files", std::move(files)},
    };
}

void addFolderFiles(QvBatch& batch, const std::wstring& folder)
{
    std::vector<std::wstring> paths;
    std::error_code error;
    // A folder that cannot be opened sets the error and the loop does not run. An error while
    // advancing ends the loop, but the paths gathered until then are still added.
    std::filesystem::directory_iterator it(QvAudio::pathFromWide(folder), error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error))
        if (isAudioFile(*it))
            paths.push_back(QvAudio::wideFromPath(it->path()));
    // Directory order is unspecified, so sorting makes the list repeatable. The comparison is not
    // numeric: "take10.wav" comes before "take2.wav".
    std::sort(paths.begin(), paths.end());
    for (const std::wstring& path : paths)
        batch.addFile(path);
}

// The picker and the shell are held by reference and the controller by plain pointer; all three
// must outlive this object.
BatchBindings::BatchBindings(KorvaneQVController* owner, FilePicker& filePicker,
                             ShellOpener& shellOpener)
    : controller(owner), picker(filePicker), shell(shellOpener)
{
}

// Uses the system's dialogs and file manager; the other constructor accepts substitutes.
BatchBindings::BatchBindings(KorvaneQVController* owner)
    : BatchBindings(owner, systemFilePicker(), systemShellOpener())
{
}

// Asks the controller on each call instead of keeping a reference, and needs a non-null
// controller.
QvBatch& BatchBindings::batch()
{
    return controller->getBatch();
}

json BatchBindings::pick(webbridge::Webview* webview, PickKind kind)
{
    // The controller stays alive while a modal dialog runs the UI thread's messages, and until a
    // dialog that answers later has delivered its paths.
    Steinberg::IPtr<KorvaneQVController> keep(controller);
    // The callback captures the counted pointer and the kind by value, not this, so a late answer
    // does not depend on the bindings object still existing.
    picker.pick(kind, webview,
                [keep, kind](std::vector<std::wstring> paths)
                {
                    // No paths means nothing to apply, so the list and the output folder stay as
                    // they are. The front() calls below rely on this test.
                    if (paths.empty())
                        return;
                    QvBatch& target = keep->getBatch();
                    switch (kind)
                    {
                    case PickKind::AudioFiles:
                        for (const std::wstring& path : paths)
                            target.addFile(path);
                        break;
                    // Both folder kinds use the first path only.
                    case PickKind::FolderToAdd:
                        addFolderFiles(target, paths.front());
                        break;
                    case PickKind::OutputFolder:
                        target.setOutputFolder(paths.front());
                        break;
                    }
                });
    // Shows the chosen paths only if the picker has already run the callback. Otherwise they
    // appear in a later batchStatus answer.
    return buildBatchStatus(batch());
}

// The handlers capture this as a plain pointer, so the object has to exist for as long as the page
// can call them. The function names are the contract with the page.
void BatchBindings::Bind(webbridge::Webview* webview)
{
    using webbridge::Webview;
    auto status = [this](Webview*, int, const std::string&, const json&)
    { return buildBatchStatus(batch()); };
    webview->BindFunction("batchStatus", status);
    webview->BindFunction("batchAddFiles",
                          [this](Webview* view, int, const std::string&, const json&)
                          { return pick(view, PickKind::AudioFiles); });
    webview->BindFunction("batchAddFolder",
                          [this](Webview* view, int, const std::string&, const json&)
                          { return pick(view, PickKind::FolderToAdd); });
    webview->BindFunction("batchChooseOutput",
                          [this](Webview* view, int, const std::string&, const json&)
                          { return pick(view, PickKind::OutputFolder); });
    webview->BindFunction("batchRemove",
                          [this](Webview*, int, const std::string&, const json& params)
                          {
                              // The index is used only when readIndex succeeds. A bad parameter
                              // removes nothing, and the page still gets the current status.
                              int index = 0;
                              if (readIndex(params, index))
                                  batch().removeFile(index);
                              return buildBatchStatus(batch());
                          });
    webview->BindFunction("batchClear",
                          [this](Webview*, int, const std::string&, const json&)
                          {
                              batch().clear();
                              return buildBatchStatus(batch());
                          });
    webview->BindFunction("batchSetOptions",
                          [this](Webview*, int, const std::string&, const json& params)
                          {
                              // Replaces the whole option set: a call without an object puts the
                              // defaults back.
                              batch().setOptions(readBatchOptions(params));
                              return buildBatchStatus(batch());
                          });
    webview->BindFunction(
        "batchStart",
        [this](Webview*, int, const std::string&, const json& params)
        {
            std::string error;
            // The options travel with the start call, so the run does not depend on an earlier
            // batchSetOptions. The controller's settings are read at this moment too. A refused
            // start returns the batch's error text, a successful one an empty string.
            const bool started =
                batch().start(controller->batchSettings(), readBatchOptions(params), error);
            return json{{"started", started}, {"error", started ? std::string() : error}};
        });
    webview->BindFunction("batchCancel",
                          [this](Webview*, int, const std::string&, const json&)
                          {
                              batch().cancel();
                              return buildBatchStatus(batch());
                          });
    webview->BindFunction("batchShowOutput",
                          [this](Webview*, int, const std::string&, const json&)
                          {
                              const std::wstring folder = batch().status().outputFolder;
                              std::error_code error;
                              // The folder may be unset or may have been deleted since it was
                              // chosen. The error-code overload turns a failed lookup into false,
                              // so the page gets false and no exception.
                              if (folder.empty() || !std::filesystem::is_directory(
                                                        QvAudio::pathFromWide(folder), error))
                                  return json(false);
                              return json(shell.open(QvAudio::wideToUtf8(folder)));
                          });
}

} // namespace KorvaneQV
