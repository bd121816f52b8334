// Velmora's side of burn outcomes on the partner channel: the real
// PartnerServer on its socket, with a stand-in port in the place of Velmora's
// window that keeps the replies it is given, read by the client header's own calls
// and by velmora-send --wait.
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <thread>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "partner/Outcome.h"
#include "partner/PartnerServer.h"
#include "partner/PartnerPort.h"
#include "velmora/partner_client.h"

Q_DECLARE_METATYPE(BurnOutcome)

namespace {

// In the place of Velmora's window: a port that records every request and
// replies as the test says, keeping the late reply (when it replies later)
// and the outcome reply.
class StandInPort final : public IPartnerPort {
public:
    struct Request {
        std::uint32_t kind = 0;
        bool askedForOutcome = false;
        std::shared_ptr<CLateReply> lateReply;
        std::shared_ptr<COutcomeReply> outcomeReply;
    };

    LRESULT reply = VELMORA_PARTNER_HANDLED; // or COPYDATA_REPLY_LATER
    std::function<void()> whileHandling;      // runs before the port replies
    QList<Request> requests;

    bool TakesPartnerRecords() const override { return true; }
    std::optional<std::int32_t> ReceivePartnerRecord(const PartnerRecord& request) override
    {
        requests.append({request.kind, request.outcome != nullptr,
                         reply == COPYDATA_REPLY_LATER ? request.reply : nullptr, request.outcome});
        if (whileHandling)
            whileHandling();
        if (reply == COPYDATA_REPLY_LATER)
            return std::nullopt;
        return static_cast<std::int32_t>(reply);
    }
};

BurnOutcome Outcome(BurnOutcome::Kind kind, std::int32_t code, bool checked, std::uint64_t files, std::uint64_t bytes,
                    const QString& recorder, const QString& label, const QString& reason)
{
    BurnOutcome outcome;
    outcome.kind = kind;
    outcome.code = code;
    outcome.checked = checked;
    outcome.files = files;
    outcome.bytes = bytes;
    outcome.recorder = recorder;
    outcome.label = label;
    outcome.reason = reason;
    return outcome;
}

// An outcome and an outcome as the client read it, as lines that compare.
QStringList Fields(const BurnOutcome& outcome)
{
    return {QString::number(static_cast<int>(outcome.kind)), QString::number(outcome.code),
            QString::number(outcome.checked ? VELMORA_OUTCOME_CHECKED : 0u), QString::number(outcome.files),
            QString::number(outcome.bytes), outcome.recorder, outcome.label, outcome.reason};
}
QStringList Fields(const velmora_partner_outcome& outcome)
{
    return {QString::number(outcome.outcome), QString::number(outcome.code), QString::number(outcome.flags),
            QString::number(outcome.files), QString::number(outcome.bytes), QString::fromUtf8(outcome.recorder),
            QString::fromUtf8(outcome.label), QString::fromUtf8(outcome.reason)};
}

BurnOutcome Refused(std::int32_t reply)
{
    return BurnOutcome::NotBurned(QStringLiteral("refused: ") + QString::fromUtf8(velmora_partner_reply_text(reply)));
}

// A partner that hands a folder over from a thread of its own, asking for the
// outcome, as velmora_partner_send_folder_wait does it.
struct WaitingPartner {
    std::atomic<bool> done = false;
    int result = 0;
    int error = 0;
    std::int32_t reply = INT32_MIN;
    velmora_partner_outcome outcome {};
    std::thread thread;

    explicit WaitingPartner(const QByteArray& folder)
    {
        thread = std::thread([this, folder] {
            result = velmora_partner_send_folder_wait(folder.constData(), "", 30000, &reply, &outcome);
            error = errno;
            done = true;
        });
    }
    ~WaitingPartner() { thread.join(); }
};

// A partner on a plain socket that sends one request and collects what comes
// back while the test's window serves its events.
class RawPartner {
public:
    RawPartner(quint32 kind, quint32 size, const QByteArray& record)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(PartnerServer::SocketPath());
        std::memcpy(address.sun_path, path.constData(), std::min(sizeof address.sun_path - 1, size_t(path.size())));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char header[8];
        qToLittleEndian(kind, header);
        qToLittleEndian(size, header + 4);
        const QByteArray request = QByteArray(header, sizeof header) + record;
        m_sent = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                 && ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }
    ~RawPartner() { Close(); }
    RawPartner(const RawPartner&) = delete;
    RawPartner& operator=(const RawPartner&) = delete;

