#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace webbridge
{

// The desktop's file dialog (GTK's native chooser, which goes through the desktop portal where
// there is one), shown for the module, which has no toolkit of its own in the host's process.
// One at a time; the answer is the chosen paths, none when the user cancels.
class FileChooser
{
public:
    using Answer = std::function<void(uint32_t callId, const std::vector<std::string>& paths)>;

    explicit FileChooser(Answer answer);
    ~FileChooser();
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;

    // request is the module's JSON {"title", "folders", "multiple", "types"}. A request while a
    // dialog is open, or one that does not parse, is answered at once with no paths.
    void show(uint32_t callId, const std::string& request, GtkWindow* transientFor);

private:
    static void onResponse(GtkNativeDialog* dialog, gint response, gpointer self);

    Answer answer;
    GtkFileChooserNative* dialog = nullptr;
    uint32_t dialogCallId = 0;
};

// A file-name pattern such as "*.wav" made to match in any letter case ("*.[wW][aA][vV]").
std::string caseInsensitivePattern(const std::string& pattern);

} // namespace webbridge
