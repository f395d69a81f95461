#pragma once

#include "batch/BatchItem.h"
#include "batch/QvBatch.h"
#include "engine/QvSettings.h"

#include <atomic>
#include <string>

// Restores one file of a batch into a new, uniquely named file in outputFolder: reads it, learns
// its rails when asked, runs it through a fresh engine once (or twice when an integer output needs
// headroom) with the latency compensated, and fills item with the result. Returns true only when
// the output was written and finished completely; on failure item.message says why and no partial
// output is left behind. cancel is polled at every block; progress goes from 0 to 1.
bool processBatchFile(const std::wstring& inputPath, const std::wstring& outputFolder,
                      const QvSettings& settings, QvBatch::Options options, BatchItem& item,
                      const std::atomic<bool>& cancel, const QvBatch::Progress& progress);
