#include "partner/PartnerServer.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QElapsedTimer>
#include <QStringList>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/OwnFolder.h"
#include "partner/Outcome.h"
#include "partner/PartnerLog.h"
#include "partner/PartnerPort.h"
#include "velmora/partner_client.h"

namespace {

constexpr qint64 kHeaderSize = 8;

QString SystemError(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// The outcome frame of velmora/partner_client.h: size, outcome, code, flags,
// files, bytes, then the recorder, the label and the reason as UTF-8 with a
// 16-bit length each, every text cut (at a character's boundary) to a third of
// what the frame leaves for them, and last the copies and the good copies
// (after the texts, where a reader that does not know them stops).
QByteArray OutcomeFrame(const BurnOutcome& outcome)
{
    constexpr qsizetype kFixedSize = 28;
    constexpr qsizetype kCopiesSize = 8;
    constexpr qsizetype kTextMax = (VELMORA_OUTCOME_FRAME_MAX - kFixedSize - 3 * 2 - kCopiesSize) / 3;
    QByteArray frame(4 + kFixedSize, '\0');
    char* fields = frame.data() + 4;
    qToLittleEndian(static_cast<qint32>(outcome.kind), fields);
    qToLittleEndian<qint32>(outcome.code, fields + 4);
    qToLittleEndian<quint32>(outcome.checked ? VELMORA_OUTCOME_CHECKED : 0u, fields + 8);
    qToLittleEndian<quint64>(outcome.files, fields + 12);
    qToLittleEndian<quint64>(outcome.bytes, fields + 20);
    for (const QString* text : {&outcome.recorder, &outcome.label, &outcome.reason}) {
        const QByteArray utf8 = text->toUtf8();
        qsizetype kept = std::min(utf8.size(), kTextMax);
        while (kept < utf8.size() && (static_cast<unsigned char>(utf8[kept]) & 0xC0) == 0x80)
            --kept;
        char length[2];
        qToLittleEndian(static_cast<quint16>(kept), length);
        frame.append(length, sizeof length).append(utf8.constData(), kept);
    }
    char copies[kCopiesSize];
    qToLittleEndian<quint32>(outcome.copies, copies);
    qToLittleEndian<quint32>(outcome.copiesGood, copies + 4);
    frame.append(copies, kCopiesSize);
    qToLittleEndian(static_cast<quint32>(frame.size() - 4), frame.data());
    return frame;
}

} // namespace

// Connections closed unanswered, by reason: the first is logged at once, the
// ones that follow within kTallyIntervalMs are counted and logged together
// when that time is over, so that a peer that connects again and again cannot
// flood the log.
class PartnerServer::Tally {
public:
    enum Reason { OtherUser, AllBusy, MadeWay, kReasons };

    Tally()
    {
        m_flush.setSingleShot(true);
        QObject::connect(&m_flush, &QTimer::timeout, &m_flush, [this] { Flush(); });
    }
    ~Tally() { Flush(); }

    void Count(Reason reason)
    {
        ++m_counts[reason];
        if (m_flush.isActive())
            return;
        if (!m_sinceLog.isValid() || m_sinceLog.elapsed() >= PartnerServer::kTallyIntervalMs)
            Flush();
        else
            m_flush.start(PartnerServer::kTallyIntervalMs - static_cast<int>(m_sinceLog.elapsed()));
    }

private:
    void Flush()
    {
        static constexpr const char* kWhy[kReasons] = {
            "of another user",
            "while every place was busy with a request",
            "idle without a whole request, to make way for a new one",
        };
        QStringList parts;
        for (int reason = 0; reason < kReasons; ++reason) {
            if (m_counts[reason] > 0)
                parts << QStringLiteral("%1 %2").arg(m_counts[reason]).arg(QLatin1String(kWhy[reason]));
            m_counts[reason] = 0;
        }
        if (parts.isEmpty())
            return;
        qCWarning(lcPartner).noquote() << QStringLiteral("Closed partner connections unanswered: %1")
                                              .arg(parts.join(QStringLiteral("; ")));
        m_sinceLog.start();
    }

