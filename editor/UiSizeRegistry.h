#pragma once

#include "editor/UiSize.h"

#include <map>
#include <mutex>

namespace Steinberg::Vst
{
class EditController;
}

namespace KorvaneQV
{

class QvEditorView;

// The editor size of every controller in the process, and its open view. Shared by all
// controllers and views; every operation may come from any host UI thread and locks for its
// duration only (the file is read outside the lock).
class UiSizeRegistry
{
public:
    using Controller = const Steinberg::Vst::EditController*;

    static UiSizeRegistry& instance();

    // Adds an entry from "ui-size.txt"; an existing entry stays as it is.
    void registerController(Controller controller);
    void unregisterController(Controller controller);
    // The entry's state; without an entry the file's.
    UiSizeState get(Controller controller);
    // Stores the sanitised state in an existing entry; an open view is not resized.
    void set(Controller controller, const UiSizeState& state);
    void attachView(Controller controller, QvEditorView* view);
    // Clears the entry's view only when it is this one.
    void detachView(Controller controller, QvEditorView* view);
    QvEditorView* viewFor(Controller controller);

private:
    struct Entry
    {
        UiSizeState state;
        QvEditorView* view = nullptr;
    };

    std::mutex mutex;
    std::map<Controller, Entry> entries;
};

} // namespace KorvaneQV
