#include "files/PartnerIntake.h"

#include <QtEndian>

#include "files/Entries.h"
#include "files/PartnerFolder.h"
#include "partner/Outcome.h"
#include "partner/PartnerLog.h"
#include "velmora/partner_client.h"

namespace {

// A NUL-terminated UTF-16LE text within its field; a field without a NUL is
// cut at the field's end.
QString ReadField(const QByteArray& record, qsizetype offset, qsizetype width)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData()) + offset;
    QString text;
    for (qsizetype i = 0; i + 1 < width; i += 2) {
        const char16_t unit = qFromLittleEndian<quint16>(bytes + i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// The folder text in canonical form, by text only: absolute, no empty, "."
// or ".." parts, no trailing "/". Empty when the text is no absolute path.
QString CanonicalFolder(const QString& folder)
{
    QByteArray text = folder.toUtf8();
    if (velmora_partner_canonical_path(text.data()) != 0)
        return {};
    return QString::fromUtf8(text.constData());
}

std::int32_t Refuse(std::int32_t reply, const QString& why)
{
    qCWarning(lcPartner).noquote() << "Refused a partner request:" << why;
    return reply;
}

} // namespace

CPartnerIntake::CPartnerIntake(QObject* receiver, Hooks hooks) : m_receiver(receiver), m_hooks(std::move(hooks)) {}

CPartnerIntake::~CPartnerIntake() = default;

std::variant<PartnerRequest, std::int32_t> CPartnerIntake::Decode(std::uint32_t kind, const QByteArray& record)
{
    // A partner asking for the outcome sends the same record under a kind of its own.
    if ((kind != VELMORA_PARTNER_KIND && kind != VELMORA_PARTNER_KIND_WITH_OUTCOME)
        || record.size() != VELMORA_PARTNER_RECORD_SIZE)
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED,
                      QStringLiteral("not a burn record (kind %1, %2 bytes)").arg(kind).arg(record.size()));
    const QString given = ReadField(record, VELMORA_PARTNER_FOLDER_OFFSET,
                                    VELMORA_PARTNER_REPLACE_OFFSET - VELMORA_PARTNER_FOLDER_OFFSET);
    PartnerRequest request;
    request.folder = CanonicalFolder(given);
    if (request.folder.isEmpty())
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED,
                      QStringLiteral("the folder \"%1\" is not an absolute path").arg(given));
    request.replaceName = ReadField(record, VELMORA_PARTNER_REPLACE_OFFSET,
                                    VELMORA_PARTNER_THIRD_OFFSET - VELMORA_PARTNER_REPLACE_OFFSET);
    return request;
}

// A relative folder would be taken from the program folder, which Exit would
// then remove; a folder whose removal at Exit would take more than an export
// is refused.
std::variant<files::PinnedFolder, std::int32_t> CPartnerIntake::CheckFolder(const QString& folder)
{
    const QString unsafe = UnsafeFolderReason(folder);
    if (!unsafe.isEmpty())
        return Refuse(VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER,
                      QStringLiteral("the folder \"%1\" may not be removed at Exit: %2").arg(folder, unsafe));
    // A folder that is not there would fail every Burn, and whatever came to
    // be at its path later would be removed at Exit.
    const std::optional<std::uint32_t> attributes = files::GetFileAttributes(folder);
    std::optional<files::PinnedFolder> pin = files::PinFolder(folder);
    if (!attributes || !pin)
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED, QStringLiteral("\"%1\" does not exist").arg(folder));
    if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED, QStringLiteral("\"%1\" is not a folder").arg(folder));
    return std::move(*pin);
}

