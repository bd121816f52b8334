// Progress, completion and the busy look of the main window.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "platform/LangString.h"
#include "disc/service/DiscService.h"
#include "dialog/TessanDlg.h"
#include "platform/MessageBox.h"

namespace {

// Texts of the localised table.
enum : std::int32_t {
    kTextBurn = 134,
    kTextCancel = 135,
    kTextBuffer = 143,
    kTextBufferEmpty = 144,
    kTextProgress = 145,
    kTextSucceeded = 146,
    kTextFailed = 147,
    kTextError = 148,
};

// The text the progress line shows for each write action, by action number;
// writing data (4) shows its figures instead. The check after the write (7)
// shows its text with the bar and the times of the check.
constexpr std::int32_t kActionTexts[] = {149, 150, 151, 152, 0, 153, 154, 156};

// The text of an action, or 0 for an action that shows no text.
std::int32_t ActionText(std::int32_t action)
{
    return action >= 0 && action < std::ssize(kActionTexts) ? kActionTexts[action] : 0;
}

// The range of the progress bar last set. It outlives jobs and windows: the
// bar's range is set only when a new sector count differs from it.
std::int32_t g_progressRange = 0;

// Seconds as minutes and seconds, without an hour field; "0:00" for none.
QString Clock(std::int32_t seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0:00");
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// "caption: NN%", the truncated quotient of part × 100 and whole, exact for
// any pair of 32-bit values.
QString PercentText(std::int32_t caption, std::int32_t part, std::int32_t whole)
{
    const std::int64_t percent = std::int64_t{part} * 100 / whole;
    return QStringLiteral("%1: %2%").arg(GetLangString(caption), QString::number(percent));
}

// A difference of two sector addresses, pinned to the 32-bit range.
std::int32_t SectorsBetween(std::int32_t first, std::int32_t last)
{
    const std::int64_t difference = std::int64_t{last} - first;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        difference, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// The job's words come to the window as its own messages, sent on its thread.
void CTessanDlg::ShowJobStatusText(const QString& text)
{
    SendMessage(WM_JOB_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(text.utf16()));
}

void CTessanDlg::ShowJobCopyText(const QString& text)
{
    SendMessage(WM_JOB_COPY_TEXT, 0, reinterpret_cast<LPARAM>(text.utf16()));
}

void CTessanDlg::ShowWriteEvent(std::int32_t action, const BurnProgressInfo& info)
{
    SendMessage(WM_WRITE_PROGRESS, static_cast<WPARAM>(action), reinterpret_cast<LPARAM>(&info));
}

void CTessanDlg::ShowJobEnd(HRESULT outcome, const QString& diagnostic)
{
    SendMessage(WM_JOB_FINISHED, static_cast<WPARAM>(outcome), reinterpret_cast<LPARAM>(diagnostic.utf16()));
}

LRESULT CTessanDlg::OnJobStatusText(WPARAM, LPARAM lParam)
{
    if (lParam != 0)
        m_stProgressText.SetWindowText(QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)));
    return 0;
}

// The copy whose write the progress line follows from now on: it heads the
// line until the job ends, so that it stays in sight beside the percentage.
LRESULT CTessanDlg::OnJobCopyText(WPARAM, LPARAM lParam)
{
    if (lParam != 0) {
        m_copyText = QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam));
        m_stProgressText.SetWindowText(m_copyText);
    }
    return 0;
}

void CTessanDlg::ShowProgressText(const QString& text)
{
    m_stProgressText.SetWindowText(m_copyText.isEmpty() ? text : QStringLiteral("%1: %2").arg(m_copyText, text));
}

