// The partner side of outcomes, against a stand-in for Velmora that answers as
// the protocol says (and as an older Velmora answers): what the client header
// reads, and what velmora-send --wait prints and exits with.
#include <cerrno>
#include <thread>

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Fixtures.h"
#include "velmora/partner_client.h"

namespace {

// Fields of one outcome frame. Frame writes them in this order, with the three texts last, each
// preceded by its length.
struct FrameFields {
    qint32 outcome = 0;
    qint32 code = 0;
    quint32 flags = 0;
    quint64 files = 0;
    quint64 bytes = 0;
    QByteArray recorder;
    QByteArray label;
    QByteArray reason;
};

// An outcome frame as the protocol lays it out.
QByteArray Frame(const FrameFields& fields)
{
    // The fixed part is 28 bytes: outcome at 0, code at 4, flags at 8, files at 12 and bytes at
    // 20, all little-endian. The texts follow it, each after a 16-bit length, so three empty texts
    // make a 34-byte body.
    QByteArray body(28, '\0');
    qToLittleEndian(fields.outcome, body.data());
    qToLittleEndian(fields.code, body.data() + 4);
    qToLittleEndian(fields.flags, body.data() + 8);
    qToLittleEndian(fields.files, body.data() + 12);
    qToLittleEndian(fields.bytes, body.data() + 20);
    for (const QByteArray& text : {fields.recorder, fields.label, fields.reason}) {
        char length[2];
        qToLittleEndian(quint16(text.size()), length);
        body += QByteArray(length, 2) + text;
    }
    // The 32-bit size in front counts only the body, not itself, so a body of 34 bytes gives a
    // 38-byte frame. Every body offset is therefore 4 lower than the same field's offset in the
    // whole frame.
    char size[4];
    qToLittleEndian(quint32(body.size()), size);
    return QByteArray(size, 4) + body;
}

// The same frame from a Velmora that tells copies: `after` follows the texts
// (the copies and the good ones, and whatever a later Velmora adds).
QByteArray FrameWith(const FrameFields& fields, const QByteArray& after)
{
    // Appending to a finished frame makes its size field stale, so it is written again as the new
    // length minus the 4 bytes of the field itself. Copies(3, 3) adds 8 bytes, so the size grows
    // by 8.
    QByteArray frame = Frame(fields) + after;
    qToLittleEndian(quint32(frame.size() - 4), frame.data());
    return frame;
}

// Two little-endian 32-bit values, the copies and then the good ones: 8 bytes in all.
QByteArray Copies(quint32 copies, quint32 good)
{
    char fields[8];
    qToLittleEndian(copies, fields);
    qToLittleEndian(good, fields + 4);
    return QByteArray(fields, sizeof fields);
}

// How the stand-in answers one request after reading it.
struct Answer {
    // Written as 4 little-endian bytes before `after`. A non-zero value can still be followed by a
    // frame, as in the "refused" row.
    qint32 reply = 0;
    QByteArray after; // sent after the reply
    int holdMs = 0;   // how long it keeps the connection before closing it
    bool reset = false; // closes as soon as the request is there, without reading it or answering
};

// Listens where the client looks for Velmora and answers one connection.
class StandIn {
public:
    // Ok() is true only if both bind and listen succeed. The socket file is left on disk, so the
    // next StandIn on the same path needs it removed first.
    explicit StandIn(const QString& socketPath)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
               && ::listen(m_listener, 4) == 0;
    }
    // The serving thread is joined before the listener is closed, so accept never runs on a closed
    // descriptor.
    ~StandIn()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    bool Ok() const { return m_ok; }

