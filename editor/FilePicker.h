#pragma once

#include <functional>
#include <string>
#include <vector>

namespace webbridge
{
class Webview;
}

namespace KorvaneQV
{

// What the batch asks the user to choose.
enum class PickKind
{
    AudioFiles,   // any number of audio files to add
    FolderToAdd,  // one folder whose audio files are added
    OutputFolder, // the folder the outputs go to
};

// The system's file and folder dialog, shown over the editor's window. UI thread.
class FilePicker
{
public:
    using Done = std::function<void(std::vector<std::wstring> paths)>;

    // Shows the dialog for kind over the window of owner. done receives the chosen paths in the
    // dialog's order (none when the user cancels or the dialog fails), on the UI thread, during
    // this call or later. False while another dialog of this picker is open: done is not called
    // and nothing is shown, so a dialog is never entered twice.
    virtual bool pick(PickKind kind, webbridge::Webview* owner, Done done) = 0;

protected:
    ~FilePicker() = default;
};

FilePicker& systemFilePicker();

} // namespace KorvaneQV