    bool Sent() const { return m_sent; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Takes what has come so far; true once Velmora has closed the connection.
    bool Collect()
    {
        pollfd ready {m_fd, POLLIN, 0};
        while (!m_closed && ::poll(&ready, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            m_closed = n <= 0;
            if (n > 0)
                m_received.append(buffer, n);
        }
        return m_closed;
    }
    // Serves the window's events until `bytes` have come or Velmora has closed.
    const QByteArray& WaitFor(qsizetype bytes)
    {
        const QDeadlineTimer deadline(20000);
        while (!Collect() && m_received.size() < bytes && !deadline.hasExpired())
            QTest::qWait(2);
        return m_received;
    }
    const QByteArray& Received() const { return m_received; }

private:
    int m_fd = -1;
    bool m_sent = false;
    bool m_closed = false;
    QByteArray m_received;
};

// The reply in the first 4 bytes of what a partner received.
qint32 ReplyIn(const QByteArray& received)
{
    return received.size() >= 4 ? qFromLittleEndian<qint32>(received.constData()) : INT32_MIN;
}

// The outcome frame that follows the reply, read by the client header; also
// checks that the frame is all that follows and stays within its bound.
std::optional<velmora_partner_outcome> OutcomeIn(const QByteArray& received)
{
    const QByteArray frame = received.mid(4);
    if (frame.size() < 4 || qFromLittleEndian<quint32>(frame.constData()) + 4 != quint32(frame.size())
        || frame.size() > qsizetype(4 + VELMORA_OUTCOME_FRAME_MAX))
        return std::nullopt;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::nullopt;
    velmora_partner_outcome outcome {};
    const bool read = ::write(pair[1], frame.constData(), size_t(frame.size())) == frame.size()
                      && velmora_partner_read_outcome(pair[0], -1, &outcome) == 0;
    ::close(pair[0]);
    ::close(pair[1]);
    return read ? std::optional(outcome) : std::nullopt;
}

// The outcome frame as a partner built before copies reads it: a copy of the
// client header's reader of that time (outcome, code, flags, files, bytes and
// three texts, whatever follows them ignored), on the bytes after the reply.
// Its fields as lines that compare; empty when it would refuse the frame.
QStringList FieldsAsOldReaderReads(const QByteArray& received)
{
    const QByteArray frame = received.mid(4);
    if (frame.size() < 4)
        return {};
    const quint32 size = qFromLittleEndian<quint32>(frame.constData());
    if (size < 28 + 6 || size > VELMORA_OUTCOME_FRAME_MAX || qsizetype(size) + 4 > frame.size())
        return {};
    const auto* body = reinterpret_cast<const unsigned char*>(frame.constData() + 4);
    QStringList fields{QString::number(qint32(velmora_partner_get_u32(body))),
                       QString::number(qint32(velmora_partner_get_u32(body + 4))),
                       QString::number(velmora_partner_get_u32(body + 8)),
                       QString::number(velmora_partner_get_u64(body + 12)),
                       QString::number(velmora_partner_get_u64(body + 20))};
    quint32 at = 28;
    for (int text = 0; text < 3; ++text) {
        if (size - at < 2)
            return {};
        const quint32 length = body[at] | (quint32(body[at + 1]) << 8);
        if (length > size - at - 2)
            return {};
        fields.append(QString::fromUtf8(reinterpret_cast<const char*>(body + at + 2), qsizetype(length)));
        at += 2 + length;
    }
    return fields;
}

QByteArray Record(const QString& folder)
{
    QByteArray record(VELMORA_PARTNER_RECORD_SIZE, '\0');
    velmora_partner_make_record(reinterpret_cast<unsigned char*>(record.data()), QFile::encodeName(folder).constData(),
                                "");
    return record;
}

// The connections the server holds (each has its socket).
qsizetype ConnectionsOf(const PartnerServer& server)
{
    return server.findChildren<QLocalSocket*>().size();
}

} // namespace

class TestOutcomeServer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::optional<fixtures::ScopedEnv> m_runtime;
    QString m_folder;

