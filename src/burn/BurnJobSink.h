// What a burn job tells while it runs. Everything travels by value; the job
// calls the sink from its worker thread, and the sink decides how the words
// reach whoever shows them.
#pragma once

#include <cstdint>

#include <QString>

#include "burn/Journal.h"
#include "platform/HResult.h"

// The ten figures of one progress event of a write, in this order.
struct BurnProgressInfo {
    std::int32_t elapsedTime = 0;
    std::int32_t remainingTime = 0;
    std::int32_t totalTime = 0;
    std::int32_t startLba = 0;
    std::int32_t sectorCount = 0;
    std::int32_t lastReadLba = 0;
    std::int32_t lastWrittenLba = 0;
    std::int32_t totalSystemBuffer = 0;
    std::int32_t usedSystemBuffer = 0;
    std::int32_t freeSystemBuffer = 0;
};
static_assert(sizeof(BurnProgressInfo) == 10 * sizeof(std::int32_t));

class IBurnJobSink {
public:
    // A line for the progress text while the image is prepared.
    virtual void JobStatusText(const QString& text) = 0;
    // A job of copies: which copy on which recorder the progress events that
    // follow are of.
    virtual void JobCopyText(const QString& text) = 0;
    // One progress event of the write (the action number and its figures).
    // The answer is whether the write goes on: false cancels it.
    virtual bool WriteEvent(std::int32_t action, const BurnProgressInfo& info) = 0;
    // The job's end, exactly once and last: the worker has let go of the
    // recorder and the image, and the journal has its end line, by then.
    // `end` is that line's account (a failing end always has a negative code);
    // `diagnostic` the text for the log.
    virtual void JobEnded(const JournalEnd& end, const QString& diagnostic) = 0;

protected:
    ~IBurnJobSink() = default;
};
