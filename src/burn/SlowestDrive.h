// The progress of the drives that write copies at once, as one sink hears it:
// the events of the drive that has done the least (a drive whose write has
// ended holds no one back), and, whenever that drive changes, the copy text
// that names it. The other drives' events are answered at once, so each
// drive writes at its own pace; only the slowest waits for the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stop_token>
#include <vector>

#include <QString>

#include "burn/BurnJobSink.h"

class CSlowestDrive {
public:
    // One drive for each name: the copy text that names its copy.
    CSlowestDrive(IBurnJobSink& sink, std::stop_token cancel, std::vector<QString> names);
    CSlowestDrive(const CSlowestDrive&) = delete;
    CSlowestDrive& operator=(const CSlowestDrive&) = delete;

    // The sink of one drive's writer; its answer is false once cancelled.
    IBurnJobSink& Lane(std::size_t drive) { return m_lanes[drive]; }
    // The drive's write has ended.
    void Ended(std::size_t drive);

private:
    class CLane final : public IBurnJobSink {
    public:
        CLane(CSlowestDrive& owner, std::size_t drive) : m_owner(owner), m_drive(drive) {}
        void JobStatusText(const QString&) override {}
        void JobCopyText(const QString&) override {}
        bool WriteEvent(std::int32_t action, const BurnProgressInfo& info) override
        {
            return m_owner.Event(m_drive, action, info);
        }
        void JobEnded(const JournalEnd&, const QString&) override {}

    private:
        CSlowestDrive& m_owner;
        std::size_t m_drive;
    };

    bool Event(std::size_t drive, std::int32_t action, const BurnProgressInfo& info);

    IBurnJobSink& m_sink;
    std::stop_token m_cancel;
    std::vector<QString> m_names;
    std::vector<CLane> m_lanes;
    std::mutex m_mutex; // guards m_done and m_shown
    std::vector<double> m_done; // how far each drive has come
    std::size_t m_shown = std::numeric_limits<std::size_t>::max(); // the drive the sink heard last
    std::mutex m_speaking; // one drive at a time speaks to the sink
};
