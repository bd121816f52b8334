// The partner channel: a Unix-domain stream socket on which the running Velmora
// takes burn requests from a partner program of the same user.
//
// Socket: where velmora/partner_client.h says ($XDG_RUNTIME_DIR/velmora, else
// the user's cache folder), in a folder of mode 0700 owned by the user. A
// request is dwData and cbData (unsigned 32-bit little-endian each) and cbData
// bytes of record; it reaches the port (partner/PartnerPort.h, the window in
// Velmora) on the GUI thread, and the port's reply goes back as a signed 32-bit
// little-endian number once it has been given. A record over 64 KiB is refused as malformed
// without being read; a cut-off request is dropped unanswered. Peers of
// another user are refused. Every refusal is logged (velmora.partner).
//
// A request of kind 1002 also asks for the outcome of the folder's burn: the
// port gets PartnerRecord::outcome, and after the reply the connection
// stays open until the outcome has been sent as one frame (partner/Outcome.h).
// A refused one gets "not burned" right after its reply; when the server goes
// (Velmora ends), every partner still waiting gets "not burned" first.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

class IPartnerPort;
class QLocalServer;

class PartnerServer : public QObject {
    Q_OBJECT
public:
    // The largest record that is read.
    static constexpr quint32 kMaxRecordSize = 64 * 1024;
    // Connections that are open at once while their request is read and
    // handled. When all are taken, a new one takes the place of the one that
    // has been idle longest without sending its whole request; only when every
    // place is busy with a request is a new one closed unanswered. So peers
    // that connect and say nothing cannot keep a partner out.
    static constexpr int kMaxConnections = 64;
    // Connections closed unanswered (refused, or made way for a new one) are
    // logged at most once in this time, with how many there were.
    static constexpr int kTallyIntervalMs = 5000;
    // Partners that wait for the outcome of their burn, counted from the moment
    // their request is handed to the port: each holds a connection for as
    // long as its folder waits for a burn. Once answered they are not counted
    // among kMaxConnections, so that they never keep others out. Each costs a
    // socket; one more request for an outcome is refused as busy.
    static constexpr int kMaxWaitingPartners = 256;
    // How long a peer may take to send its whole request: a partner's record
    // arrives in a moment, so a peer that holds a connection idle is closed
    // soon and cannot keep the channel from others.
    static constexpr int kRequestTimeoutMs = 5000;

    // Hands requests to `port`, which outlives the server.
    explicit PartnerServer(IPartnerPort* port);
    ~PartnerServer() override;

    // Starts listening. False when another Velmora already listens or the
    // socket cannot be made; *error then says why.
    bool Listen(QString* error);
    // After a failed Listen(): whether another Velmora holds the channel (and
    // not merely an unusable socket folder).
    bool AnotherVelmoraListens() const { return m_bAnotherVelmora; }

    // The socket's path; empty when no folder for it is known.
    static QString SocketPath();

    // Whether the process at the other end of a connected Unix socket runs
    // under our own user id.
    static bool IsSameUserPeer(int socketDescriptor);

private:
    class Connection;
    class Tally;

    void OnNewConnection();
    // The connection that has waited longest for the rest of its request;
    // null when every one has sent its whole request.
    Connection* LongestIdle() const;
    bool PrepareFolder(const QString& folder, QString* error);

    IPartnerPort* m_port;
    QLocalServer* m_server;
    int m_lockFd = -1;
    int m_openConnections = 0;
    int m_waitingPartners = 0; // kind-1002 requests handed to the port, until their connection goes
    bool m_bAnotherVelmora = false;
    std::unique_ptr<Tally> m_closedUnanswered;
};
