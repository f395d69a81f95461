#include "editor/FilePicker.h"

#include "audio/WideText.h"
#include "webbridge/FileChooserHost.h"
#include "webbridge/Webview.h"

#include <memory>

namespace KorvaneQV
{
namespace
{

webbridge::FileChooserRequest requestFor(PickKind kind)
{
    switch (kind)
    {
    case PickKind::AudioFiles:
        return {"KorvaneQV batch: add audio files",
                false,
                true,
                {{"Audio (WAV, AIFF, FLAC)", "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac"},
                 {"WAV", "*.wav;*.wave"},
                 {"AIFF", "*.aif;*.aiff;*.aifc"},
                 {"FLAC", "*.flac"},
                 {"All files", "*"}}};
    case PickKind::FolderToAdd:
        return {"KorvaneQV batch: add a folder of audio files", true, false, {}};
    case PickKind::OutputFolder:
        break;
    }
    return {"KorvaneQV batch: the output folder", true, false, {}};
}

// The host process has no toolkit of its own to show a dialog with: the editor's web view shows
// it from its helper process and answers when the user closes it.
class WebviewFilePicker final : public FilePicker
{
public:
    bool pick(PickKind kind, webbridge::Webview* owner, Done done) override
    {
        auto* host = dynamic_cast<webbridge::FileChooserHost*>(owner);
        if (open || host == nullptr)
            return false;
        // Open until the answer arrives or the web view drops it with its window.
        auto openFlag = std::shared_ptr<bool>(&open, [](bool* flag) { *flag = false; });
        open = true;
        const bool shown = host->ShowFileChooser(
            requestFor(kind),
            [openFlag, done = std::move(done)](std::vector<std::string> utf8Paths)
            {
                std::vector<std::wstring> paths;
                for (const std::string& path : utf8Paths)
                    paths.push_back(QvAudio::utf8ToWide(path));
                done(std::move(paths));
            });
        return shown;
    }

private:
    bool open = false;
};

} // namespace

FilePicker& systemFilePicker()
{
    static WebviewFilePicker picker;
    return picker;
}

} // namespace KorvaneQV