    int m_counts[kReasons] = {};
    QElapsedTimer m_sinceLog; // since the last line
    QTimer m_flush;           // tells what was counted since, once the interval is over
};

// One peer: reads its request, hands it to the port, answers, closes. The
// port may answer later, once the request has been handled: the peer waits,
// and the port goes on with other work meanwhile. A peer that asked for the
// outcome (kind 1002) then waits for it on the same connection.
class PartnerServer::Connection : public QObject {
public:
    Connection(QLocalSocket* socket, PartnerServer* server)
        : QObject(server), m_socket(socket), m_server(server), m_port(*server->m_port)
    {
        ++m_server->m_openConnections;
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kHeaderSize + PartnerServer::kMaxRecordSize);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, m_socket, &QLocalSocket::abort);
        connect(m_socket, &QLocalSocket::readyRead, this, &Connection::OnReadyRead);
        connect(m_socket, &QLocalSocket::disconnected, this, [this] {
            if (m_holdsWaitingPlace && m_stage != Stage::Closing)
                qCInfo(lcPartner) << "A partner stopped waiting for the outcome of its burn request";
            m_stage = Stage::Closing; // the peer has gone: nothing more is said
            if (!m_delivering)
                deleteLater();
        });
        m_timer.start(PartnerServer::kRequestTimeoutMs);
        m_idle.start();
        OnReadyRead();
    }

    ~Connection() override
    {
        if (m_holdsOpenPlace)
            --m_server->m_openConnections;
        if (m_holdsWaitingPlace)
            --m_server->m_waitingPartners;
    }

    // How long the peer has sent nothing while its request is incomplete;
    // -1 once the whole request is here.
    qint64 IdleMs() const { return m_stage == Stage::Reading ? m_idle.elapsed() : -1; }

    // Closes a connection still waiting for its request, so that a new one
    // takes its place at once.
    void GiveWay()
    {
        m_holdsOpenPlace = false;
        --m_server->m_openConnections;
        Drop();
    }

    // Velmora ends: a partner still waiting learns that no burn will come.
    void SayGoodbye()
    {
        if (m_stage != Stage::WaitingForOutcome)
            return;
        m_stage = Stage::Closing;
        const BurnOutcome outcome = BurnOutcome::NotBurned(QStringLiteral("Velmora ended before a burn of the folder"));
        m_socket->write(OutcomeFrame(outcome));
        m_socket->flush(); // a few bytes: the socket's buffer takes them at once
        m_socket->abort();
    }

