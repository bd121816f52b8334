// The real disc service on several software drives (tests/mmcdrive) at once:
// libburn's scan finds every drive, one image is written to all of them from
// its copies with the check, each drive's failure has its own code (never the
// words of another drive writing at the same time), a disc that holds data is
// told and left alone, the write speed a writer sets reaches the drive, and
// reserving and letting go move the tray only when asked to.
//
// The drives' nodes need mknod (root); without it every test skips and says why.
#include <future>
#include <memory>
#include <optional>

#include <QTemporaryDir>
#include <QtTest>

#include "Fixtures.h"
#include "Interposer.h"
#include "disc/service/DiscService.h"

Q_DECLARE_METATYPE(disc::Tray)

namespace {

// Software drives with the given settings, or a skip with the reason they cannot be made.
#define SOFT_DRIVES_OR_SKIP(drives, settings)                                                    \
    std::vector<std::unique_ptr<mmcdrive::SoftDrive>> drives;                                    \
    for (const QString& one : settings) {                                                        \
        drives.push_back(std::make_unique<mmcdrive::SoftDrive>(mmcdrive::ConfigFrom(one.toStdString()))); \
        if (!drives.back()->Ready())                                                             \
            QSKIP(drives.back()->Why().c_str());                                                 \
    }

// A recorder of the real service reserved as a job reserves it, with its writer.
class DriveWriter final : public disc::IWriteEvents {
public:
    std::shared_ptr<disc::IDiscRecorder> recorder;
    std::shared_ptr<disc::IDataWriter> writer;

    // Without `reserve` the recorder is not reserved.
    bool Prepare(const QString& uniqueId, std::optional<disc::Tray> reserve = disc::Tray::Move)
    {
        std::uint32_t cookie = 0;
        return SUCCEEDED(disc::Service()->CreateRecorder(&recorder))
            && SUCCEEDED(recorder->InitializeDiscRecorder(uniqueId))
            && (!reserve || SUCCEEDED(recorder->AcquireExclusiveAccess(false, QStringLiteral("Velmora"), *reserve)))
            && SUCCEEDED(disc::Service()->CreateDataWriter(&writer)) && SUCCEEDED(writer->PutRecorder(recorder))
            && SUCCEEDED(writer->PutVerifyAfterWrite(true)) && SUCCEEDED(writer->Advise(this, &cookie));
    }
    ~DriveWriter() override
    {
        if (recorder)
            (void)recorder->ReleaseExclusiveAccess(disc::Tray::Stay);
    }
    HRESULT Update(disc::IDataWriter*, disc::IWriteEventArgs*) override { return S_OK; }
};

// An image of a folder of files, built by the real service.
struct Image {
    std::shared_ptr<disc::IFileSystemImageResult> result;
    QByteArray bytes; // the image, as a round of one copy reads it

    explicit Image(const QString& folder)
    {
        std::shared_ptr<disc::IFileSystemImage> image;
        std::shared_ptr<disc::IFsiDirectoryItem> root;
        std::vector<std::shared_ptr<disc::IImageStream>> one;
        if (FAILED(disc::Service()->CreateFileSystemImage(&image)) || FAILED(image->PutVolumeName(QStringLiteral("COPIES")))
            || FAILED(image->GetRoot(&root)) || FAILED(root->AddTree(files::FolderTree::Scan(folder), true))
            || FAILED(image->CreateResultImage(&result)) || FAILED(result->GetImageCopies(1, &one)))
            return;
        bytes.resize(qsizetype(one[0]->SizeInSectors() * 2048));
        std::size_t read = 0;
        if (FAILED(one[0]->Read(bytes.data(), std::size_t(bytes.size()), &read)) || read != std::size_t(bytes.size()))
            bytes.clear();
    }
};

QByteArray OnDisc(const mmcdrive::Drive& drive, qsizetype bytes)
{
    const std::int64_t start = drive.LastSessionStart();
    if (start < 0)
        return {};
    const std::vector<std::uint8_t> sectors = drive.Contents(std::uint32_t(start), std::uint32_t(bytes / 2048));
    return QByteArray(reinterpret_cast<const char*>(sectors.data()), qsizetype(sectors.size()));
}

} // namespace

