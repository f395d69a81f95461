/*
 * Holds one process-wide table from controller to editor size and open view, guarded by one mutex.
 * Registering a controller creates the entry that set and attachView need; without it they change
 * nothing. Lookups copy the state or pointer out while the lock is held.
 */
#include "editor/UiSizeRegistry.h"

#include "editor/UiSizeFile.h"

namespace KorvaneQV
{

UiSizeRegistry& UiSizeRegistry::instance()
{
    static UiSizeRegistry registry;
    return registry;
}

void UiSizeRegistry::registerController(Controller controller)
{
    // The file is read even when an entry exists; try_emplace then drops the result, so a size
    // changed since the first registration survives.
    const UiSizeState fromFile = loadUiSizeFile();
    const std::lock_guard lock(mutex);
    entries.try_emplace(controller, Entry{fromFile, nullptr});
}

void UiSizeRegistry::unregisterController(Controller controller)
{
    const std::lock_guard lock(mutex);
    entries.erase(controller);
}

UiSizeState UiSizeRegistry::get(Controller controller)
{
    {
        // The inner scope releases the lock before the fallback below reads the file.
        const std::lock_guard lock(mutex);
        const auto entry = entries.find(controller);
        if (entry != entries.end())
            return entry->second.state;
    }
    return loadUiSizeFile();
}

void UiSizeRegistry::set(Controller controller, const UiSizeState& state)
{
    const std::lock_guard lock(mutex);
    const auto entry = entries.find(controller);
    if (entry != entries.end())
        entry->second.state = sanitizeUiSizeState(state);
}

void UiSizeRegistry::attachView(Controller controller, QvEditorView* view)
{
    const std::lock_guard lock(mutex);
    const auto entry = entries.find(controller);
    if (entry != entries.end())
        entry->second.view = view;
}

void UiSizeRegistry::detachView(Controller controller, QvEditorView* view)
{
    const std::lock_guard lock(mutex);
    const auto entry = entries.find(controller);
    // If a new view was attached before the old one detaches, the late detach must not clear the
    // new pointer.
    if (entry != entries.end() && entry->second.view == view)
        entry->second.view = nullptr;
}

QvEditorView* UiSizeRegistry::viewFor(Controller controller)
{
    const std::lock_guard lock(mutex);
    const auto entry = entries.find(controller);
    return entry == entries.end() ? nullptr : entry->second.view;
}

} // namespace KorvaneQV