LRESULT CTessanDlg::OnJobFinished(WPARAM wParam, LPARAM)
{
    m_copyText.clear();
    // A window that a termination signal ended shows no outcome and ejects
    // nothing: the program is on its way out.
    if (IsEnded())
        return 0;
    const auto outcome = static_cast<HRESULT>(wParam);
    QString text;
    if (SUCCEEDED(outcome)) {
        text = GetLangString(kTextSucceeded);
        m_stProgressText.SetWindowText(text);
        // A job of copies has ejected each good disc on its own drive.
        if (!m_session.EndingJobEjectedItsDiscs())
            SendMessage(WM_COMMAND, MAKEWPARAM(IDC_EJECT, BN_CLICKED));
    } else {
        text = QStringLiteral("%1! %2: 0x%3").arg(GetLangString(kTextFailed), GetLangString(kTextError),
                                                  HexCode(outcome));
        m_stProgressText.SetWindowText(text);
    }
    // Nobody waits at an unattended burn: its end is told without a box.
    if (m_session.IsUnattendedBurn())
        AppNotice(text, AppName());
    else
        AppMessageBox(this, text, AppName(), MB_OK | MB_ICONINFORMATION);
    EnableBurnControls(true);
    return 0;
}

LRESULT CTessanDlg::OnWriteProgress(WPARAM wParam, LPARAM lParam)
{
    const auto action = static_cast<std::int32_t>(wParam);
    if (action == disc::ActionVerifying && lParam != 0) {
        const auto& info = *reinterpret_cast<const BurnProgressInfo*>(lParam);
        ShowTimes(info.remainingTime, info.totalTime);
        SetProgressBar(SectorsBetween(info.startLba, info.lastReadLba), info.sectorCount);
    }
    if (const std::int32_t text = ActionText(action)) {
        ShowProgressText(QStringLiteral("%1...").arg(GetLangString(text)));
    } else if (action == disc::ActionWritingData && lParam != 0) {
        const auto& info = *reinterpret_cast<const BurnProgressInfo*>(lParam);
        ShowTimes(info.remainingTime, info.totalTime);
        ShowBufferLevel(info.totalSystemBuffer, info.usedSystemBuffer);
        ShowWriteProgress(SectorsBetween(info.startLba, info.lastWrittenLba), info.sectorCount);
    }
    // The answer the write once waited for; the job now hears a cancel
    // through the session, but the window still says it.
    return m_session.IsCancelRequested() ? 0 : 1;
}

void CTessanDlg::ShowTimes(std::int32_t remaining, std::int32_t total)
{
    m_stEstimatedTime.SetWindowText(Clock(total));
    m_stTimeLeft.SetWindowText(Clock(remaining));
}

void CTessanDlg::ShowBufferLevel(std::int32_t total, std::int32_t used)
{
    if (used != 0 && total != 0) {
        m_pcBuffer.SetRange32(0, total);
        m_pcBuffer.SetPos(used);
        m_stBufferText.SetWindowText(PercentText(kTextBuffer, used, total));
    } else {
        m_pcBuffer.SetPos(0);
        m_stBufferText.SetWindowText(GetLangString(kTextBufferEmpty));
    }
}

void CTessanDlg::SetProgressBar(std::int32_t done, std::int32_t total)
{
    if (total != 0 && total != g_progressRange) {
        m_pcProgress.SetRange32(0, total);
        g_progressRange = total;
    }
    m_pcProgress.SetPos(done);
}

void CTessanDlg::ShowWriteProgress(std::int32_t written, std::int32_t total)
{
    SetProgressBar(written, total);
    ShowProgressText(written != 0 && total != 0 ? PercentText(kTextProgress, written, total)
                                                : GetLangString(kTextProgress));
}

void CTessanDlg::EnableBurnControls(bool enable)
{
    // In the order they are switched; the Burn button stays live and means
    // Cancel while a job runs.
    static constexpr int kLockedWhileBurning[] = {IDC_DEVICE, IDC_LIST_BURN, IDC_MEDIA_KIND, IDC_INSERT,
                                                  IDC_EJECT,  IDC_ERASE,     IDC_VOLUME_LABEL, IDC_EXIT};
    for (const int id : kLockedWhileBurning) {
        if (QWidget* control = GetDlgItem(id))
            control->setEnabled(enable);
    }
    m_btnBurn.SetWindowText(GetLangString(enable ? kTextBurn : kTextCancel));
}
