/*
 * Turns a JSON request into a native GTK file dialog and hands the chosen paths to a callback
 * together with the request's call id. show validates the request, opens the dialog and returns;
 * onResponse runs later from the GTK main loop, collects the paths and releases the dialog. The
 * dialog pointer doubles as the busy flag: while it is set, show turns further requests away.
 */
#include "webbridge/linux/helper/FileChooser.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace webbridge
{
namespace
{

using json = nlohmann::json;

void addFileTypes(GtkFileChooser* chooser, const json& types)
{
    if (!types.is_array())
        return;
    for (const json& type : types)
    {
        if (!type.is_array() || type.size() != 2 || !type[0].is_string() || !type[1].is_string())
            continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, type[0].get_ref<const std::string&>().c_str());
        const std::string& patterns = type[1].get_ref<const std::string&>();
        // Walks the list separated by semicolons and skips empty parts. "*.wav;;*.mid" has 12
        // characters: the parts are 0 to 5, an empty one at 6, and 7 to 12; start then becomes 13
        // and ends the loop.
        for (size_t start = 0; start <= patterns.size();)
        {
            const size_t end = std::min(patterns.find(';', start), patterns.size());
            if (end > start)
                gtk_file_filter_add_pattern(
                    filter, caseInsensitivePattern(patterns.substr(start, end - start)).c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
}

} // namespace

std::string caseInsensitivePattern(const std::string& pattern)
{
    std::string out;
    for (const char c : pattern)
    {
        // std::isalpha is undefined for most negative values, which a plain char can have.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte) == 0)
        {
            out += c;
            continue;
        }
        out += '[';
        out += static_cast<char>(std::tolower(byte));
        out += static_cast<char>(std::toupper(byte));
        out += ']';
    }
    return out;
}

FileChooser::FileChooser(Answer onAnswer) : answer(std::move(onAnswer)) {}

FileChooser::~FileChooser()
{
    if (dialog != nullptr)
    {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    }
}

void FileChooser::show(uint32_t callId, const std::string& request, GtkWindow* transientFor)
{
    const json wanted = json::parse(request, nullptr, false);
    // A parse failure yields a discarded value instead of an exception, and is_object comes first
    // because value throws on anything else.
    if (dialog != nullptr || !wanted.is_object() || !wanted.value("title", json()).is_string())
    {
        answer(callId, {});
        return;
    }
    const bool folders = wanted.value("folders", false);
    const std::string title = wanted["title"].get<std::string>();
    dialog = gtk_file_chooser_native_new(title.c_str(), transientFor,
                                         folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN,
                                         nullptr, nullptr);
    dialogCallId = callId;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !folders && wanted.value("multiple", false));
    if (!folders)
        addFileTypes(chooser, wanted.value("types", json()));
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void FileChooser::onResponse(GtkNativeDialog* native, gint response, gpointer self)
{
    auto* chooser = static_cast<FileChooser*>(self);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT)
    {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        for (GSList* item = files; item != nullptr; item = item->next)
        {
            paths.emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
    }
    // Cleared before the answer goes out, so the callback can already open the next dialog. The
    // reference from gtk_file_chooser_native_new is dropped here; the destructor does so only for
    // a dialog still open.
    chooser->dialog = nullptr;
    g_object_unref(native);
    chooser->answer(chooser->dialogCallId, paths);
}

} // namespace webbridge
