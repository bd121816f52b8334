#include "platform/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

Q_LOGGING_CATEGORY(lcPower, "velmora.power", QtWarningMsg)

namespace {

// Where the system bus listens when the environment does not say.
constexpr char kDefaultSystemBus[] = "unix:path=/var/run/dbus/system_bus_socket";
constexpr char kConnectionName[] = "velmora-sleep-inhibitor";

// The call runs on the window's thread: a bus that does not answer must not
// hold the window for long.
constexpr int kReplyTimeout = 3000;

// The system bus's address, read afresh for every lock: the bus may have come
// (or moved) since the last one.
QString SystemBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QString::fromLatin1(kDefaultSystemBus) : address;
}

// Asks logind for a lock against sleep and idle actions, on a connection of
// its own that is closed again once logind has answered: the lock is the
// descriptor in the answer, not the connection. An error message when there
// is no bus.
QDBusMessage CallInhibit(const QString& address)
{
    const QString name = QString::fromLatin1(kConnectionName);
    QDBusMessage reply;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            call << QStringLiteral("sleep:idle") << QStringLiteral("Velmora") << QStringLiteral("Burning a disc")
                 << QStringLiteral("block");
            reply = bus.call(call, QDBus::Block, kReplyTimeout);
        } else {
            reply = QDBusMessage::createError(bus.lastError());
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return reply;
}

} // namespace

CSleepInhibitor::CSleepInhibitor()
{
    // QtDBus serves every connection from a thread of its own, started on its
    // first use. Start it now: asked for later, when the system may have no
    // room for one more thread, it would wait forever for that thread.
    QDBusConnection(QString::fromLatin1(kConnectionName));
}

bool CSleepInhibitor::Acquire()
{
    if (IsHeld())
        return true;

    const QString address = SystemBusAddress();
    const QDBusMessage reply = CallInhibit(address);
    const QList<QVariant> arguments = reply.arguments();
    if (reply.type() == QDBusMessage::ReplyMessage && arguments.size() == 1)
        m_hLock = qvariant_cast<QDBusUnixFileDescriptor>(arguments.first());
    if (!IsHeld()) {
        const QString reason = reply.type() == QDBusMessage::ErrorMessage
            ? reply.errorName() + QStringLiteral(": ") + reply.errorMessage()
            : QStringLiteral("the answer holds no file descriptor");
        qCWarning(lcPower).noquote().nospace()
            << "No lock against sleep while burning (logind on the system bus at " << address << "): " << reason;
        return false;
    }
    qCDebug(lcPower) << "Holding a lock against sleep and idle while burning";
    return true;
}

void CSleepInhibitor::Release()
{
    if (!IsHeld())
        return;
    m_hLock = QDBusUnixFileDescriptor();
    qCDebug(lcPower) << "Lock against sleep and idle given back";
}
