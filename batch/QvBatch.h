#pragma once

#include "batch/BatchItem.h"
#include "engine/QvSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The list of files of an offline batch, its output folder and options, and the single worker
// thread that restores the files one after another. Every entry point runs on the UI thread; the
// list is guarded by the mutex, which is never held while a file is read, processed or written.
class QvBatch
{
public:
    struct Options
    {
        bool sourceFormat =
            false;               // write each output in its source's format (else 32-bit float WAV)
        bool learnRails = false; // learn the rails from each file's first 30 s before restoring it
    };

    struct Status
    {
        bool running = false;
        bool cancelling = false;
        int32_t current = -1;
        std::wstring outputFolder;
        std::vector<BatchItem> items;
        Options options;
    };

    using Progress = std::function<void(double)>;
    // Restores one file into the item it is given; true only when the output was written
    // completely.
    using FileJob =
        std::function<bool(const std::wstring& inputPath, const std::wstring& outputFolder,
                           const QvSettings& settings, Options options, BatchItem& item,
                           const std::atomic<bool>& cancel, const Progress& progress)>;

    static constexpr const char* kErrorRunning = "a batch is running";
    static constexpr const char* kErrorNoFiles = "no files";
    static constexpr const char* kErrorNoThread = "couldn't start the batch";
    static constexpr const char* kErrorInternal = "out of memory, or an internal error";

    QvBatch();
    // Runs every file through the given job instead of the restoration job.
    explicit QvBatch(FileJob fileJob);
    ~QvBatch();

    QvBatch(const QvBatch&) = delete;
    QvBatch& operator=(const QvBatch&) = delete;

    bool addFile(const std::wstring& path);
    bool removeFile(int index);
    bool clear();
    void setOutputFolder(const std::wstring& folder);
    void setOptions(Options newOptions);
    Status status() const;
    void cancel();
    // error is written only when the result is false.
    bool start(const QvSettings& settings, Options newOptions, std::string& error);

private:
    bool startWorker(const QvSettings& settings, Options newOptions, std::string& error);
    static void workerMain(QvBatch* batch, QvSettings settings, Options runOptions);
    void run(const QvSettings& settings, Options runOptions);
    void runFiles(const QvSettings& settings, Options runOptions, int32_t& index);
    // Claims file index for the worker; false when the loop has to stop.
    bool beginFile(int32_t index, std::wstring& inputPath);
    void endFile(int32_t index, BatchItem&& result, bool written);
    void failUnfinished(int32_t from);
    void storeProgress(int32_t index, double value);

    mutable std::mutex mutex;
    std::vector<BatchItem> items;
    std::wstring outputFolder;
    Options options;
    int32_t current = -1;
    std::atomic<bool> running{false};
    std::atomic<bool> cancelRequested{false};
    std::thread worker;
    FileJob job;
};

// The parent of inputPath joined with "KorvaneQV".
std::wstring defaultOutputFolder(const std::wstring& inputPath);