private:
    enum class Stage {
        Reading,           // the request, under the request timer
        Handling,          // by the port, until it replies
        WaitingForOutcome, // replied; the outcome is still to come
        Closing,           // all said, or dropped
    };

    void OnReadyRead()
    {
        if (m_stage != Stage::Reading) {
            // One request a connection: whatever follows is not read, but taken
            // away, so that the peer's close is still seen.
            m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        if (m_socket->bytesAvailable() > m_seen) {
            m_seen = m_socket->bytesAvailable();
            m_idle.start(); // it is sending
        }
        if (!m_headerRead) {
            if (m_socket->bytesAvailable() < kHeaderSize)
                return;
            const QByteArray header = m_socket->read(kHeaderSize);
            m_seen -= kHeaderSize;
            m_dwData = qFromLittleEndian<quint32>(header.constData());
            m_cbData = qFromLittleEndian<quint32>(header.constData() + 4);
            m_headerRead = true;
            if (m_cbData > PartnerServer::kMaxRecordSize) {
                qCWarning(lcPartner) << "Refused a partner request of" << m_cbData << "bytes unread";
                Answer(VELMORA_PARTNER_REFUSED_MALFORMED);
                return;
            }
        }
        if (m_socket->bytesAvailable() < m_cbData)
            return;
        const QByteArray record = m_socket->read(m_cbData);
        m_timer.stop(); // the whole request is here; handling it may take its time
        if (!m_port.TakesPartnerRecords()) {
            // The port is closing: nothing may change any more.
            Drop();
            return;
        }
        const bool withOutcome = m_dwData == VELMORA_PARTNER_KIND_WITH_OUTCOME;
        if (withOutcome && m_server->m_waitingPartners >= PartnerServer::kMaxWaitingPartners) {
            qCWarning(lcPartner) << "Refused a partner request for an outcome:" << PartnerServer::kMaxWaitingPartners
                                 << "partners already wait for theirs";
            Answer(VELMORA_PARTNER_REFUSED_QUEUE_FULL,
                   QStringLiteral("refused: busy (%1 partners already wait for the outcome of their burn; "
                                  "send again later)")
                       .arg(PartnerServer::kMaxWaitingPartners));
            return;
        }
        PartnerRecord request;
        request.kind = m_dwData;
        request.bytes = record;
        request.reply = std::make_shared<Reply>(this);
        if (withOutcome) {
            ++m_server->m_waitingPartners;
            m_holdsWaitingPlace = true;
            request.outcome = std::make_shared<OutcomeReply>(this);
        }
        m_stage = Stage::Handling;
        m_delivering = true;
        const std::optional<std::int32_t> result = m_port.ReceivePartnerRecord(request);
        m_delivering = false;
        if (result)
            Answer(*result);
        if (m_stage == Stage::Closing && m_socket->state() == QLocalSocket::UnconnectedState)
            deleteLater(); // all said, dropped, or the peer gone while the port handled it
    }

    // The port's late answer to this peer's request.
    class Reply final : public CLateReply {
    public:
        explicit Reply(Connection* connection) : m_connection(connection) {}
        // Unanswered: the peer learns that nothing was done.
        ~Reply() override
        {
            if (m_connection)
                m_connection->Drop();
        }
        void Answer(LRESULT result) override
        {
            if (Connection* connection = m_connection.data())
                connection->Answer(static_cast<qint32>(result));
        }

    private:
        QPointer<Connection> m_connection;
    };

    // The outcome of the folder's burn, for a peer that asked for it.
    class OutcomeReply final : public COutcomeReply {
    public:
        explicit OutcomeReply(Connection* connection) : m_connection(connection) {}
        // Let go without one: the folder was not burned.
        ~OutcomeReply() override
        {
            Send(BurnOutcome::NotBurned(QStringLiteral("Velmora let the request go without a burn")));
        }
        void Send(const BurnOutcome& outcome) override
        {
            if (Connection* connection = m_connection.data())
                connection->Settle(outcome);
        }

    private:
        QPointer<Connection> m_connection;
    };

    // Closes without an answer, unless one was given.
    void Drop()
    {
        if (m_stage == Stage::Closing || m_stage == Stage::WaitingForOutcome)
            return;
        m_stage = Stage::Closing;
        m_socket->abort();
        if (!m_delivering)
            deleteLater();
    }

    // Replies; a peer that asked for the outcome gets it right after the reply
    // when it is known by then (a refused request is never burned).
    void Answer(qint32 result, const QString& refusal = {})
    {
        if (m_stage == Stage::Closing || m_stage == Stage::WaitingForOutcome)
            return;
        m_timer.stop();
        char reply[4];
        qToLittleEndian(result, reply);
        m_socket->write(reply, sizeof reply);
        if (m_dwData == VELMORA_PARTNER_KIND_WITH_OUTCOME) {
            if (result != VELMORA_PARTNER_HANDLED) {
                const QString why =
                    refusal.isEmpty() ? QStringLiteral("refused: ") + QString::fromUtf8(velmora_partner_reply_text(result))
                                      : refusal;
                m_outcome = OutcomeFrame(BurnOutcome::NotBurned(why));
            }
            if (!m_outcome) {
                // Waiting partners have places of their own.
                m_stage = Stage::WaitingForOutcome;
                m_holdsOpenPlace = false;
                --m_server->m_openConnections;
                return;
            }
            m_socket->write(*m_outcome);
        }
        Close();
    }

    // The outcome, sent once the reply has gone; only the first one counts.
    void Settle(const BurnOutcome& outcome)
    {
        if (m_outcome || m_stage == Stage::Closing)
            return;
        m_outcome = OutcomeFrame(outcome);
        if (m_stage != Stage::WaitingForOutcome)
            return; // kept until the reply has gone
        m_socket->write(*m_outcome);
        // Sent now: an outcome told as Velmora ends may see no event loop again.
        m_socket->flush();
        Close();
    }

    void Close()
    {
        m_stage = Stage::Closing;
        m_socket->disconnectFromServer();
        if (m_socket->state() == QLocalSocket::UnconnectedState && !m_delivering)
            deleteLater();
    }

    QLocalSocket* m_socket;
    PartnerServer* m_server;
    IPartnerPort& m_port;
    QTimer m_timer;
    QElapsedTimer m_idle; // since the peer last sent something
    qint64 m_seen = 0;    // bytes waiting unread when it last did
    Stage m_stage = Stage::Reading;
    quint32 m_dwData = 0;
    quint32 m_cbData = 0;
    bool m_headerRead = false;
    bool m_delivering = false;
    bool m_holdsOpenPlace = true;     // counted among kMaxConnections
    bool m_holdsWaitingPlace = false; // counted among kMaxWaitingPartners
    std::optional<QByteArray> m_outcome; // the frame, once known
};

