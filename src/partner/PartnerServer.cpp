#include "partner/PartnerServer.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "partner/PartnerLog.h"
#include "platform/Dialog.h"
#include "platform/Win.h"
#include "velmora/partner_client.h"

namespace {

constexpr qint64 kHeaderSize = 8;

QString SystemError(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// Makes a folder and the missing ones above it (such as ~/.cache), each for
// this user alone; an existing one is left as it is.
bool MakeFolders(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    const qsizetype slash = path.lastIndexOf('/');
    return errno == ENOENT && slash > 0 && MakeFolders(path.left(slash))
        && (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST);
}

// One peer: reads its request, hands it to the dialog, answers, closes. The
// dialog may answer later, once the request has been handled: the peer waits,
// and the window goes on with other work meanwhile.
class PartnerConnection : public QObject {
public:
    PartnerConnection(QLocalSocket* socket, CDialog* target, QObject* parent)
        : QObject(parent), m_socket(socket), m_target(target)
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kHeaderSize + PartnerServer::kMaxRecordSize);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, m_socket, &QLocalSocket::abort);
        connect(m_socket, &QLocalSocket::readyRead, this, &PartnerConnection::OnReadyRead);
        connect(m_socket, &QLocalSocket::disconnected, this, [this] {
            if (!m_delivering)
                deleteLater();
        });
        m_timer.start(PartnerServer::kRequestTimeoutMs);
        OnReadyRead();
    }

private:
    void OnReadyRead()
    {
        if (m_answered)
            return;
        if (!m_headerRead) {
            if (m_socket->bytesAvailable() < kHeaderSize)
                return;
            const QByteArray header = m_socket->read(kHeaderSize);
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
        if (!m_target || m_target->IsEnded()) {
            // The window is closing: nothing may change any more.
            Drop();
            return;
        }
        COPYDATASTRUCT copyData;
        copyData.dwData = m_dwData;
        copyData.cbData = m_cbData;
        copyData.lpData = record.isEmpty() ? nullptr : record.constData();
        copyData.lateReply = std::make_shared<Reply>(this);
        m_delivering = true;
        const LRESULT result =
            m_target->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData));
        m_delivering = false;
        if (result != COPYDATA_REPLY_LATER)
            Answer(static_cast<qint32>(result));
    }

    // The dialog's late answer to this peer's request.
    class Reply final : public CLateReply {
    public:
        explicit Reply(PartnerConnection* connection) : m_connection(connection) {}
        // Unanswered: the peer learns that nothing was done.
        ~Reply() override
        {
            if (m_connection)
                m_connection->Drop();
        }
        void Answer(LRESULT result) override
        {
            if (PartnerConnection* connection = m_connection.data())
                connection->Answer(static_cast<qint32>(result));
        }

    private:
        QPointer<PartnerConnection> m_connection;
    };

    // Closes without an answer, unless one was given.
    void Drop()
    {
        if (m_answered)
            return;
        m_answered = true;
        m_socket->abort();
        if (!m_delivering)
            deleteLater();
    }

    void Answer(qint32 result)
    {
        if (m_answered)
            return;
        m_answered = true;
        m_timer.stop();
        char reply[4];
        qToLittleEndian(result, reply);
        m_socket->write(reply, sizeof reply);
        m_socket->disconnectFromServer();
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            deleteLater();
    }

    QLocalSocket* m_socket;
    QPointer<CDialog> m_target;
    QTimer m_timer;
    quint32 m_dwData = 0;
    quint32 m_cbData = 0;
    bool m_headerRead = false;
    bool m_answered = false;
    bool m_delivering = false;
};

} // namespace

PartnerServer::PartnerServer(CDialog* target) : m_target(target), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &PartnerServer::OnNewConnection);
}

PartnerServer::~PartnerServer()
{
    m_server->close();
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
    const QByteArray path = QFile::encodeName(folder);
    if (!MakeFolders(path)) {
        *error = SystemError(folder, errno);
        return false;
    }
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        *error = SystemError(folder, errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        *error = QStringLiteral("%1 is not a folder of this user; the partner socket is not made there.")
                     .arg(folder);
        return false;
    }
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *error = SystemError(folder, errno);
        return false;
    }
    return true;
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
        const bool full = m_openConnections >= kMaxConnections;
        if (full || !IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
            qCWarning(lcPartner) << (full ? "Closed a partner connection unanswered: too many are open"
                                          : "Closed a partner connection of another user unanswered");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new PartnerConnection(socket, m_target, this);
        ++m_openConnections;
        connect(connection, &QObject::destroyed, this, [this] { --m_openConnections; });
    }
}