    // Call this at most once per StandIn: assigning to a std::thread that is still joinable
    // terminates the program. The Answer is copied into the lambda, so a temporary Answer is fine.
    void Serve(const Answer& answer)
    {
        m_thread = std::thread([this, answer] {
            // This blocks until the client connects. If accept fails, the thread ends and m_kind
            // stays 0.
            const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            if (answer.reset) {
                // Closed with the whole request there but unread: the peer's
                // read fails with ECONNRESET.
                int waiting = 0;
                // Polls every 10 ms, up to 1000 times (about ten seconds), until the 8-byte header
                // and the record are all buffered. The request is never read, so the kind reported
                // stays 0.
                for (int tries = 0; tries < 1000 && waiting < int(8 + VELMORA_PARTNER_RECORD_SIZE); ++tries) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    (void)::ioctl(peer, FIONREAD, &waiting);
                }
                m_kind = 0;
                ::close(peer);
                return;
            }
            // The request is an 8-byte header followed by the record. The loop is needed because a
            // stream read can return less than was asked. On end of stream or an error it stops,
            // and the unread bytes stay zero.
            QByteArray request(8 + VELMORA_PARTNER_RECORD_SIZE, '\0');
            qsizetype got = 0;
            while (got < request.size()) {
                const ssize_t n = ::read(peer, request.data() + got, size_t(request.size() - got));
                if (n <= 0)
                    break;
                got += n;
            }
            // The kind is the first 4 bytes, little-endian. If the client sent fewer, the
            // zero-filled buffer makes it 0.
            m_kind = qFromLittleEndian<quint32>(request.constData());
            char reply[4];
            qToLittleEndian(answer.reply, reply);
            const QByteArray out = QByteArray(reply, 4) + answer.after;
            // MSG_NOSIGNAL turns a send to a peer that has already gone into an error instead of a
            // SIGPIPE that would kill the test process. The result is ignored.
            [[maybe_unused]] const ssize_t sent = ::send(peer, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
            // Keeping the connection open is what makes a client time out: the "no outcome in
            // time" row holds 3000 ms against a 500 ms wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.holdMs));
            ::close(peer);
        });
    }
    // Joins the serving thread, so it blocks until the connection is closed. Call it once after
    // Serve, since a second join throws.
    quint32 Kind()
    {
        m_thread.join();
        return m_kind;
    }

private:
    int m_listener = -1;
    bool m_ok = false;
    std::thread m_thread;
    quint32 m_kind = 0;
};

} // namespace

// Lets Answer be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Answer)

class TestOutcomeClient : public QObject {
    Q_OBJECT

private:
    // Serves as XDG_RUNTIME_DIR for each test, and the listening socket lives under velmora/ in
    // it. The environment variable is set in init and dropped in cleanup.
    QTemporaryDir m_runtime;
    std::optional<fixtures::ScopedEnv> m_runtimeEnv;
    QString m_folder;

    QString SocketPath() const { return m_runtime.filePath(QStringLiteral("velmora/partner.sock")); }

    // What the client library gave for one request that a stand-in answered
    // with `answer`. The outcome is filled with 99s first, which the reader
    // must write over.
    struct Waited {
        bool served = false; // the stand-in listened
        int result = -1;     // of velmora_partner_send_folder_wait
        int error = 0;       // its errno on failure
        // Starts at 1 so a request that got no reply shows the untouched value, as the
        // closed-unanswered row expects.
        std::int32_t reply = 1;
        velmora_partner_outcome outcome {};
        quint32 kind = 0; // of the request, as the stand-in read it
    };
    // The StandIn lives in an inner scope so its destructor joins and closes before the socket
    // file is removed. Removing the file lets a second StandIn bind the same path in the same
    // test. Setting copies to 99 catches a reader that leaves them unset. errno is cleared first
    // and read only when the call fails.
    Waited WaitThroughLibrary(const Answer& answer, int timeoutMs)
    {
        Waited waited;
        {
            StandIn velmora(SocketPath());
            waited.served = velmora.Ok();
            if (!waited.served)
                return waited;
            velmora.Serve(answer);
            waited.outcome.copies = 99;
            waited.outcome.copies_good = 99;
            errno = 0;
            waited.result = velmora_partner_send_folder_wait(QFile::encodeName(m_folder).constData(), "", timeoutMs,
                                                             &waited.reply, &waited.outcome);
            waited.error = waited.result == 0 ? 0 : errno;
            waited.kind = velmora.Kind();
        }
        QFile::remove(SocketPath());
        return waited;
    }