class TestDiscCopies : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString Folder() const { return m_root->path() + QStringLiteral("/job"); }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        qunsetenv("VELMORA_IMAGE_RECORDERS");
        QVERIFY(fixtures::WriteFile(Folder() + QStringLiteral("/a.bin"), fixtures::PatternedBytes(3 << 20, 1)));
        QVERIFY(fixtures::WriteFile(Folder() + QStringLiteral("/sub/b.txt"), "b"));
    }

    // libburn's scan finds every drive there is, each as a recorder of its own.
    void everyDriveIsListed()
    {
        SOFT_DRIVES_OR_SKIP(drives, (QStringList{"dvd+r", "dvd+r", "bd-r"}));
        std::shared_ptr<disc::IDiscMaster> master;
        QCOMPARE(disc::Service()->CreateMaster(&master), S_OK);
        long count = 0;
        QCOMPARE(master->GetCount(&count), S_OK);
        QStringList ids;
        for (long i = 0; i < count; ++i) {
            QString id;
            QCOMPARE(master->GetItem(i, &id), S_OK);
            ids << id;
        }
        for (const auto& drive : drives)
            QVERIFY2(ids.contains(QString::fromStdString(drive->Path())), qPrintable(ids.join(QLatin1Char(' '))));
    }

    // Three drives reserved and written at once from the copies of one image,
    // each checked: every blank disc holds the image; a drive that fails has
    // the code of its own fault; a disc that holds data is told and not touched.
    void drivesWrittenAtOnce_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QList<int>>("outcomes"); // 1: not blank, left alone
        QTest::addColumn<QList<qint64>>("rooms"); // free sectors each writer tells
        constexpr int kLeftAlone = 1;
        constexpr qint64 kDvd = 2295104, kBd = 12219392;
        QTest::newRow("three blank DVD+R") << QStringList{"dvd+r", "dvd+r", "dvd+r:blank,capacity=400000"}
                                           << QList<int>{S_OK, S_OK, S_OK} << QList<qint64>{kDvd, kDvd, 400000};
        QTest::newRow("a write error on one")
            << QStringList{"dvd+r", "dvd+r:blank,write-error=120", "dvd+r"}
            << QList<int>{S_OK, int(disc::E_VELMORA_WRITE_ERROR), S_OK} << QList<qint64>{kDvd, kDvd, kDvd};
        QTest::newRow("a disc pulled from one")
            << QStringList{"dvd+r:blank,remove-at=120", "dvd+r", "dvd+r"}
            << QList<int>{int(disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA), S_OK, S_OK} << QList<qint64>{kDvd, kDvd, kDvd};
        QTest::newRow("two failing, each with its own code")
            << QStringList{"dvd+r:blank,write-error=120", "dvd+r:blank,remove-at=120", "dvd+r"}
            << QList<int>{int(disc::E_VELMORA_WRITE_ERROR), int(disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA), S_OK}
            << QList<qint64>{kDvd, kDvd, kDvd};
        // Each disc is checked against the hashes the copies share: only the bad one fails.
        QTest::newRow("one disc that does not read back")
            << QStringList{"dvd+r", "dvd+r:blank,read-error=120", "dvd+r"}
            << QList<int>{S_OK, int(disc::E_VELMORA_VERIFY_FAILED), S_OK} << QList<qint64>{kDvd, kDvd, kDvd};
        QTest::newRow("a disc holding data in one")
            << QStringList{"dvd+r", "dvd+r:closed", "dvd+r"} << QList<int>{S_OK, kLeftAlone, S_OK}
            << QList<qint64>{kDvd, 0, kDvd};
        QTest::newRow("BD-R, DVD+R and a new BD-RE")
            << QStringList{"bd-r", "dvd+r", "bd-re:unformatted"} << QList<int>{S_OK, S_OK, S_OK}
            << QList<qint64>{kBd, kDvd, kBd};
    }
    void drivesWrittenAtOnce()
    {
        QFETCH(QStringList, settings);
        QFETCH(QList<int>, outcomes);
        QFETCH(QList<qint64>, rooms);
        constexpr int kLeftAlone = 1;
        SOFT_DRIVES_OR_SKIP(drives, settings);
        std::vector<std::unique_ptr<DriveWriter>> writers;
        std::vector<std::vector<std::uint8_t>> before;
        std::vector<std::size_t> blank;
        for (std::size_t i = 0; i < drives.size(); ++i) {
            writers.push_back(std::make_unique<DriveWriter>());
            QVERIFY(writers.back()->Prepare(QString::fromStdString(drives[i]->Path())));
            bool isBlank = false;
            std::int64_t room = -1;
            QCOMPARE(writers[i]->writer->GetMediaHeuristicallyBlank(&isBlank), S_OK);
            QCOMPARE(writers[i]->writer->GetFreeSectorsOnMedia(&room), S_OK);
            QCOMPARE(isBlank, outcomes[int(i)] != kLeftAlone);
            QCOMPARE(qint64(room), rooms[int(i)]);
            if (isBlank)
                blank.push_back(i);
            before.push_back(drives[i]->Model().Contents(0, 16));
        }
        const Image image(Folder());
        QVERIFY(!image.bytes.isEmpty());
        std::vector<std::shared_ptr<disc::IImageStream>> copies;
        QCOMPARE(image.result->GetImageCopies(std::uint32_t(blank.size()), &copies), S_OK);

        std::vector<std::future<HRESULT>> writes;
        for (std::size_t copy = 0; copy < blank.size(); ++copy) {
            writes.push_back(std::async(std::launch::async, [&writers, &copies, &blank, copy] {
                return writers[blank[copy]]->writer->Write(copies[copy]);
            }));
        }
        for (std::size_t copy = 0; copy < blank.size(); ++copy) {
            const std::size_t i = blank[copy];
            const HRESULT hr = writes[copy].get();
            QVERIFY2(hr == outcomes[int(i)], qPrintable(QStringLiteral("drive %1 ended with 0x%2").arg(i).arg(HexCode(hr))));
        }
        for (std::size_t i = 0; i < drives.size(); ++i) {
            const mmcdrive::Drive& model = drives[i]->Model();
            if (outcomes[int(i)] == S_OK) {
                QVERIFY2(OnDisc(model, image.bytes.size()) == image.bytes, qPrintable(QStringLiteral("drive %1").arg(i)));
                QVERIFY(model.GetCounters().sectorsRead >= std::uint64_t(image.bytes.size() / 2048)); // checked
            } else if (outcomes[int(i)] == kLeftAlone) {
                QCOMPARE(int(model.GetCounters().sectorsWritten), 0);
                QVERIFY(model.Contents(0, 16) == before[i]);
            }
        }
    }

    // Whether a disc takes an image at once, as a writer tells it: blank, or
    // a rewritable written from its start; a disc holding data, no disc and
    // an open tray without one do not, and have no room for an image.
    void discsThatTakeAnImage_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("blank");
        QTest::addColumn<qint64>("room");
        QTest::newRow("blank DVD+R") << "dvd+r" << true << qint64(2295104);
        QTest::newRow("blank CD-R") << "cd-r" << true << qint64(359847);
        QTest::newRow("DVD+RW holding data") << "dvd+rw:closed" << true << qint64(2295104);
        QTest::newRow("new BD-RE") << "bd-re:unformatted" << true << qint64(12219392);
        QTest::newRow("DVD+R with a session") << "dvd+r:appendable" << false << qint64(0);
        QTest::newRow("CD-RW holding data") << "cd-rw:appendable" << false << qint64(0);
        QTest::newRow("closed BD-R") << "bd-r:closed" << false << qint64(0);
        QTest::newRow("no disc") << "none" << false << qint64(0);
    }
    void discsThatTakeAnImage()
    {
        QFETCH(QString, settings);
        QFETCH(bool, blank);
        QFETCH(qint64, room);
        SOFT_DRIVES_OR_SKIP(drives, QStringList{settings});
        DriveWriter writer;
        QVERIFY(writer.Prepare(QString::fromStdString(drives[0]->Path()), std::nullopt));
        bool isBlank = !blank;
        std::int64_t free = -1;
        QCOMPARE(writer.writer->GetMediaHeuristicallyBlank(&isBlank), S_OK);
        QCOMPARE(writer.writer->GetFreeSectorsOnMedia(&free), S_OK);
        QCOMPARE(isBlank, blank);
        QCOMPARE(qint64(free), room);
        QCOMPARE(int(drives[0]->Model().GetCounters().sectorsWritten), 0);
        QCOMPARE(mmcdrive::OpenHandles(drives[0]->Path()), 0); // asked for the moment of the question
    }

    // What reserving and letting go do with the tray: a job's reserve closes
    // an open tray and finds the disc lying on it; a reserve that keeps the
    // tray finds no disc in an open drive and leaves it open; letting go with
    // the tray moving ejects the disc.
    void trayOnReserveAndRelease_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<disc::Tray>("reserve");
        QTest::addColumn<disc::Tray>("release");
        QTest::addColumn<bool>("blank"); // as the reserved drive tells it
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("ejects");
        QTest::newRow("open tray closed") << "dvd+r:blank,tray-open" << disc::Tray::Move << disc::Tray::Stay << true
                                          << 1 << 0;
        QTest::newRow("open tray kept") << "dvd+r:blank,tray-open" << disc::Tray::Stay << disc::Tray::Stay << false
                                        << 0 << 0;
        QTest::newRow("ejected as let go") << "dvd+r:blank" << disc::Tray::Stay << disc::Tray::Move << true << 0 << 1;
        QTest::newRow("kept as let go") << "dvd+r:blank" << disc::Tray::Move << disc::Tray::Stay << true << 0 << 0;
    }
    void trayOnReserveAndRelease()
    {
        QFETCH(QString, settings);
        QFETCH(disc::Tray, reserve);
        QFETCH(disc::Tray, release);
        QFETCH(bool, blank);
        QFETCH(int, loads);
        QFETCH(int, ejects);
        SOFT_DRIVES_OR_SKIP(drives, QStringList{settings});
        const mmcdrive::SoftDrive& drive = *drives[0];
        DriveWriter writer;
        QVERIFY(writer.Prepare(QString::fromStdString(drive.Path()), reserve));
        bool isBlank = !blank;
        QCOMPARE(writer.writer->GetMediaHeuristicallyBlank(&isBlank), S_OK);
        QCOMPARE(isBlank, blank);
        QCOMPARE(writer.recorder->ReleaseExclusiveAccess(release), S_OK);
        QCOMPARE(int(drive.Model().GetCounters().loads), loads);
        QCOMPARE(int(drive.Model().GetCounters().ejects), ejects);
        QCOMPARE(mmcdrive::OpenHandles(drive.Path()), 0);
    }

    // What a writer tells of a drive's speed, and the limit it sets reaching
    // the drive for the write (SET STREAMING): the buffer drains at it; without
    // a limit set the drive is asked for nothing.
    void writeSpeedReachesTheDrive_data()
    {
        QTest::addColumn<int>("set");        // sectors per second; -1 none
        QTest::addColumn<int>("hostSpeed");  // kB/s the drive was told last
        QTest::addColumn<int>("drainSpeed"); // kB/s its buffer drained at
        QTest::newRow("no limit set") << -1 << 0 << 8 * 1385;
        QTest::newRow("the drive's fastest") << 0 << 8 * 1385 << 8 * 1385;
        QTest::newRow("4x") << 2705 << 4 * 1385 << 4 * 1385;
    }
    void writeSpeedReachesTheDrive()
    {
        QFETCH(int, set);
        QFETCH(int, hostSpeed);
        QFETCH(int, drainSpeed);
        SOFT_DRIVES_OR_SKIP(drives, (QStringList{"dvd+r:blank,write-speed=11080"}));
        DriveWriter writer;
        QVERIFY(writer.Prepare(QString::fromStdString(drives[0]->Path())));
        std::int32_t fastest = 0;
        QCOMPARE(writer.writer->GetMaxWriteSpeed(&fastest), S_OK);
        QCOMPARE(fastest, 11080 * 1000 / 2048);
        if (set >= 0)
            QCOMPARE(writer.writer->SetWriteSpeed(set), S_OK);
        const Image image(Folder());
        std::vector<std::shared_ptr<disc::IImageStream>> copies;
        QCOMPARE(image.result->GetImageCopies(1, &copies), S_OK);
        QCOMPARE(writer.writer->Write(copies[0]), S_OK);
        const mmcdrive::Counters counters = drives[0]->Model().GetCounters();
        QCOMPARE(counters.speedSettings > 0, set >= 0);
        QCOMPARE(int(counters.hostWriteSpeedKBs), hostSpeed);
        QCOMPARE(int(drives[0]->Model().WriteSpeedKBs()), drainSpeed);
        QCOMPARE(writer.writer->SetWriteSpeed(-1), E_INVALIDARG);
    }

    // An image file has no speed of its own and always takes an image.
    void imageFileSpeedAndRoom()
    {
        const QString target = m_root->path() + QStringLiteral("/disc.iso");
        qputenv("VELMORA_IMAGE_RECORDERS", target.toLocal8Bit());
        DriveWriter writer;
        QVERIFY(writer.Prepare(QStringLiteral("stdio:") + target, std::nullopt));
        qunsetenv("VELMORA_IMAGE_RECORDERS");
        std::int32_t fastest = -1;
        QCOMPARE(writer.writer->GetMaxWriteSpeed(&fastest), S_OK);
        QCOMPARE(fastest, 0);
        QCOMPARE(writer.writer->SetWriteSpeed(1000), S_OK);
        bool blank = false;
        QCOMPARE(writer.writer->GetMediaHeuristicallyBlank(&blank), S_OK);
        QVERIFY(blank);
        std::int64_t room = 0;
        QCOMPARE(writer.writer->GetFreeSectorsOnMedia(&room), S_OK);
        QVERIFY(room > 0);
    }
};

QTEST_MAIN(TestDiscCopies)
#include "tst_disccopies.moc"
