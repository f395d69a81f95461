/*
 * Keeps the batch list for the UI thread and restores its files on one worker thread. start resets
 * the results and launches run, which hands each file from beginFile to the job and then to
 * endFile. While running is set, edits to the list and folder are refused, so an index stays valid
 * for the whole run. The mutex covers what both threads touch, and status copies it out as one
 * snapshot. Cancelling only raises a flag, which the job is handed and beginFile checks before
 * each file.
 */
#include "batch/QvBatch.h"

#include "audio/WideText.h"
#include "batch/BatchFileJob.h"
#include "engine/ScopedFlushDenormals.h"

#include <filesystem>
#include <utility>

QvBatch::QvBatch() : QvBatch(processBatchFile) {}

QvBatch::QvBatch(FileJob fileJob) : job(std::move(fileJob)) {}

// The entry points are called by the host's UI thread, which nothing thrown here may reach: a
// failure is refused like any other request.
QvBatch::~QvBatch()
{
    // Raised before the join, so that a job polling the flag can end early instead of holding up
    // the destructor for the rest of the batch.
    cancelRequested.exchange(true);
    try
    {
        if (worker.joinable())
            worker.join();
    }
    catch (...)
    {
    }
}

bool QvBatch::addFile(const std::wstring& path)
{
    try
    {
        std::lock_guard lock(mutex);
        if (running.load())
            return false;
        // Paths are compared as exact text, so two spellings of the same file make two entries.
        for (const BatchItem& item : items)
            if (item.inputPath == path)
                return false;
        // Made first, so that a failure leaves the list as it was.
        std::wstring folder = outputFolder.empty() ? defaultOutputFolder(path) : outputFolder;
        BatchItem item;
        item.inputPath = path;
        items.push_back(std::move(item));
        // The first file added settles the default folder; files added later from other
        // directories go there too, unless setOutputFolder changes it.
        outputFolder = std::move(folder);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool QvBatch::removeFile(int index)
{
    try
    {
        std::lock_guard lock(mutex);
        if (running.load() || index < 0 || static_cast<size_t>(index) >= items.size())
            return false;
        items.erase(items.begin() + index);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool QvBatch::clear()
{
    try
    {
        std::lock_guard lock(mutex);
        if (running.load())
            return false;
        items.clear();
        current = -1;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void QvBatch::setOutputFolder(const std::wstring& folder)
{
    try
    {
        std::lock_guard lock(mutex);
        // An empty folder is accepted and means the default, which the next addFile or start
        // derives from an input path.
        if (!running.load())
            outputFolder = folder;
    }
    catch (...)
    {
    }
}

void QvBatch::setOptions(Options newOptions)
{
    try
    {
        std::lock_guard lock(mutex);
        // Allowed during a run because the worker has its own copy: the change shows in status but
        // does not reach the files being restored.
        options = newOptions;
    }
    catch (...)
    {
    }
}

// A snapshot that cannot be copied reports the state without the folder and the list.
QvBatch::Status QvBatch::status() const
{
    Status snapshot;
    try
    {
        std::lock_guard lock(mutex);
        snapshot.running = running.load();
        // The flag stays raised after a cancelled run until the next start, so it counts only
        // while running is set.
        snapshot.cancelling = snapshot.running && cancelRequested.load();
        snapshot.current = current;
        snapshot.options = options;
        snapshot.outputFolder = outputFolder;
        snapshot.items = items;
    }
    catch (...)
    {
        snapshot.outputFolder.clear();
        snapshot.items.clear();
    }
    return snapshot;
}

void QvBatch::cancel()
{
    cancelRequested.exchange(true);
}

bool QvBatch::start(const QvSettings& settings, Options newOptions, std::string& error)
{
    try
    {
        return startWorker(settings, newOptions, error);
    }
    catch (...)
    {
        running.exchange(false);
        error = kErrorNoThread;
        return false;
    }
}

bool QvBatch::startWorker(const QvSettings& settings, Options newOptions, std::string& error)
{
    if (running.load())
    {
        error = kErrorRunning;
        return false;
    }
    // The previous worker has already cleared running and is ending.
    if (worker.joinable())
        worker.join();
    {
        std::lock_guard lock(mutex);
        if (items.empty())
        {
            error = kErrorNoFiles;
            return false;
        }
        if (outputFolder.empty())
            outputFolder = defaultOutputFolder(items[0].inputPath);
        options = newOptions;
        // Keeps only the path of each item, so a second start processes every file again,
        // including those already done.
        for (BatchItem& item : items)
        {
            BatchItem fresh;
            fresh.inputPath = std::move(item.inputPath);
            item = std::move(fresh);
        }
        current = -1;
    }
    cancelRequested.exchange(false);
    // Set before the thread exists, because the worker clears it as its last step: set afterwards,
    // a very short run could finish first and leave it true for good.
    running.exchange(true);
    try
    {
        // std::thread copies the settings and options, so the caller's objects may change or go
        // away during the run.
        worker = std::thread(&QvBatch::workerMain, this, settings, newOptions);
    }
    catch (...)
    {
        running.exchange(false);
        error = kErrorNoThread;
        return false;
    }
    return true;
}

void QvBatch::workerMain(QvBatch* batch, QvSettings settings, Options runOptions)
{
    batch->run(settings, runOptions);
}

void QvBatch::run(const QvSettings& settings, Options runOptions)
{
    const ScopedFlushDenormals flushDenormals;
    // Declared outside the try so that the handler knows which file the loop had reached.
    int32_t index = 0;
    // Nothing thrown on the worker may end the host, and the last step below must always run.
    try
    {
        runFiles(settings, runOptions, index);
    }
    catch (...)
    {
        failUnfinished(index);
    }
    std::lock_guard lock(mutex);
    // Both change under one lock, so a snapshot never shows an idle batch with a current file.
    current = -1;
    running.exchange(false);
}

void QvBatch::runFiles(const QvSettings& settings, Options runOptions, int32_t& index)
{
    std::wstring folder;
    size_t count = 0;
    {
        std::lock_guard lock(mutex);
        folder = outputFolder;
        count = items.size();
    }
    // A folder that cannot be made fails each file where its output is created.
    std::error_code ignored;
    std::filesystem::create_directories(QvAudio::pathFromWide(folder), ignored);

    for (index = 0; static_cast<size_t>(index) < count; ++index)
    {
        std::wstring inputPath;
        if (!beginFile(index, inputPath))
            return;
        // The job fills this private item without the lock; status sees only the progress until
        // endFile moves the whole result into the list.
        BatchItem item;
        item.inputPath = inputPath;
        // A copy for the callback, since index is a reference that the loop moves on.
        const int32_t fileIndex = index;
        const Progress progress = [this, fileIndex](double value)
        { storeProgress(fileIndex, value); };
        bool written = false;
        try
        {
            written = job(inputPath, folder, settings, runOptions, item, cancelRequested, progress);
        }
        catch (...)
        {
            written = false;
            // Costs only this file, and the loop goes on. If this assignment throws too, run
            // catches it and failUnfinished ends the remaining files.
            item.message = kErrorInternal;
        }
        endFile(index, std::move(item), written);
    }
}

bool QvBatch::beginFile(int32_t index, std::wstring& inputPath)
{
    std::lock_guard lock(mutex);
    if (static_cast<size_t>(index) >= items.size())
        return false;
    if (cancelRequested.load())
    {
        // Covers this file and all after it, so nothing stays queued once a cancelled run ends.
        for (size_t i = static_cast<size_t>(index); i < items.size(); ++i)
            items[i].state = BatchFileState::Cancelled;
        return false;
    }
    current = index;
    items[index].state = BatchFileState::Running;
    inputPath = items[index].inputPath;
    return true;
}

void QvBatch::endFile(int32_t index, BatchItem&& result, bool written)
{
    std::lock_guard lock(mutex);
    if (static_cast<size_t>(index) >= items.size())
        return;
    // A completed output counts as done even if a cancel arrived during its last steps.
    if (written)
    {
        result.state = BatchFileState::Done;
        result.progress = 1.0;
    }
    else
    {
        result.state = cancelRequested.load() ? BatchFileState::Cancelled : BatchFileState::Failed;
        // Takes the last value from storeProgress, so a failed or cancelled file keeps showing how
        // far it got.
        result.progress = items[index].progress;
    }
    items[index] = std::move(result);
}

// Marks every file the worker could not finish after an exception outside a file's job.
void QvBatch::failUnfinished(int32_t from)
{
    std::lock_guard lock(mutex);
    const BatchFileState ended =
        cancelRequested.load() ? BatchFileState::Cancelled : BatchFileState::Failed;
    for (size_t i = static_cast<size_t>(from); i < items.size(); ++i)
    {
        BatchItem& item = items[i];
        if (item.state != BatchFileState::Queued && item.state != BatchFileState::Running)
            continue;
        // Set before the message, whose allocation may fail, so that the state is right in either
        // case.
        item.state = ended;
        try
        {
            item.message = kErrorInternal;
        }
        catch (...)
        {
            item.message.clear();
        }
    }
}

void QvBatch::storeProgress(int32_t index, double value)
{
    std::lock_guard lock(mutex);
    if (static_cast<size_t>(index) < items.size())
        items[index].progress = value;
}

std::wstring defaultOutputFolder(const std::wstring& inputPath)
{
    // A bare file name has an empty parent, which makes the result a relative folder.
    return QvAudio::wideFromPath(QvAudio::pathFromWide(inputPath).parent_path() / "KorvaneQV");
}