    QByteArray Folder() const { return QFile::encodeName(m_folder); }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("runtime")));
        QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("export/job")));
        m_runtime.emplace("XDG_RUNTIME_DIR", QFile::encodeName(m_root->filePath(QStringLiteral("runtime"))));
        m_folder = m_root->filePath(QStringLiteral("export/job"));
    }
    void cleanup()
    {
        m_runtime.reset();
        m_root.reset();
    }

    // Each kind gets its reply as before; only a request for the outcome gets
    // an outcome reply, and a refused one its "not burned" right after the reply.
    void repliesAndRefusals_data()
    {
        QTest::addColumn<quint32>("kind");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<int>("reply"); // the window's
        QTest::addColumn<bool>("late"); // it replies later
        QTest::addColumn<bool>("delivered");
        const quint32 record = VELMORA_PARTNER_RECORD_SIZE;
        const quint32 outcome = VELMORA_PARTNER_KIND_WITH_OUTCOME;
        QTest::newRow("1001 handled") << VELMORA_PARTNER_KIND << record << 0 << false << true;
        QTest::newRow("1001 handled later") << VELMORA_PARTNER_KIND << record << 0 << true << true;
        QTest::newRow("1001 refused") << VELMORA_PARTNER_KIND << record << -2 << false << true;
        QTest::newRow("another kind") << 1000u << record << -1 << false << true;
        QTest::newRow("1002 malformed") << outcome << record - 1 << VELMORA_PARTNER_REFUSED_MALFORMED << false << true;
        QTest::newRow("1002 unsafe folder") << outcome << record << VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER << false
                                            << true;
        QTest::newRow("1002 busy") << outcome << record << VELMORA_PARTNER_REFUSED_QUEUE_FULL << false << true;
        QTest::newRow("1002 refused later") << outcome << record << VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER << true
                                            << true;
        QTest::newRow("1002 refused with an unknown code") << outcome << record << -77 << false << true;
        QTest::newRow("1002 over 64 KiB, unread") << outcome << 64u * 1024 + 1 << VELMORA_PARTNER_REFUSED_MALFORMED
                                                  << false << false;
    }
    void repliesAndRefusals()
    {
        QFETCH(quint32, kind);
        QFETCH(quint32, size);
        QFETCH(int, reply);
        QFETCH(bool, late);
        QFETCH(bool, delivered);
        StandInPort window;
        window.reply = late ? COPYDATA_REPLY_LATER : reply;
        PartnerServer server(&window);
        QVERIFY(server.Listen(nullptr));
        if (!delivered)
            QTest::ignoreMessage(QtWarningMsg, QStringLiteral("Refused a partner request of %1 bytes unread")
                                                   .arg(size).toUtf8().constData());

        RawPartner partner(kind, size, delivered ? Record(m_folder).left(size) : QByteArray());
        QVERIFY(partner.Sent());
        if (delivered) {
            QTRY_COMPARE(window.requests.size(), 1);
            QCOMPARE(window.requests[0].kind, ULONG_PTR(kind));
            QCOMPARE(window.requests[0].askedForOutcome, kind == VELMORA_PARTNER_KIND_WITH_OUTCOME);
        }
        if (late) {
            QTest::qWait(20);
            QVERIFY(!partner.Collect());
            QCOMPARE(partner.Received(), QByteArray());
            window.requests[0].lateReply->Answer(reply);
        }
        const QByteArray received = partner.WaitFor(INT_MAX);
        QVERIFY(partner.Collect()); // closed after all was said
        QCOMPARE(ReplyIn(received), reply);
        if (kind != VELMORA_PARTNER_KIND_WITH_OUTCOME) {
            QCOMPARE(received.size(), 4);
            return;
        }
        const std::optional<velmora_partner_outcome> outcome = OutcomeIn(received);
        QVERIFY2(outcome, received.toHex().constData());
        QCOMPARE(Fields(*outcome), Fields(Refused(reply)));
        // The window's outcome reply says nothing more.
        if (delivered)
            window.requests[0].outcomeReply->Send(Outcome(BurnOutcome::Kind::Burned, 0, true, 1, 1, "r", "l", ""));
        QCOMPARE(partner.WaitFor(INT_MAX), received);
    }

    // The first outcome given goes to the partner that waits for it, after
    // the reply, whenever each is given.
    void outcomeAfterTheReply_data()
    {
        QTest::addColumn<bool>("late");         // the window replies later
        QTest::addColumn<bool>("beforeReply");  // and gives the outcome before its reply
        QTest::addColumn<QList<BurnOutcome>>("sent"); // none: the outcome reply is let go
        QTest::addColumn<BurnOutcome>("expected");     // as the client reads it

        using Kind = BurnOutcome::Kind;
        const BurnOutcome burned = Outcome(Kind::Burned, 0, true, 1234, 1234567890, QStringLiteral("/dev/sr0 (DRU-870S)"),
                                           QStringLiteral("202612171031"), QString());
        const BurnOutcome unchecked = Outcome(Kind::Burned, 0, false, 1, 999, QStringLiteral("image file"),
                                              QStringLiteral("202612171031"), QString());
        const BurnOutcome failed = Outcome(Kind::Failed, qint32(0x80070015), true, 3, 4096, QStringLiteral("/dev/sr0"),
                                           QStringLiteral("L"), QStringLiteral("the device is not ready"));
        const BurnOutcome cancelled = Outcome(Kind::Cancelled, qint32(0xC0AA0002), false, 3, 4096,
                                              QStringLiteral("/dev/sr1"), QStringLiteral("L"), QStringLiteral("cancelled"));
        const BurnOutcome replaced = BurnOutcome::NotBurned(QStringLiteral("another folder took its place"));
        QTest::newRow("burned and checked, replied at once") << false << false << QList{burned} << burned;
        QTest::newRow("burned unchecked, outcome after the late reply") << true << false << QList{unchecked} << unchecked;
        QTest::newRow("failed, outcome before the late reply") << true << true << QList{failed} << failed;
        QTest::newRow("cancelled") << false << false << QList{cancelled} << cancelled;
        QTest::newRow("not burned: replaced") << false << false << QList{replaced} << replaced;
        QTest::newRow("not burned: let go without an outcome")
            << false << false << QList<BurnOutcome>{}
            << BurnOutcome::NotBurned(QStringLiteral("Velmora let the request go without a burn"));
        QTest::newRow("let go before the late reply")
            << true << true << QList<BurnOutcome>{}
            << BurnOutcome::NotBurned(QStringLiteral("Velmora let the request go without a burn"));
        QTest::newRow("the first of two outcomes counts") << false << false << QList{failed, burned} << failed;

        // Texts beyond what the frame holds are cut by Velmora, and by the
        // client to its fields, never inside a character.
        const BurnOutcome wordy = Outcome(Kind::Failed, -1, false, 0, 0, QString(1000, QChar(0xE4)),
                                          QString(40, QChar(0xDF)), QString(2000, QChar(0x20AC)));
        QTest::newRow("long texts") << false << false << QList{wordy}
                                    << Outcome(Kind::Failed, -1, false, 0, 0, QString(127, QChar(0xE4)),
                                               QString(40, QChar(0xDF)), QString(170, QChar(0x20AC)));
    }
    void outcomeAfterTheReply()
    {
        QFETCH(bool, late);
        QFETCH(bool, beforeReply);
        QFETCH(QList<BurnOutcome>, sent);
        QFETCH(BurnOutcome, expected);
        StandInPort window;
        window.reply = late ? COPYDATA_REPLY_LATER : VELMORA_PARTNER_HANDLED;
        PartnerServer server(&window);
        QVERIFY(server.Listen(nullptr));

        WaitingPartner partner(Folder());
        QTRY_COMPARE(window.requests.size(), 1);
        StandInPort::Request request = window.requests.takeFirst();
        QCOMPARE(request.kind, ULONG_PTR(VELMORA_PARTNER_KIND_WITH_OUTCOME));
        QVERIFY(request.outcomeReply);
        if (late && !beforeReply)
            std::exchange(request.lateReply, nullptr)->Answer(VELMORA_PARTNER_HANDLED);
        QTest::qWait(20);
        QVERIFY(!partner.done); // it waits for the outcome

        for (const BurnOutcome& outcome : sent)
            request.outcomeReply->Send(outcome);
        request.outcomeReply.reset();
        if (late && beforeReply) {
            QTest::qWait(20);
            QVERIFY(!partner.done); // the outcome waits for the reply
            std::exchange(request.lateReply, nullptr)->Answer(VELMORA_PARTNER_HANDLED);
        }
        QTRY_VERIFY_WITH_TIMEOUT(partner.done, 20000);
        QCOMPARE(partner.result, 0);
        QCOMPARE(partner.reply, VELMORA_PARTNER_HANDLED);
        QCOMPARE(Fields(partner.outcome), Fields(expected));
    }

    // The copies go after the texts: a partner built before them reads the
    // frame as it always did, and the present reader gets them too.
    void copiesAfterTheTexts_data()
    {
        QTest::addColumn<BurnOutcome>("sent");
        using Kind = BurnOutcome::Kind;
        BurnOutcome three = Outcome(Kind::Burned, 0, true, 12, 3456, QStringLiteral("/dev/sr0 (DRU-870S)"),
                                    QStringLiteral("202612171031"), QStringLiteral("1 name changed for Windows readers"));
        three.copies = 3;
        three.copiesGood = 3;
        BurnOutcome oneBad = Outcome(Kind::Failed, qint32(0xE0AA0701), true, 12, 3456, QStringLiteral("/dev/sr1"),
                                     QStringLiteral("L"), QStringLiteral("the disc does not read back as written"));
        oneBad.copies = 3;
        oneBad.copiesGood = 2;
        BurnOutcome one = Outcome(Kind::Burned, 0, true, 1, 1, QStringLiteral("r"), QStringLiteral("l"), QString());
        one.copiesGood = 1;
        BurnOutcome wordy = Outcome(Kind::Failed, -1, false, 0, 0, QString(2000, QChar(0xE4)),
                                    QString(2000, QChar(0xDF)), QString(2000, QChar(0x20AC)));
        wordy.copies = 7;
        wordy.copiesGood = 5;
        QTest::newRow("burned on three discs") << three;
        QTest::newRow("two of three good") << oneBad;
        QTest::newRow("one disc") << one;
        QTest::newRow("texts at their longest") << wordy;
    }
    void copiesAfterTheTexts()
    {
        QFETCH(BurnOutcome, sent);
        StandInPort window;
        PartnerServer server(&window);
        QVERIFY(server.Listen(nullptr));
        RawPartner partner(VELMORA_PARTNER_KIND_WITH_OUTCOME, VELMORA_PARTNER_RECORD_SIZE, Record(m_folder));
        QVERIFY(partner.Sent());
        QTRY_COMPARE(window.requests.size(), 1);
        window.requests[0].outcomeReply->Send(sent);
        const QByteArray received = partner.WaitFor(INT_MAX);
        QVERIFY(partner.Collect());
        QCOMPARE(ReplyIn(received), VELMORA_PARTNER_HANDLED);

        const std::optional<velmora_partner_outcome> outcome = OutcomeIn(received);
        QVERIFY2(outcome, received.toHex().constData());
        QCOMPARE(outcome->copies, sent.copies);
        QCOMPARE(outcome->copies_good, sent.copiesGood);
        // The old reader sees the texts as Velmora cut them, and every field
        // it knows as the present reader does.
        const QStringList old = FieldsAsOldReaderReads(received);
        QCOMPARE(old.size(), 8);
        QCOMPARE(old.mid(0, 5), Fields(*outcome).mid(0, 5));
        for (int text = 5; text < 8; ++text)
            QVERIFY(old[text].toUtf8().startsWith(Fields(*outcome)[text].toUtf8()));
        QCOMPARE(old[7].isEmpty(), sent.reason.isEmpty());
    }

    // Velmora ends: every partner that waits is told that its folder was not
    // burned; a request still being handled goes unanswered, as a 1001 one does.
    void serverEndsWhileWaiting()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        StandInPort window;
        std::optional<PartnerServer> server(&window);
        QVERIFY(server->Listen(nullptr));
        WaitingPartner first(Folder());
        QTRY_COMPARE(window.requests.size(), 1);
        WaitingPartner second(Folder());
        QTRY_COMPARE(window.requests.size(), 2);
        window.reply = COPYDATA_REPLY_LATER;
        WaitingPartner handled(Folder());
        QTRY_COMPARE(window.requests.size(), 3);
        QTest::qWait(20);
        QVERIFY(!first.done && !second.done && !handled.done);

        server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(first.done && second.done && handled.done, 20000);
        const BurnOutcome ended = BurnOutcome::NotBurned(QStringLiteral("Velmora ended before a burn of the folder"));
        for (const WaitingPartner* partner : {&first, &second}) {
            QCOMPARE(partner->result, 0);
            QCOMPARE(partner->reply, VELMORA_PARTNER_HANDLED);
            QCOMPARE(Fields(partner->outcome), Fields(ended));
        }
        QCOMPARE(handled.result, -1);
        QCOMPARE(handled.error, EPROTO); // not delivered

        // What the window still holds says nothing to anyone, and breaks nothing.
        window.requests[2].lateReply->Answer(VELMORA_PARTNER_HANDLED);
        for (const StandInPort::Request& request : std::as_const(window.requests))
            request.outcomeReply->Send(BurnOutcome::NotBurned(QStringLiteral("late")));
        window.requests.clear();
    }

    // Partners that wait for their outcome have places of their own: however
    // many wait, a plain request is served; past their own bound a further
    // request for an outcome is refused as busy until a place is free.
    void waitingPartnersDoNotHoldTheChannel()
    {
        StandInPort window;
        PartnerServer server(&window);
        QVERIFY(server.Listen(nullptr));
        const QByteArray record = Record(m_folder);
        std::vector<std::unique_ptr<RawPartner>> waiting;
        for (int i = 0; i < PartnerServer::kMaxWaitingPartners; ++i) {
            waiting.push_back(std::make_unique<RawPartner>(VELMORA_PARTNER_KIND_WITH_OUTCOME, record.size(), record));
            QVERIFY(waiting.back()->Sent());
            QCOMPARE(waiting.back()->WaitFor(4).size(), 4);
        }
        QVERIFY(PartnerServer::kMaxWaitingPartners > PartnerServer::kMaxConnections);
        QCOMPARE(window.requests.size(), PartnerServer::kMaxWaitingPartners);
        for (const auto& partner : waiting)
            QVERIFY(!partner->Collect() && ReplyIn(partner->Received()) == VELMORA_PARTNER_HANDLED);

        // A plain request, from velmora-send and from the client header.
        QProcess sender;
        QSignalSpy finished(&sender, &QProcess::finished);
        sender.start(QStringLiteral(VELMORA_SEND), {m_folder});
        QVERIFY(finished.wait(30000));
        QCOMPARE(sender.exitCode(), 0);
        std::atomic<int> plain = -1;
        std::int32_t plainReply = INT32_MIN;
        std::thread client([&] { plain = velmora_partner_send_folder(Folder().constData(), "", &plainReply); });
        QTRY_COMPARE_WITH_TIMEOUT(plain.load(), 0, 20000);
        client.join();
        QCOMPARE(plainReply, VELMORA_PARTNER_HANDLED);
        QCOMPARE(window.requests.size(), PartnerServer::kMaxWaitingPartners + 2);
        QVERIFY(!window.requests.back().askedForOutcome);

        // One more waiting partner is one too many; it is told so and not handed over.
        const QString bound = QString::number(PartnerServer::kMaxWaitingPartners);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request for an outcome: ")
                                                              + bound + QStringLiteral(" partners already wait")));
        RawPartner tooMany(VELMORA_PARTNER_KIND_WITH_OUTCOME, record.size(), record);
        tooMany.WaitFor(INT_MAX);
        QVERIFY(tooMany.Collect());
        QCOMPARE(ReplyIn(tooMany.Received()), VELMORA_PARTNER_REFUSED_QUEUE_FULL);
        const std::optional<velmora_partner_outcome> busy = OutcomeIn(tooMany.Received());
        QVERIFY(busy);
        QCOMPARE(busy->outcome, VELMORA_OUTCOME_NOT_BURNED);
        QVERIFY2(QString::fromUtf8(busy->reason).startsWith(QStringLiteral("refused: busy (%1 partners already wait").arg(bound)),
                 busy->reason);
        QCOMPARE(window.requests.size(), PartnerServer::kMaxWaitingPartners + 2);

        // An outcome sent frees a place.
        window.requests.front().outcomeReply->Send(BurnOutcome::NotBurned(QStringLiteral("replaced")));
        waiting.front()->WaitFor(INT_MAX);
        QVERIFY(waiting.front()->Collect());
        QVERIFY(OutcomeIn(waiting.front()->Received()));
        QTRY_COMPARE(ConnectionsOf(server), PartnerServer::kMaxWaitingPartners - 1);
        RawPartner next(VELMORA_PARTNER_KIND_WITH_OUTCOME, record.size(), record);
        QCOMPARE(ReplyIn(next.WaitFor(4)), VELMORA_PARTNER_HANDLED);
        QVERIFY(window.requests.back().askedForOutcome);
        window.requests.clear(); // every partner still waiting learns "not burned"
        for (const auto& partner : waiting)
            QVERIFY(partner->WaitFor(INT_MAX).size() > 4);
    }

    // A partner that gives up waiting leaves nothing behind: its connection
    // goes, the fact is logged, and what the window says later goes nowhere
    // (nothing is written to the closed socket: no warning).
    void partnerGoesWhileWaiting_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while the window handles its request") << "handling";
        QTest::newRow("before its late reply") << "late";
        QTest::newRow("while it waits for the outcome") << "waiting";
    }
    void partnerGoesWhileWaiting()
    {
        QFETCH(QString, when);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        StandInPort window;
        window.reply = when == QLatin1String("late") ? COPYDATA_REPLY_LATER : VELMORA_PARTNER_HANDLED;
        PartnerServer server(&window);
        QVERIFY(server.Listen(nullptr));
        const LogRecorder log(QStringLiteral("velmora.partner"));
        const QString gone = QStringLiteral("A partner stopped waiting for the outcome of its burn request");
        const QByteArray record = Record(m_folder);
        RawPartner partner(VELMORA_PARTNER_KIND_WITH_OUTCOME, record.size(), record);
        QVERIFY(partner.Sent());
        if (when == QLatin1String("handling")) {
            // The handler's own event loop sees the partner go, as a message box's would.
            window.whileHandling = [&] {
                partner.Close();
                const QDeadlineTimer deadline(20000);
                while (!log.Lines().contains(gone) && !deadline.hasExpired())
                    QTest::qWait(2);
            };
        }
        QTRY_COMPARE(window.requests.size(), 1);
        if (when == QLatin1String("waiting"))
            QCOMPARE(ReplyIn(partner.WaitFor(4)), VELMORA_PARTNER_HANDLED);
        partner.Close();
        QTRY_VERIFY(log.Lines().contains(gone));

        StandInPort::Request request = window.requests.takeFirst();
        if (request.lateReply)
            request.lateReply->Answer(VELMORA_PARTNER_HANDLED);
        request.outcomeReply->Send(Outcome(BurnOutcome::Kind::Burned, 0, true, 1, 1, "r", "l", ""));
        request = {};
        QTRY_COMPARE(ConnectionsOf(server), 0);

        // The next partner is served as ever.
        window.reply = VELMORA_PARTNER_HANDLED;
        window.whileHandling = nullptr;
        WaitingPartner next(Folder());
        QTRY_COMPARE(window.requests.size(), 1);
        window.requests.clear();
        QTRY_VERIFY_WITH_TIMEOUT(next.done, 20000);
        QCOMPARE(next.result, 0);
        QCOMPARE(next.outcome.outcome, VELMORA_OUTCOME_NOT_BURNED);
    }

    // velmora-send --wait against Velmora's server: the line it prints and
    // the code it exits with, for each way a burn ends.
    void sendWait_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<QList<BurnOutcome>>("sent"); // none: let go
        QTest::addColumn<bool>("velmoraEnds");         // instead
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed"); // standard output, whole
        QTest::addColumn<QString>("error");   // in the standard error

        using Kind = BurnOutcome::Kind;
        QTest::newRow("burned and checked")
            << 0
            << QList{Outcome(Kind::Burned, 0, true, 1234, 1234567890, QStringLiteral("/dev/sr0 (DRU-870S)"),
                             QStringLiteral("202612171031"), QString())}
            << false << 0 << "burned and checked on /dev/sr0 (DRU-870S), label 202612171031, 1,234 files, 1.2 GB\n"
            << "";
        QTest::newRow("failed")
            << 0
            << QList{Outcome(Kind::Failed, qint32(0x80070015), false, 3, 4096, QStringLiteral("/dev/sr0"),
                             QStringLiteral("L"), QStringLiteral("the device is not ready"))}
            << false << 6 << "burn failed: 0x80070015: the device is not ready\n"
            << "";
        QTest::newRow("cancelled")
            << 0
            << QList{Outcome(Kind::Cancelled, qint32(0xC0AA0002), false, 3, 4096, QStringLiteral("/dev/sr1"),
                             QStringLiteral("L"), QStringLiteral("cancelled"))}
            << false << 7 << "burn cancelled on /dev/sr1\n"
            << "";
        BurnOutcome threeDiscs = Outcome(Kind::Burned, 0, true, 1234, 1234567890, QStringLiteral("/dev/sr0 (DRU-870S)"),
                                         QStringLiteral("202612171031"), QString());
        threeDiscs.copies = 3;
        threeDiscs.copiesGood = 3;
        QTest::newRow("burned and checked on three discs")
            << 0 << QList{threeDiscs} << false << 0
            << "burned and checked on 3 discs (/dev/sr0 (DRU-870S), label 202612171031, 1,234 files, 1.2 GB)\n"
            << "";
        BurnOutcome twoOfThree = Outcome(Kind::Failed, qint32(0xE0AA0701), true, 3, 4096, QStringLiteral("/dev/sr0"),
                                         QStringLiteral("L"), QStringLiteral("the disc does not read back as written"));
        twoOfThree.copies = 3;
        twoOfThree.copiesGood = 2;
        QTest::newRow("two of three discs good")
            << 0 << QList{twoOfThree} << false << 6
            << "burn failed: 0xe0aa0701: the disc does not read back as written (2 of 3 discs good)\n"
            << "";
        QTest::newRow("let go") << 0 << QList<BurnOutcome>{} << false << 8
                                << "not burned: Velmora let the request go without a burn\n"
                                << "";
        QTest::newRow("Velmora ends") << 0 << QList<BurnOutcome>{} << true << 8
                                      << "not burned: Velmora ended before a burn of the folder\n"
                                      << "";
        QTest::newRow("refused") << VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER << QList<BurnOutcome>{} << false << 4 << ""
                                 << "Velmora refused";
    }
    void sendWait()
    {
        QFETCH(int, reply);
        QFETCH(QList<BurnOutcome>, sent);
        QFETCH(bool, velmoraEnds);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        QFETCH(QString, error);
        StandInPort window;
        window.reply = reply;
        std::optional<PartnerServer> server(&window);
        QVERIFY(server->Listen(nullptr));

        QProcess sender;
        QSignalSpy finished(&sender, &QProcess::finished);
        sender.start(QStringLiteral(VELMORA_SEND), {m_folder, QStringLiteral("--wait")});
        QTRY_COMPARE_WITH_TIMEOUT(window.requests.size(), 1, 20000);
        for (const BurnOutcome& outcome : sent)
            window.requests[0].outcomeReply->Send(outcome);
        if (velmoraEnds)
            server.reset();
        else
            window.requests.clear();
        QVERIFY(finished.size() == 1 || finished.wait(30000));
        QCOMPARE(sender.exitCode(), exitCode);
        QCOMPARE(QString::fromUtf8(sender.readAllStandardOutput()), printed);
        const QString errors = QString::fromUtf8(sender.readAllStandardError());
        QVERIFY2(error.isEmpty() ? errors.isEmpty() : errors.contains(error), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestOutcomeServer)
#include "tst_outcome_server.moc"