std::optional<std::int32_t> CPartnerIntake::Receive(std::uint32_t kind, const QByteArray& record, PartnerReply reply,
                                                    std::shared_ptr<COutcomeReply> outcome)
{
    std::variant<PartnerRequest, std::int32_t> decoded = Decode(kind, record);
    if (const std::int32_t* refusal = std::get_if<std::int32_t>(&decoded))
        return *refusal;
    PartnerRequest& request = std::get<PartnerRequest>(decoded);
    request.outcome = std::move(outcome);
    auto checked = CheckFolder(request.folder);
    if (const std::int32_t* refusal = std::get_if<std::int32_t>(&checked))
        return *refusal;
    if (m_bClosed)
        return std::nullopt; // not kept: its sender learns that nothing was done
    if (!m_hooks.mayChangeList()) {
        // The burn list keeps its entries while a burn runs: the request waits for its end.
        if (m_waiting.size() >= VELMORA_PARTNER_QUEUE_MAX)
            return Refuse(VELMORA_PARTNER_REFUSED_QUEUE_FULL,
                          QStringLiteral("%1 requests already wait for the burn to end").arg(VELMORA_PARTNER_QUEUE_MAX));
        m_waiting.append({std::move(request), nullptr, std::nullopt});
        return VELMORA_PARTNER_HANDLED;
    }
    // Taken on at once, its folder is scanned as it was just checked; behind
    // others, it is checked again when its turn comes.
    std::optional<files::PinnedFolder> pin;
    if (m_waiting.isEmpty() && !m_pFolderScan)
        pin = std::move(std::get<files::PinnedFolder>(checked));
    m_waiting.append({std::move(request), std::move(reply), std::move(pin)});
    TakeOn();
    return std::nullopt;
}

void CPartnerIntake::TakeOn()
{
    // A finished scan whose entry must wait (for a burn's end) waits without the wait cursor.
    if (m_pFolderScan && m_pFolderScan->Done())
        m_hooks.scanning(false);
    while (!m_bClosed && m_hooks.mayChangeList() && !m_waiting.isEmpty()) {
        Waiting& waiting = m_waiting.first();
        if (m_pFolderScan) {
            if (!m_pFolderScan->Done())
                return; // the scan's end takes it on from here
            m_hooks.accept({m_pFolderScan->TakeEntry(), waiting.request.replaceName, std::move(waiting.request.outcome),
                            std::move(*waiting.pin)});
            m_pFolderScan.reset();
            Answer(waiting, VELMORA_PARTNER_HANDLED);
            m_waiting.removeFirst();
            continue;
        }
        if (!waiting.pin) {
            auto checked = CheckFolder(waiting.request.folder);
            if (const std::int32_t* refusal = std::get_if<std::int32_t>(&checked)) {
                Answer(waiting, *refusal);
                m_waiting.removeFirst();
                continue;
            }
            waiting.pin = std::move(std::get<files::PinnedFolder>(checked));
        }
        m_hooks.scanning(true);
        m_pFolderScan = std::make_unique<CFolderScan>(m_receiver, waiting.request.folder, [this] { TakeOn(); });
    }
}

void CPartnerIntake::AnswerWaiting()
{
    for (Waiting& waiting : m_waiting)
        Answer(waiting, VELMORA_PARTNER_HANDLED);
}

void CPartnerIntake::Answer(Waiting& waiting, std::int32_t reply)
{
    if (const PartnerReply answer = std::exchange(waiting.reply, nullptr))
        answer(reply);
    if (reply != VELMORA_PARTNER_HANDLED && waiting.request.outcome)
        waiting.request.outcome->Send(BurnOutcome::NotBurned(
            QStringLiteral("refused: %1").arg(QString::fromUtf8(velmora_partner_reply_text(reply)))));
}

std::unique_ptr<CFolderScan> CPartnerIntake::Close()
{
    m_bClosed = true;
    for (const Waiting& waiting : m_waiting) {
        if (waiting.request.outcome)
            waiting.request.outcome->Send(BurnOutcome::NotBurned(QStringLiteral("Velmora was closed before the folder was taken")));
    }
    m_waiting.clear();
    m_hooks.scanning(false);
    return std::move(m_pFolderScan);
}
