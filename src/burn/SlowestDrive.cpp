#include "burn/SlowestDrive.h"

#include <algorithm>
#include <iterator>

#include "disc/service/DiscService.h"

namespace {

// How far a write has come, as one number that grows through it: the step
// (the check after the write comes before "completed") and the part of the
// sectors done in it. Before its first event a drive has done nothing (-1).
double Done(std::int32_t action, const BurnProgressInfo& info)
{
    static constexpr double kStepOrder[] = {0, 1, 2, 3, 4, 5, 7, 6}; // by action number
    if (action < 0 || action >= static_cast<std::int32_t>(std::size(kStepOrder)))
        return 0;
    const std::int32_t last = action == disc::ActionWritingData ? info.lastWrittenLba
                              : action == disc::ActionVerifying ? info.lastReadLba
                                                                : info.startLba;
    double part = 0;
    if (info.sectorCount > 0)
        part = std::clamp((double(last) - info.startLba) / info.sectorCount, 0.0, 1.0);
    return kStepOrder[action] + part * 0.999;
}

} // namespace

CSlowestDrive::CSlowestDrive(IBurnJobSink& sink, std::stop_token cancel, std::vector<QString> names)
    : m_sink(sink), m_cancel(std::move(cancel)), m_names(std::move(names)), m_done(m_names.size(), -1.0)
{
    m_lanes.reserve(m_names.size());
    for (std::size_t drive = 0; drive < m_names.size(); ++drive)
        m_lanes.emplace_back(*this, drive);
}

void CSlowestDrive::Ended(std::size_t drive)
{
    const std::lock_guard lock(m_mutex);
    m_done[drive] = std::numeric_limits<double>::infinity();
}

bool CSlowestDrive::Event(std::size_t drive, std::int32_t action, const BurnProgressInfo& info)
{
    bool named = true;
    {
        const std::lock_guard lock(m_mutex);
        m_done[drive] = Done(action, info);
        const auto slowest = static_cast<std::size_t>(std::min_element(m_done.begin(), m_done.end()) - m_done.begin());
        if (slowest != drive)
            return !m_cancel.stop_requested();
        named = m_shown == drive;
        m_shown = drive;
    }
    const std::lock_guard lock(m_speaking);
    if (!named)
        m_sink.JobCopyText(m_names[drive]);
    return m_sink.WriteEvent(action, info);
}
