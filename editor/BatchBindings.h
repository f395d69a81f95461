#pragma once

#include "editor/FilePicker.h"
#include "webbridge/Webview.h"

#include <string>

class QvBatch;

namespace KorvaneQV
{

class KorvaneQVController;
class ShellOpener;

// The page functions that run the offline batch: the file, folder and output dialogs, the list,
// the options, start and cancel, the output folder in the desktop's file manager, and the whole
// batch as one status object for the page to poll. All state lives in the controller's batch.
// UI thread.
class BatchBindings final : public webbridge::Bindings
{
public:
    explicit BatchBindings(KorvaneQVController* controller, FilePicker& picker, ShellOpener& shell);
    explicit BatchBindings(KorvaneQVController* controller);

    void Bind(webbridge::Webview* webview) override;

private:
    webbridge::json pick(webbridge::Webview* webview, PickKind kind);
    QvBatch& batch();

    KorvaneQVController* controller;
    FilePicker& picker;
    ShellOpener& shell;
};

// The batch's status as the page reads it, from one snapshot of the list.
webbridge::json buildBatchStatus(QvBatch& batch);
// Adds the folder's audio files (not those of its sub-folders) in code-unit order.
void addFolderFiles(QvBatch& batch, const std::wstring& folder);

} // namespace KorvaneQV
