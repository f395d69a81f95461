#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace webbridge
{

// What the editor asks a native file dialog to show.
struct FileChooserRequest
{
    std::string title;
    bool folders = false;  // choose folders instead of files
    bool multiple = false; // more than one file (never for folders)
    // Label and patterns ("*.wav;*.wave") of each file type, the first shown first.
    std::vector<std::pair<std::string, std::string>> fileTypes;
};

// A web view that can show the desktop's file dialog for its page, transient for the host's
// window, where the host process itself cannot. UI thread.
class FileChooserHost
{
public:
    // Shows the dialog and answers later: done receives the chosen paths as UTF-8 (none when the
    // user cancels). False when no dialog can be shown; done is then not called. A web view
    // destroyed before the answer drops done without calling it.
    virtual bool ShowFileChooser(const FileChooserRequest& request,
                                 std::function<void(std::vector<std::string> paths)> done) = 0;

protected:
    ~FileChooserHost() = default;
};

} // namespace webbridge
