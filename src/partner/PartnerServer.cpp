#include "partner/PartnerServer.h"

#include <QDir>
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

#include "platform/Dialog.h"
#include "platform/Win.h"

namespace {

constexpr qint64 kHeaderSize = 8;

QString SystemError(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// One peer: reads its request, hands it to the dialog, answers, closes.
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
                Answer(0);
                return;
            }
        }
        if (m_socket->bytesAvailable() < m_cbData)
            return;
        const QByteArray record = m_socket->read(m_cbData);
        if (!m_target || m_target->IsEnded()) {
            // The window is closing: nothing may change any more.
            m_answered = true;
            m_socket->abort();
            return;
        }
        COPYDATASTRUCT copyData;
        copyData.dwData = m_dwData;
        copyData.cbData = m_cbData;
        copyData.lpData = record.isEmpty() ? nullptr : record.constData();
        m_delivering = true;
        const LRESULT result =
            m_target->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData));
        m_delivering = false;
        Answer(static_cast<qint32>(result));
    }

    void Answer(qint32 result)
    {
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
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/velmora/partner.sock");
    return QStringLiteral("/tmp/velmora-%1/partner.sock").arg(::getuid());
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
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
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
    const QString socketPath = SocketPath();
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
        if (m_openConnections >= kMaxConnections
            || !IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new PartnerConnection(socket, m_target, this);
        ++m_openConnections;
        connect(connection, &QObject::destroyed, this, [this] { --m_openConnections; });
    }
}