    // What velmora-send with `options` after the folder printed and exited
    // with, for a request that a stand-in answered with `answer`.
    struct Said {
        bool served = false; // the stand-in listened and velmora-send ended
        int exitCode = -1;
        QString output;
        QString errors;
        quint32 kind = 0; // of the request, as the stand-in read it
    };
    // The StandIn is destroyed on return and the socket file is left for cleanup to remove. served
    // is false if velmora-send did not finish within 30 s. Kind() comes last, after the process
    // has ended and the connection is closed.
    Said SendThroughSender(const Answer& answer, const QStringList& options)
    {
        Said said;
        StandIn velmora(SocketPath());
        if (!velmora.Ok())
            return said;
        velmora.Serve(answer);
        QProcess sender;
        sender.start(QStringLiteral(VELMORA_SEND), QStringList{m_folder} + options);
        said.served = sender.waitForFinished(30000);
        said.exitCode = sender.exitCode();
        said.output = QString::fromUtf8(sender.readAllStandardOutput());
        said.errors = QString::fromUtf8(sender.readAllStandardError());
        said.kind = velmora.Kind();
        return said;
    }

private slots:
    // Runs before each test row. It creates the velmora directory so bind has a parent; the folder
    // under export/job is only a path.
    void init()
    {
        QVERIFY(QDir(m_runtime.path()).mkpath(QStringLiteral("velmora")));
        m_runtimeEnv.emplace("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_folder = m_runtime.filePath(QStringLiteral("export/job"));
    }
    void cleanup()
    {
        QFile::remove(SocketPath());
        m_runtimeEnv.reset();
    }

    // An expected text that ends in a newline must equal standard output exactly; otherwise it
    // only has to appear in standard output or standard error. Exit codes: 0 burned, 6 failed, 7
    // cancelled, 8 not burned, 4 refused, 9 timed out, 10 older Velmora, 1 no answer.
    void outcomes_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("error");    // of velmora_partner_send_folder_wait; 0: an outcome
        QTest::addColumn<int>("outcome");  // when there is one
        QTest::addColumn<int>("exitCode"); // of velmora-send --wait
        QTest::addColumn<QString>("said"); // what it prints (standard output or error)

        // The expected words show the number formats: 1234 files print as "1,234", and 1234567890
        // bytes print as "1.2 GB" (1234567890 / 10^9 ≈ 1.23). In the next row, 999 bytes print as
        // "999 bytes".
        FrameFields burned{VELMORA_OUTCOME_BURNED, 0, VELMORA_OUTCOME_CHECKED, 1234, 1234567890, "/dev/sr0 (DRU-870S)",
                           "202612171031", ""};
        QTest::newRow("burned and checked")
            << Answer{0, Frame(burned), 0} << -1 << 0 << VELMORA_OUTCOME_BURNED << 0
            << "burned and checked on /dev/sr0 (DRU-870S), label 202612171031, 1,234 files, 1.2 GB\n";
        FrameFields unchecked = burned;
        unchecked.flags = 0;
        unchecked.files = 1;
        unchecked.bytes = 999;
        QTest::newRow("burned, not checked")
            << Answer{0, Frame(unchecked), 0} << -1 << 0 << VELMORA_OUTCOME_BURNED << 0
            << "burned (not checked) on /dev/sr0 (DRU-870S), label 202612171031, 1 files, 999 bytes\n";
        // The code is printed as lowercase eight-digit hexadecimal after "0x".
        QTest::newRow("failed")
            << Answer{0, Frame({VELMORA_OUTCOME_FAILED, qint32(0xC0AA0405), VELMORA_OUTCOME_CHECKED, 3, 3, "/dev/sr0", "L",
                                "the disc is not blank"}),
                      0}
            << -1 << 0 << VELMORA_OUTCOME_FAILED << 6 << "burn failed: 0xc0aa0405: the disc is not blank\n";
        QTest::newRow("cancelled")
            << Answer{0, Frame({VELMORA_OUTCOME_CANCELLED, qint32(0xC0AA0002), 0, 3, 3, "/dev/sr1", "L", "cancelled"}), 0}
            << -1 << 0 << VELMORA_OUTCOME_CANCELLED << 7 << "burn cancelled on /dev/sr1\n";
        QTest::newRow("not burned")
            << Answer{0, Frame({VELMORA_OUTCOME_NOT_BURNED, 0, 0, 0, 0, "", "", "another folder took its place"}), 0}
            << -1 << 0 << VELMORA_OUTCOME_NOT_BURNED << 8 << "not burned: another folder took its place\n";
        // A refusal still carries a frame: the library returns success with a not-burned outcome,
        // while velmora-send exits 4.
        QTest::newRow("refused")
            << Answer{VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER,
                      Frame({VELMORA_OUTCOME_NOT_BURNED, 0, 0, 0, 0, "", "", "refused: unsafe folder"}), 0}
            << -1 << 0 << VELMORA_OUTCOME_NOT_BURNED << 4 << "Velmora refused";
        // The reply arrives but no frame follows before the close. The library fails with
        // ECONNRESET, and velmora-send treats that as not burned.
        QTest::newRow("Velmora killed before the outcome")
            << Answer{0, {}, 0} << -1 << ECONNRESET << 0 << 8 << "not burned: Velmora ended without saying how";
        // A reply of REFUSED_MALFORMED with no frame gives ENOTSUP and exit 10.
        QTest::newRow("an older Velmora") << Answer{VELMORA_PARTNER_REFUSED_MALFORMED, {}, 0} << -1 << ENOTSUP << 0 << 10
                                          << "does not report how a burn ends";
        // The library waits 500 ms against a 3000 ms hold. velmora-send gets the same limit as
        // "--timeout 0.5".
        QTest::newRow("no outcome in time") << Answer{0, {}, 3000} << 500 << ETIMEDOUT << 0 << 9
                                            << "no outcome within the time given; the folder stays with Velmora";
        QTest::newRow("closed unanswered") << Answer{0, {}, 0, true} << -1 << EPROTO << 0 << 1
                                           << "closed the connection without an answer";
        // The size field says 2, and a 2-byte body is shorter than the 28-byte fixed part, so the
        // reply is rejected with EPROTO.
        QTest::newRow("not a frame") << Answer{0, QByteArray("\x02\x00\x00\x00xx", 6), 0} << -1 << EPROTO << 0 << 1
                                     << "without an answer";
    }
    void outcomes()
    {
        QFETCH(Answer, answer);
        QFETCH(int, timeoutMs);
        QFETCH(int, error);
        QFETCH(int, outcome);
        QFETCH(int, exitCode);
        QFETCH(QString, said);

        // A StandIn that resets never reads the request, so it reports kind 0.
        const quint32 kind = answer.reset ? 0u : quint32(VELMORA_PARTNER_KIND_WITH_OUTCOME);
        const Waited waited = WaitThroughLibrary(answer, timeoutMs);
        QVERIFY(waited.served);
        QCOMPARE(waited.error, error);
        QCOMPARE(waited.kind, kind);
        QCOMPARE(waited.reply, answer.reset ? 1 : answer.reply);
        if (error == 0) {
            QCOMPARE(waited.outcome.outcome, outcome);
            const QByteArray frame = answer.after;
            // Offsets are within the whole frame: code at 8 is body offset 4 plus the 4-byte size,
            // and files at 16 is body offset 12 plus 4. They are checked only when there is an
            // outcome, since only then is `after` a full frame.
            QCOMPARE(waited.outcome.code, qFromLittleEndian<qint32>(frame.constData() + 8));
            QCOMPARE(waited.outcome.files, qFromLittleEndian<quint64>(frame.constData() + 16));
        }

        QStringList options{QStringLiteral("--wait")};
        // -1 means no --timeout. Otherwise the milliseconds become seconds: 500 gives "0.5".
        if (timeoutMs >= 0)
            options << QStringLiteral("--timeout") << QString::number(timeoutMs / 1000.0);
        const Said sent = SendThroughSender(answer, options);
        QVERIFY(sent.served);
        QCOMPARE(sent.exitCode, exitCode);
        if (said.endsWith(QLatin1Char('\n')))
            QCOMPARE(sent.output, said);
        else
            QVERIFY2(sent.output.contains(said) || sent.errors.contains(said), qPrintable(sent.output + sent.errors));
        QCOMPARE(sent.kind, kind);
    }

