#include "burn/AutoBurn.h"

#include "burn/DiscFormatData.h"
#include "disc/RecorderDevice.h"
#include "platform/AppLog.h"
#include "platform/Profile.h"

namespace {

// The longest quiet period a setting may ask for: an hour.
constexpr std::chrono::seconds kLongestDelay{3600};

} // namespace

CAutoBurn::Settings CAutoBurn::ReadSettings(const QString& iniPath)
{
    const CProfile profile(iniPath);
    const QString section = QStringLiteral("SYSTEM");
    Settings settings;
    settings.on = profile.GetSwitch(section, QStringLiteral("AutoBurn"), false);
    if (!settings.on)
        return settings;
    // A sentinel that no INI value can hold tells a missing key from an empty one.
    const QString missing(1, QChar(0));
    const QString value = profile.GetString(section, QStringLiteral("AutoBurnDelay"), missing);
    if (value == missing)
        return settings;
    bool isNumber = false;
    const long long seconds = value.trimmed().toLongLong(&isNumber);
    if (isNumber && seconds >= 0 && seconds <= kLongestDelay.count()) {
        settings.delay = std::chrono::seconds(seconds);
    } else {
        qCWarning(lcApp).noquote() << QStringLiteral("%1: [%2] AutoBurnDelay=%3 is not a number of seconds from 0 "
                                                     "to %4; AutoBurnDelay stays %5")
                                          .arg(iniPath, section, value)
                                          .arg(kLongestDelay.count())
                                          .arg(settings.delay.count());
    }
    return settings;
}

CAutoBurn::CAutoBurn(QObject* receiver, Hooks hooks) : m_hooks(std::move(hooks)), m_calls(receiver)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Ask(); });
}

CAutoBurn::~CAutoBurn()
{
    m_calls.Close();
    Stop();
}

void CAutoBurn::HandedOver(std::chrono::seconds quiet)
{
    ++m_round; // an answer to a question asked before this hand-over is not heard
    m_bWaiting = true;
    m_timer.start(quiet);
}

void CAutoBurn::Stop()
{
    ++m_round;
    m_bWaiting = false;
    m_timer.stop();
    WaitForQuestion();
}

void CAutoBurn::WaitForQuestion()
{
    if (m_question.joinable())
        m_question.join();
}

void CAutoBurn::Ask()
{
    if (!m_hooks.waiting()) {
        Stop();
        return;
    }
    if (!m_hooks.mayStart()) {
        m_timer.start(kAskAgain);
        return;
    }
    WaitForQuestion(); // one asked before a later hand-over, ended by now or nearly
    m_question = std::jthread([this, question = ++m_lastQuestion, round = m_round, recorders = m_hooks.recorders()] {
        int asked = 0;
        std::optional<Blank> blank = FindBlank(recorders, &asked);
        m_calls.Post([this, question, round, asked, blank = std::move(blank)] {
            m_questions += asked;
            // Its last step was the post that brought this answer; an answer
            // to an earlier question waits for no later one.
            if (question == m_lastQuestion)
                WaitForQuestion();
            Answered(round, blank);
        });
    });
}

void CAutoBurn::Answered(unsigned round, const std::optional<Blank>& blank)
{
    if (round != m_round || !m_bWaiting)
        return;
    if (!m_hooks.waiting()) {
        Stop();
        return;
    }
    if (!blank || !m_hooks.mayStart()) {
        m_timer.start(kAskAgain);
        return;
    }
    Stop();
    m_hooks.start(*blank);
}

std::optional<CAutoBurn::Blank> CAutoBurn::FindBlank(const std::vector<Recorder>& recorders, int* asked)
{
    for (const Recorder& recorder : recorders) {
        // The recorder is grabbed for the moment of the question, and let go
        // when these go at the end of the turn.
        CRecorderDevice device;
        if (!device.Initialize(recorder.uniqueId))
            continue;
        CDiscFormatData writer;
        if (!writer.Initialize(&device, CRecorderDevice::ClientName()))
            continue;
        ++*asked;
        bool blank = false;
        if (SUCCEEDED(writer.GetComObject()->GetMediaHeuristicallyBlank(&blank)) && blank)
            return Blank{recorder.index, *writer.GetSupportedMediaTypes()};
    }
    return std::nullopt;
}