PartnerServer::PartnerServer(IPartnerPort* port)
    : m_port(port), m_server(new QLocalServer(this)), m_closedUnanswered(std::make_unique<Tally>())
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &PartnerServer::OnNewConnection);
}

PartnerServer::~PartnerServer()
{
    m_server->close();
    // Partners still waiting for an outcome learn that none will come. The
    // connections go now, while the counters they keep are still there.
    const QObjectList children = QObject::children();
    for (QObject* child : children) {
        if (auto* connection = dynamic_cast<Connection*>(child)) {
            connection->SayGoodbye();
            delete connection;
        }
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString PartnerServer::SocketPath()
{
    // The same rule as the partners' client, so that both sides meet.
    char path[VELMORA_PARTNER_PATH_MAX];
    return velmora_partner_socket_path(path, sizeof path) ? QFile::decodeName(path) : QString();
}

bool PartnerServer::IsSameUserPeer(int socketDescriptor)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::getuid();
}

bool PartnerServer::PrepareFolder(const QString& folder, QString* error)
{
    QString why;
    if (files::OpenOwnFolder(QFile::encodeName(folder), &why).Get() >= 0)
        return true;
    *error = QStringLiteral("%1; the partner socket is not made there.").arg(why);
    return false;
}

bool PartnerServer::Listen(QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    m_bAnotherVelmora = false;
    const QString socketPath = SocketPath();
    if (socketPath.isEmpty()) {
        *error = QStringLiteral("No folder for the partner socket: set XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME.");
        return false;
    }
    const QString folder = QFileInfo(socketPath).path();
    if (!PrepareFolder(folder, error))
        return false;

    // Whoever holds the lock owns the socket; a socket file without a holder
    // is left over from a Velmora that ended without cleaning up.
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/partner.lock"));
    const int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        *error = SystemError(QFile::decodeName(lockPath), errno);
        return false;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(lockFd);
        m_bAnotherVelmora = lockError == EWOULDBLOCK;
        *error = lockError == EWOULDBLOCK
                     ? QStringLiteral("Velmora is already running for this user (it listens at %1).")
                           .arg(socketPath)
                     : SystemError(QFile::decodeName(lockPath), lockError);
        return false;
    }
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        ::close(lockFd);
        *error = QStringLiteral("%1: %2").arg(socketPath, m_server->errorString());
        return false;
    }
    m_lockFd = lockFd;
    return true;
}

void PartnerServer::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        std::optional<Tally::Reason> refusal;
        if (!IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
            refusal = Tally::OtherUser;
        } else if (m_openConnections >= kMaxConnections) {
            if (Connection* idle = LongestIdle()) {
                m_closedUnanswered->Count(Tally::MadeWay);
                idle->GiveWay();
            } else {
                refusal = Tally::AllBusy;
            }
        }
        if (refusal) {
            m_closedUnanswered->Count(*refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new Connection(socket, this);
    }
}

PartnerServer::Connection* PartnerServer::LongestIdle() const
{
    Connection* longest = nullptr;
    qint64 longestMs = -1;
    for (QObject* child : QObject::children()) {
        auto* connection = dynamic_cast<Connection*>(child);
        const qint64 idleMs = connection ? connection->IdleMs() : -1;
        if (idleMs > longestMs) {
            longest = connection;
            longestMs = idleMs;
        }
    }
    return longest;
}