    // The copies after the texts: the present reader takes them, and gives
    // one copy, good when burned, for a frame of a Velmora that ends after
    // the texts; velmora-send tells several copies and the good ones.
    void copies_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("error");   // of velmora_partner_send_folder_wait; 0: an outcome
        QTest::addColumn<quint32>("copies");
        QTest::addColumn<quint32>("good");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // the whole standard output, or part of the standard error

        const FrameFields burned{VELMORA_OUTCOME_BURNED, 0, VELMORA_OUTCOME_CHECKED, 1234, 1234567890, "/dev/sr0",
                                 "202612171031", ""};
        const FrameFields failed{VELMORA_OUTCOME_FAILED, qint32(0xE0AA0701), VELMORA_OUTCOME_CHECKED, 3, 3,
                                 "/dev/sr0", "L", "the disc does not read back as written"};
        const FrameFields cancelled{VELMORA_OUTCOME_CANCELLED, qint32(0xC0AA0002), 0, 3, 3, "/dev/sr1", "L", "cancelled"};
        const QString burnedWords =
            QStringLiteral("burned and checked on /dev/sr0, label 202612171031, 1,234 files, 1.2 GB\n");
        const QString failedWords = QStringLiteral("burn failed: 0xe0aa0701: the disc does not read back as written");
        // With nothing after the texts, the library reports 1 copy, good only for the burned
        // outcome, so failed and cancelled give 1 and 0.
        QTest::newRow("older Velmora, burned") << Frame(burned) << 0 << 1u << 1u << 0 << burnedWords;
        QTest::newRow("older Velmora, failed") << Frame(failed) << 0 << 1u << 0u << 6 << failedWords + "\n";
        QTest::newRow("older Velmora, cancelled") << Frame(cancelled) << 0 << 1u << 0u << 7
                                                  << "burn cancelled on /dev/sr1\n";
        QTest::newRow("one copy") << FrameWith(burned, Copies(1, 1)) << 0 << 1u << 1u << 0 << burnedWords;
        QTest::newRow("three copies burned")
            << FrameWith(burned, Copies(3, 3)) << 0 << 3u << 3u << 0
            << "burned and checked on 3 discs (/dev/sr0, label 202612171031, 1,234 files, 1.2 GB)\n";
        QTest::newRow("two of three good") << FrameWith(failed, Copies(3, 2)) << 0 << 3u << 2u << 6
                                           << failedWords + " (2 of 3 discs good)\n";
        QTest::newRow("none of two good") << FrameWith(failed, Copies(2, 0)) << 0 << 2u << 0u << 6
                                          << failedWords + " (0 of 2 discs good)\n";
        // There are 12 bytes after the texts: the first 8 are read as copies and the last 4 are
        // skipped.
        QTest::newRow("a later field after the copies")
            << FrameWith(burned, Copies(2, 2) + QByteArray("\x05\x00\x00\x00", 4)) << 0 << 2u << 2u << 0
            << "burned and checked on 2 discs (/dev/sr0, label 202612171031, 1,234 files, 1.2 GB)\n";
        // Fewer than eight bytes after the texts are not copies.
        QTest::newRow("part of a field after the texts")
            << FrameWith(burned, QByteArray("\x03\x00\x00", 3)) << 0 << 1u << 1u << 0 << burnedWords;
        // Good copies above the copies written make the frame invalid: EPROTO, and velmora-send
        // exits 1.
        QTest::newRow("more good than written") << FrameWith(burned, Copies(2, 3)) << EPROTO << 0u << 0u << 1
                                                << "without an answer";
    }
    void copies()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, error);
        QFETCH(quint32, copies);
        QFETCH(quint32, good);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        // Reply 0, the frame sent right after it, no hold, and no time limit.
        const Waited waited = WaitThroughLibrary({0, frame, 0}, -1);
        QVERIFY(waited.served);
        QCOMPARE(waited.error, error);
        if (error == 0) {
            QCOMPARE(waited.outcome.copies, copies);
            QCOMPARE(waited.outcome.copies_good, good);
            QCOMPARE(waited.outcome.files, qFromLittleEndian<quint64>(frame.constData() + 16));
            // Offset 4 in the whole frame is body offset 0, the outcome.
            QCOMPARE(waited.outcome.outcome, qFromLittleEndian<qint32>(frame.constData() + 4));
        }

        // The request kind is not compared here; outcomes() already covers it.
        const Said sent = SendThroughSender({0, frame, 0}, {QStringLiteral("--wait")});
        QVERIFY(sent.served);
        QCOMPARE(sent.exitCode, exitCode);
        if (said.endsWith(QLatin1Char('\n')))
            QCOMPARE(sent.output, said);
        else
            QVERIFY2(sent.errors.contains(said), qPrintable(sent.output + sent.errors));
    }

    // Without --wait only the reply counts: a connection closed before it (a
    // Velmora with every place taken closes surplus ones) is "not delivered".
    void sendWithoutWait_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // on standard error; empty: nothing
        // A plain send exits 0 on reply 0 and prints nothing to either stream.
        QTest::newRow("handled") << Answer{0, {}, 0} << 0 << QString();
        QTest::newRow("refused") << Answer{VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER, {}, 0} << 4 << "Velmora refused";
        QTest::newRow("closed unanswered") << Answer{0, {}, 0, true} << 1
                                           << "the folder was not handed over";
    }
    void sendWithoutWait()
    {
        QFETCH(Answer, answer);
        QFETCH(QString, said);
        const Said sent = SendThroughSender(answer, {});
        QVERIFY(sent.served);
        // QTEST compares against the exitCode column of the current row without a QFETCH.
        QTEST(sent.exitCode, "exitCode");
        QCOMPARE(sent.output, QString());
        if (said.isEmpty())
            QCOMPARE(sent.errors, QString());
        else
            QVERIFY2(sent.errors.contains(said), qPrintable(sent.errors));
        // Without --wait the request uses the plain kind, not the one asking for an outcome.
        QCOMPARE(sent.kind, answer.reset ? 0u : quint32(VELMORA_PARTNER_KIND));
    }

    // Texts longer than their place in the result are cut, never inside a character.
    void longTextsAreCutWhole()
    {
        // Each "ä" is two bytes in UTF-8. The expected result keeps 255 whole characters (510
        // bytes) with no half character. The label checks that the reader got past all 800 bytes
        // to the next text.
        const QByteArray reason = QByteArray("ä").repeated(400); // 800 bytes
        const Waited waited =
            WaitThroughLibrary({0, Frame({VELMORA_OUTCOME_FAILED, -1, 0, 0, 0, "r", "l", reason}), 0}, -1);
        QVERIFY(waited.served);
        QCOMPARE(waited.result, 0);
        QCOMPARE(QByteArray(waited.outcome.reason), QByteArray("ä").repeated(255));
        QCOMPARE(QByteArray(waited.outcome.label), QByteArray("l"));
    }

    // Each row misuses --timeout, so velmora-send must exit 2 with a message naming --wait. No
    // StandIn is set up, because it is expected to stop before connecting.
    void waitArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--timeout without --wait") << QStringList{"/x", "--timeout", "5"};
        QTest::newRow("--timeout without seconds") << QStringList{"/x", "--wait", "--timeout"};
        QTest::newRow("--timeout not a number") << QStringList{"/x", "--wait", "--timeout", "soon"};
        QTest::newRow("--timeout negative") << QStringList{"/x", "--wait", "--timeout", "-1"};
    }
    void waitArguments()
    {
        QFETCH(QStringList, arguments);
        QProcess sender;
        sender.start(QStringLiteral(VELMORA_SEND), arguments);
        QVERIFY(sender.waitForFinished(30000));
        QCOMPARE(sender.exitCode(), 2);
        QVERIFY(QString::fromUtf8(sender.readAllStandardError()).contains(QStringLiteral("--wait")));
    }
};

// Builds the application object and runs each private slot in turn, with init and cleanup around
// each test function, once per data row.
QTEST_MAIN(TestOutcomeClient)
#include "tst_outcome_client.moc"
