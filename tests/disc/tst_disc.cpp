// The disc wrappers, the format-data wrapper with its event sink, the device
// list and the tray commands, all on the scriptable disc service.
#include <memory>

#include <QtTest>

#include "FakeDiscService.h"
#include "Fixtures.h"
#include "MessageBoxRecorder.h"
#include "ProgressSink.h"
#include "platform/AppFolder.h"
#include "app/TessanApp.h"
#include "burn/DiscFormatData.h"
#include "dialog/TessanDlg.h"
#include "disc/RecorderDevice.h"
#include "disc/RecorderEnumerator.h"
#include "WindowControls.h"

using fake::FakeDiscService;

namespace {

// A failing code for any step a test makes fail; the wrappers print it in hex inside their error
// texts, so rows compare "Error:0x80070015" alongside the code itself.
constexpr HRESULT kFailure = MakeHResult(0x80070015u);

// Maps the device combo's current selection to the device held by that entry; when the list is
// empty a test expects null here.
CRecorderDevice* SelectedDevice(CTessanDlg& dlg)
{
    const WindowControls controls(dlg);
    return controls.Device(controls.cbDevice.GetCurSel());
}

// Collects every entry's text in list order, so a test sees the order the combo actually holds,
// sorted or not.
QStringList ComboTexts(const CComboBox& combo)
{
    QStringList texts;
    for (int i = 0; i < combo.GetCount(); ++i)
        texts.append(combo.GetLBText(i));
    return texts;
}

// Reads each entry's item data narrowed to int, in list order, for comparison with the media kind
// numbers a row expects.
QList<int> ComboData(const CComboBox& combo)
{
    QList<int> data;
    for (int i = 0; i < combo.GetCount(); ++i)
        data.append(static_cast<int>(combo.GetItemData(i)));
    return data;
}

// The main window, created (which fills the device list) while boxes are recorded.
struct OpenDialog {
    // Declared before dlg, so members are built in this order and the recorder is already
    // capturing when Create runs in the constructor body and the device list fills. Destruction
    // runs in reverse, so the dialog goes before the recorder.
    MessageBoxRecorder boxes;
    CTessanDlg dlg;
    OpenDialog() { dlg.Create(); }
    // The session's device list is emptied here, while the dialog member is still alive.
    ~OpenDialog() { dlg.Session().List().Clear(); }
    // Only the texts, in the order the boxes appeared, so a test can check every box with one list
    // compare; it is empty when no box appeared.
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const RecordedBox& box : boxes.boxes)
            texts.append(box.text);
        return texts;
    }
};

// Value i is (i + 1) * 11, giving 11, 22, … 110. Every field is distinct and non-zero, so a 0 in
// the received info means the field was not filled; for example, index 5 carries 66.
fake::Event WritingEvent(std::int32_t action)
{
    fake::Event event;
    event.action = action;
    for (int i = 0; i < 10; ++i)
        event.values[static_cast<std::size_t>(i)] = (i + 1) * 11;
    return event;
}

// Walks from a file system image to its result image to that result's stream. The || chain stops
// at the first failing step, so no call is made on a null pointer, and any failure returns
// nullptr.
std::shared_ptr<disc::IImageStream> ImageStream(FakeDiscService& fake)
{
    std::shared_ptr<disc::IFileSystemImage> image;
    std::shared_ptr<disc::IFileSystemImageResult> result;
    std::shared_ptr<disc::IImageStream> stream;
    if (FAILED(fake.CreateFileSystemImage(&image)) || FAILED(image->CreateResultImage(&result))
        || FAILED(result->GetImageStream(&stream)))
        return nullptr;
    return stream;
}

// A format-data wrapper on recorder R1, ready to write.
std::unique_ptr<CDiscFormatData> ReadyFormatData(FakeDiscService& fake)
{
    // Adds R1 only when the test has not already added it, so knobs set on R1 earlier stay in
    // place.
    if (!fake.recorders.contains(QStringLiteral("R1")))
        fake.AddRecorder(QStringLiteral("R1"));
    // The writer keeps the recorder it was given: the device may go.
    CRecorderDevice device;
    auto formatData = std::make_unique<CDiscFormatData>();
    // The device must initialize first, because the format data binds to it. A failure at either
    // step returns nullptr.
    if (!device.Initialize(QStringLiteral("R1")) || !formatData->Initialize(&device, QStringLiteral("Velmora")))
        return nullptr;
    return formatData;
}

// Lists the ten fields in the same order as WritingEvent's value index: elapsedTime gets 11,
// lastReadLba (index 5) gets 66, and freeSystemBuffer gets 110.
QList<std::int32_t> Fields(const BurnProgressInfo& info)
{
    return {info.elapsedTime,     info.remainingTime,  info.totalTime,         info.startLba,
            info.sectorCount,     info.lastReadLba,    info.lastWrittenLba,    info.totalSystemBuffer,
            info.usedSystemBuffer, info.freeSystemBuffer};
}

} // namespace

// Each test declares its FakeDiscService before any wrapper or dialog, so the service is in place
// when they call in and outlives them. Afterwards Count and Calls read back which service calls
// were made, with their arguments.
class TestDisc : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The app folder comes from the fixtures' program directory with a trailing slash, and is
        // set before the language setup below runs.
        g_strAppFolder = fixtures::ProgramDir() + QLatin1Char('/');
        // Any message box raised by the language setup is recorded for the rest of this function
        // instead of being shown.
        MessageBoxRecorder quiet;
        theApp.InitMultiLanguage();
    }

    // ---- CRecorderEnumerator ----------------------------------------------

    void enumeratorInitializeFailures_data()
    {
        // create is the master's creation result; environmentCall is the result of the environment
        // query; supported is what that query answers when it succeeds.
        QTest::addColumn<HRESULT>("create");
        QTest::addColumn<HRESULT>("environmentCall");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("text");
        QTest::addColumn<HRESULT>("code");
        // The expected text ends in the failing code in hex. In the third row every call succeeds
        // and the environment only answers "no", so the code stays S_OK while the text still
        // reports the failure.
        QTest::newRow("master not created") << E_FAIL << S_OK << true
                                            << "Unable to Initialize IDiscMaster2 - Error:0x80004005" << E_FAIL;
        QTest::newRow("environment call fails")
            << S_OK << kFailure << true << "IDiscMaster2->get_IsSupportedEnvironment failed! - Error:0x80070015"
            << kFailure;
        QTest::newRow("no writable device") << S_OK << S_OK << false << "There were no writable devices detected!"
                                            << S_OK;
    }

    // Each row makes Initialize stop at a different step. The test checks that it fails and leaves
    // that step's text and HRESULT.
    void enumeratorInitializeFailures()
    {
        QFETCH(HRESULT, create);
        QFETCH(HRESULT, environmentCall);
        QFETCH(bool, supported);
        FakeDiscService fake;
        fake.master.create = create;
        fake.master.environmentCall = environmentCall;
        fake.master.supported = supported;
        CRecorderEnumerator enumerator;
        QVERIFY(!enumerator.Initialize());
        QTEST(enumerator.GetErrorMessage(), "text");
        QTEST(enumerator.GetHResult(), "code");
    }

    // A second Initialize reuses the master it already holds: creation is counted once and the
    // environment is queried twice. The recorder list stays readable afterwards.
    void enumeratorInitializeAgainOnlyChecksTheEnvironment()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"));
        CRecorderEnumerator enumerator;
        QVERIFY(enumerator.Initialize());
        QVERIFY(enumerator.Initialize());
        QCOMPARE(fake.Count(QStringLiteral("CreateMaster")), 1);
        QCOMPARE(fake.Count(QStringLiteral("IsSupportedEnvironment")), 2);
        QCOMPARE(enumerator.GetRecorderCount(), 1L);
        QCOMPARE(enumerator.GetUniqueId(0), QStringLiteral("R1"));
    }

    // Without Initialize there is no master. The count is 0, no error text or code is set, and the
    // service is never asked for a count.
    void enumeratorCountWithoutMasterIsZeroAndSilent()
    {
        FakeDiscService fake;
        CRecorderEnumerator enumerator;
        QCOMPARE(enumerator.GetRecorderCount(), 0L);
        QCOMPARE(enumerator.GetErrorMessage(), QString());
        QCOMPARE(enumerator.GetHResult(), S_OK);
        QCOMPARE(fake.Count(QStringLiteral("GetCount")), 0);
    }

    // itemFailures is keyed by index, so only R2 (index 1) fails, and the text names that index. A
    // later success resets the code to S_OK but keeps the old text, so only GetHResult reflects
    // the latest call.
    void enumeratorCountAndItemFailuresKeepTheirText()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"));
        fake.AddRecorder(QStringLiteral("R2"));
        fake.master.itemFailures.insert(1, MakeHResult(0xC0AA0212u));
        CRecorderEnumerator enumerator;
        QVERIFY(enumerator.Initialize());
        QCOMPARE(enumerator.GetUniqueId(1), QString());
        QCOMPARE(enumerator.GetErrorMessage(), QStringLiteral("IDiscMaster2->get_Item(1) failed! - Error:0xc0aa0212"));
        // A later success leaves the last failure's text.
        QCOMPARE(enumerator.GetUniqueId(0), QStringLiteral("R1"));
        // The code is the latest call's, while the text below is still the earlier failure's.
        QCOMPARE(enumerator.GetHResult(), S_OK);
        QCOMPARE(enumerator.GetErrorMessage(), QStringLiteral("IDiscMaster2->get_Item(1) failed! - Error:0xc0aa0212"));

        // Once the count query fails, the count reads 0, and both the text and the code are
        // replaced with this failure's (E_FAIL prints as 0x80004005).
        fake.master.countCall = E_FAIL;
        QCOMPARE(enumerator.GetRecorderCount(), 0L);
        QCOMPARE(enumerator.GetErrorMessage(), QStringLiteral("IDiscMaster2->get_Count failed! - Error:0x80004005"));
        QCOMPARE(enumerator.GetHResult(), E_FAIL);
    }

    // ---- CRecorderDevice --------------------------------------------------

    void deviceInitializeFailuresKeepTheUniqueId_data()
    {
        // The first row fails at creation, so no COM object exists. The second row creates the
        // object and then fails its initialization, so the object remains.
        QTest::addColumn<HRESULT>("create");
        QTest::addColumn<HRESULT>("initialize");
        QTest::addColumn<bool>("hasObject");
        QTest::newRow("create step") << E_OUTOFMEMORY << S_OK << false;
        QTest::newRow("initialize step") << S_OK << kFailure << true;
    }

    // Whichever step fails, the unique id is still stored, the code is the failing step's, and no
    // volume paths are read.
    void deviceInitializeFailuresKeepTheUniqueId()
    {
        QFETCH(HRESULT, create);
        QFETCH(HRESULT, initialize);
        QFETCH(bool, hasObject);
        FakeDiscService fake;
        fake.createRecorder = create;
        fake.AddRecorder(QStringLiteral("R1")).initialize = initialize;
        CRecorderDevice device;
        QVERIFY(!device.Initialize(QStringLiteral("R1")));
        QCOMPARE(device.GetUniqueId(), QStringLiteral("R1"));
        // In the creation row the initialize step never runs, so the expected code is create's
        // own.
        QCOMPARE(device.GetHResult(), FAILED(create) ? create : initialize);
        QCOMPARE(device.GetComObject() != nullptr, hasObject);
        QCOMPARE(device.GetVolumePathCount(), 0u);
    }

    // AddRecorder takes the unique id, the volume paths and the product id. With two paths, index
    // 2 is one past the end and yields an empty string.
    void deviceVolumePaths()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("D:/"), QStringLiteral("E:/")}, QStringLiteral("X1"));
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        QCOMPARE(device.GetVolumePathCount(), 2u);
        QCOMPARE(device.GetVolumePath(1), QStringLiteral("E:/"));
        QCOMPARE(device.GetVolumePath(2), QString()); // index equal to the count
        QCOMPARE(device.GetProductId(), QStringLiteral("X1"));
    }

    // A failing volume path query does not fail Initialize. It only leaves its code in GetHResult
    // and zero paths.
    void deviceWithFailingVolumePathsStillOpens()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("D:/")}).volumePathsCall = kFailure;
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        QCOMPARE(device.GetHResult(), kFailure);
        QCOMPARE(device.GetVolumePathCount(), 0u);
        QCOMPARE(device.GetVolumePath(0), QString());
    }

    // The failed eject sets kFailure first. The product id query then fails with E_FAIL, returns
    // an empty id and leaves the eject's code in place.
    void deviceProductIdFailureLeavesTheCode()
    {
        FakeDiscService fake;
        fake::RecorderKnobs& knobs = fake.AddRecorder(QStringLiteral("R1"), {}, QStringLiteral("X1"));
        knobs.productIdCall = E_FAIL;
        knobs.eject = kFailure;
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        device.EjectMedia();
        QCOMPARE(device.GetProductId(), QString());
        QCOMPARE(device.GetHResult(), kFailure);
    }

    // Up to 63 characters pass and 64 do not; empty is refused; slash, backslash and tab are
    // refused. Space and the punctuation . , : ; - _ pass, letters and digits of any script pass
    // (including a surrogate pair), and a symbol such as ™ is refused.
    void deviceClientNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Velmora") << "Velmora" << true;
        QTest::newRow("63 characters") << QString(63, QLatin1Char('a')) << true;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("slash") << "Vel/mora" << false;
        QTest::newRow("backslash") << "Vel\\mora" << false;
        QTest::newRow("tab") << "Vel\tmora" << false;
        QTest::newRow("allowed punctuation") << "Burn. v1, a:b; c-d_e" << true;
        QTest::newRow("letters and digits of any script") << QStringLiteral("Brûleur 名前 ٣") << true;
        QTest::newRow("letter beyond the basic plane") << QStringLiteral("Mora \U00010400") << true;
        QTest::newRow("symbol") << QStringLiteral("Velmora™") << false;
    }

    // The failed eject leaves a known code. A refused name never reaches the service (count 0) and
    // keeps that code; an accepted name reaches it once and sets S_OK.
    void deviceClientNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1")).eject = kFailure;
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        device.EjectMedia(); // leaves a code that a refused name must not touch
        QCOMPARE(device.AcquireExclusiveAccess(name), accepted);
        QCOMPARE(fake.Count(QStringLiteral("AcquireExclusiveAccess")), accepted ? 1 : 0);
        QCOMPARE(device.GetHResult(), accepted ? S_OK : kFailure);
    }

    // The service logs the acquire call as "AcquireExclusiveAccess <id> <flag> <name>". When
    // another owner holds the recorder, the refusal code is E_IMAPI_RECORDER_LOCKED and the owner
    // query then returns the holder's name.
    void deviceHeldByAnotherOwner()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1")).heldBy = QStringLiteral("Brenner");
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        QVERIFY(!device.AcquireExclusiveAccess(QStringLiteral("Velmora")));
        QCOMPARE(device.GetHResult(), disc::E_IMAPI_RECORDER_LOCKED);
        QVERIFY(fake.Calls().contains(QStringLiteral("AcquireExclusiveAccess R1 1 Velmora"))); // forced
        QCOMPARE(device.GetExclusiveAccessOwner(), QStringLiteral("Brenner"));
        QCOMPARE(device.GetHResult(), S_OK); // the owner query's code replaces the refusal's

        // A second device on the same recorder whose owner query fails gets an empty name, and
        // that query's code.
        fake.recorders[QStringLiteral("R1")].ownerCall = kFailure;
        CRecorderDevice other;
        QVERIFY(other.Initialize(QStringLiteral("R1")));
        QCOMPARE(other.GetExclusiveAccessOwner(), QString());
        QCOMPARE(other.GetHResult(), kFailure);
    }

    // After creation fails, every method returns without calling the service. The log holds only
    // CreateRecorder, and the code stays creation's kFailure.
    void deviceWithoutRecorderCallsNothing()
    {
        FakeDiscService fake;
        fake.createRecorder = kFailure;
        CRecorderDevice device;
        QVERIFY(!device.Initialize(QStringLiteral("R1")));
        device.EjectMedia();
        device.CloseTray();
        device.ReleaseExclusiveAccess();
        QVERIFY(!device.AcquireExclusiveAccess(QStringLiteral("Velmora")));
        QCOMPARE(device.GetExclusiveAccessOwner(), QString());
        QCOMPARE(device.GetProductId(), QString());
        QCOMPARE(device.GetHResult(), kFailure);
        QCOMPARE(fake.Calls(), QStringList{QStringLiteral("CreateRecorder")});
    }

    // ---- CDiscFormatData --------------------------------------------------

    void formatDataInitializeFailures_data()
    {
        // knob names the one step to fail; "null" instead passes no device at all.
        QTest::addColumn<QString>("knob");
        QTest::addColumn<QString>("text");
        QTest::addColumn<HRESULT>("code");
        // The null recorder and the "unsupported" rows leave S_OK because no service call failed.
        // A failing support query gives the same text as "unsupported" but carries kFailure.
        QTest::newRow("no recorder") << "null" << "Error - CDiscFormatData::Initialize - pDiscRecorder is NULL"
                                     << S_OK;
        QTest::newRow("writer not created") << "create" << "Unable to Initialize IDiscFormat2Data - Error:0x80070015"
                                            << kFailure;
        QTest::newRow("recorder not supported") << "unsupported" << "Recorder not supported" << S_OK;
        QTest::newRow("support query fails") << "supportCall" << "Recorder not supported" << kFailure;
        QTest::newRow("recorder not accepted")
            << "putRecorder" << "IDiscFormat2Data->put_Recorder Failed - Error:0x80070015" << kFailure;
        QTest::newRow("client name not accepted")
            << "putClientName" << "IDiscFormat2Data->put_ClientName Failed - Error:0x80070015" << kFailure;
        QTest::newRow("media types not available")
            << "mediaTypes" << "IDiscFormat2Data->get_SupportedMediaTypes Failed - Error:0x80070015" << kFailure;
    }

    // supportedByWriter is false only for the "unsupported" row, and each other knob fails one
    // writer step. The device always initializes, so every failure belongs to the format data, and
    // no media type list exists after any of them.
    void formatDataInitializeFailures()
    {
        QFETCH(QString, knob);
        FakeDiscService fake;
        fake::RecorderKnobs& recorder = fake.AddRecorder(QStringLiteral("R1"));
        recorder.supportedByWriter = knob != QLatin1String("unsupported");
        if (knob == QLatin1String("create"))
            fake.writer.create = kFailure;
        if (knob == QLatin1String("supportCall"))
            fake.writer.supportCall = kFailure;
        if (knob == QLatin1String("putRecorder"))
            fake.writer.putRecorder = kFailure;
        if (knob == QLatin1String("putClientName"))
            fake.writer.putClientName = kFailure;
        if (knob == QLatin1String("mediaTypes"))
            fake.writer.mediaTypesCall = kFailure;
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        CDiscFormatData formatData;
        QVERIFY(!formatData.Initialize(knob == QLatin1String("null") ? nullptr : &device, QStringLiteral("Velmora")));
        QTEST(formatData.GetErrorMessage(), "text");
        QTEST(formatData.GetHResult(), "code");
        QCOMPARE(formatData.GetSupportedMediaTypes(), nullptr);
    }

    // Media types come back in the order the recorder lists them. The log shows the writer was
    // bound to R1 and given the client name.
    void formatDataInitializeBindsRecorderAndName()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1")).mediaTypes = {disc::MediaCdR, disc::MediaBdRe};
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        CDiscFormatData formatData;
        QVERIFY(formatData.Initialize(&device, QStringLiteral("Velmora")));
        QVERIFY(formatData.GetComObject());
        QCOMPARE(*formatData.GetSupportedMediaTypes(), (std::vector<std::int32_t>{disc::MediaCdR, disc::MediaBdRe}));
        const QStringList calls = fake.Calls();
        QVERIFY(calls.contains(QStringLiteral("PutRecorder R1")));
        QVERIFY(calls.contains(QStringLiteral("PutClientName Velmora")));
    }

    // Each row removes exactly one of the writer, the sink or the stream.
    void writeStreamWithoutWriterWindowOrStream_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("stream");
        QTest::newRow("no writer") << false << true << true;
        QTest::newRow("no window") << true << false << true;
        QTest::newRow("no stream") << true << true << false;
    }

    // Text and code are taken after Initialize. WriteStream refused for a missing writer, sink or
    // stream must leave both unchanged and never call Write. A null sink is passed for the window
    // column.
    void writeStreamWithoutWriterWindowOrStream()
    {
        QFETCH(bool, initialized);
        QFETCH(bool, window);
        QFETCH(bool, stream);
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"));
        fake.writer.create = initialized ? S_OK : kFailure;
        CRecorderDevice device;
        QVERIFY(device.Initialize(QStringLiteral("R1")));
        CDiscFormatData formatData;
        QCOMPARE(formatData.Initialize(&device, QStringLiteral("Velmora")), initialized);
        const QString text = formatData.GetErrorMessage();
        const HRESULT code = formatData.GetHResult();
        ProgressSink progress;
        QVERIFY(!formatData.WriteStream(window ? &progress : nullptr, stream ? ImageStream(fake) : nullptr));
        QCOMPARE(formatData.GetErrorMessage(), text);
        QCOMPARE(formatData.GetHResult(), code);
        QCOMPARE(fake.Count(QStringLiteral("Write")), 0);
    }

    // Writing fills all ten fields. Finalising fills the first three (the times), and verifying
    // fills seven, up to lastWrittenLba. The other actions, including the unknown 8, fill none.
    void updateFillsTheFieldsOfItsAction_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("filled"); // how many of the ten fields, from the first
        QTest::newRow("validating") << 0 << 0;
        QTest::newRow("formatting") << 1 << 0;
        QTest::newRow("initialising hardware") << 2 << 0;
        QTest::newRow("calibrating power") << 3 << 0;
        QTest::newRow("writing") << 4 << 10;
        QTest::newRow("finalising") << 5 << 3;
        QTest::newRow("completed") << 6 << 0;
        QTest::newRow("verifying") << 7 << 7;
        QTest::newRow("unknown action") << 8 << 0;
    }

    // The expected list keeps (i + 1) * 11 for the filled prefix and 0 after it; finalising, for
    // example, expects 11, 22, 33 and then seven zeros. With no replies scripted the sink answers
    // go on, so nothing is cancelled.
    void updateFillsTheFieldsOfItsAction()
    {
        QFETCH(int, action);
        QFETCH(int, filled);
        FakeDiscService fake;
        fake.writer.events = {WritingEvent(action)};
        ProgressSink progress;
        const std::unique_ptr<CDiscFormatData> formatData = ReadyFormatData(fake);
        QVERIFY(formatData->WriteStream(&progress, ImageStream(fake)));
        const QList<ProgressSink::Message> messages = progress.Messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].action, static_cast<WPARAM>(action));
        QList<std::int32_t> expected;
        for (int i = 0; i < 10; ++i)
            expected.append(i < filled ? (i + 1) * 11 : 0);
        QCOMPARE(Fields(messages[0].info), expected);
        QCOMPARE(formatData->GetHResult(), S_OK);
        QCOMPARE(formatData->GetErrorMessage(), QString());
        QCOMPARE(fake.Count(QStringLiteral("CancelWrite")), 0);
    }

    // failingReads is a bit mask over the field index, so bit 5 makes only the read of index 5
    // fail. That field arrives as 0 instead of 66, and every other field keeps its value.
    void updateLeavesAFailedReadAtZero()
    {
        FakeDiscService fake;
        fake::Event event = WritingEvent(disc::ActionWritingData);
        event.failingReads = 1u << 5; // lastReadLba
        fake.writer.events = {event};
        ProgressSink progress;
        QVERIFY(ReadyFormatData(fake)->WriteStream(&progress, ImageStream(fake)));
        QCOMPARE(progress.Messages().size(), 1);
        QCOMPARE(Fields(progress.Messages()[0].info), (QList<std::int32_t>{11, 22, 33, 44, 55, 0, 77, 88, 99, 110}));
    }

    // When the action cannot be read, no message is sent and no reply is consumed. The first
    // scripted 0 therefore answers the completed event, giving one message and one cancel, while
    // WriteStream still returns true.
    void updateWithoutActionSendsNothing()
    {
        FakeDiscService fake;
        fake::Event event = WritingEvent(disc::ActionWritingData);
        event.actionCall = kFailure;
        fake.writer.events = {event, WritingEvent(disc::ActionCompleted)};
        ProgressSink progress;
        progress.replies = {0, 0};
        QVERIFY(ReadyFormatData(fake)->WriteStream(&progress, ImageStream(fake)));
        QCOMPARE(progress.Messages().size(), 1);
        QCOMPARE(progress.Messages()[0].action, static_cast<WPARAM>(disc::ActionCompleted));
        QCOMPARE(fake.Count(QStringLiteral("CancelWrite")), 1);
    }

    // The first reply (1) lets the write go on and the second (0) cancels it, so the last two
    // events are never delivered. The write then reports E_IMAPI_REQUEST_CANCELLED, yet
    // WriteStream still returns true.
    void zeroReplyCancelsTheWrite()
    {
        FakeDiscService fake;
        fake.writer.events = {WritingEvent(2), WritingEvent(4), WritingEvent(4), WritingEvent(6)};
        ProgressSink progress;
        progress.replies = {1, 0};
        const std::unique_ptr<CDiscFormatData> formatData = ReadyFormatData(fake);
        QVERIFY(formatData->WriteStream(&progress, ImageStream(fake)));
        QCOMPARE(progress.Messages().size(), 2);
        QCOMPARE(fake.Count(QStringLiteral("CancelWrite")), 1);
        QCOMPARE(formatData->GetHResult(), disc::E_IMAPI_REQUEST_CANCELLED);
        QCOMPARE(formatData->GetErrorMessage(), QStringLiteral("IDiscFormat2Data->Write Failed! Error:0xc0aa0002"));
    }

    // The event sink is driven directly, without a write. With replies 0, 1, 0, the cancel count
    // after each update is 1, 1, 2, and Update returns S_OK even when it cancels.
    void everyZeroReplyCancelsOnce()
    {
        FakeDiscService fake;
        std::shared_ptr<disc::IDataWriter> writer;
        QCOMPARE(fake.CreateDataWriter(&writer), S_OK);
        ProgressSink progress;
        progress.replies = {0, 1, 0};
        std::unique_ptr<CDiscFormatDataEvent> sink = CDiscFormatDataEvent::NewEventSink();
        QVERIFY(sink);
        sink->m_pProgress = &progress;
        for (int i = 0; i < 3; ++i) {
            fake::Event event = WritingEvent(disc::ActionWritingData);
            fake::EventArgs args(event);
            QCOMPARE(sink->m_xFormatDataEvents.Update(writer.get(), &args), S_OK);
            QCOMPARE(fake.Count(QStringLiteral("CancelWrite")), i < 2 ? 1 : 2);
        }
    }

    // A failing Write still makes WriteStream return true, with the failure's code and text kept.
    // SetForceClose(false) reaches the service as "PutForceMediaToBeClosed 0".
    void writeFailureStillCountsAsWritten()
    {
        FakeDiscService fake;
        fake.writer.writeResult = disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK;
        ProgressSink progress;
        const std::unique_ptr<CDiscFormatData> formatData = ReadyFormatData(fake);
        formatData->SetForceClose(false);
        QVERIFY(formatData->WriteStream(&progress, ImageStream(fake)));
        QCOMPARE(formatData->GetHResult(), disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK);
        QCOMPARE(formatData->GetErrorMessage(), QStringLiteral("IDiscFormat2Data->Write Failed! Error:0xc0aa0405"));
        const QStringList calls = fake.Calls();
        QVERIFY(calls.contains(QStringLiteral("PutForceMediaToBeClosed 0")));
        // The sink is connected for the write and disconnected after it.
        QCOMPARE(fake.Count(QStringLiteral("Advise")), 1);
        QCOMPARE(fake.Count(QStringLiteral("Unadvise")), 1);
        // The log entry is "Unadvise 1", and it comes after Write.
        QVERIFY(calls.indexOf(QStringLiteral("Write")) < calls.indexOf(QStringLiteral("Unadvise 1")));
    }

    // When the sink cannot be connected, WriteStream fails before any Write. The text is set but
    // the code stays S_OK, so the connection's own code is not kept.
    void sinkThatCannotConnect()
    {
        FakeDiscService fake;
        fake.writer.advise = kFailure;
        ProgressSink progress;
        const std::unique_ptr<CDiscFormatData> formatData = ReadyFormatData(fake);
        QVERIFY(!formatData->WriteStream(&progress, ImageStream(fake)));
        QCOMPARE(formatData->GetErrorMessage(), QStringLiteral("Unable to connect event sink with interface"));
        QCOMPARE(formatData->GetHResult(), S_OK);
        QCOMPARE(fake.Count(QStringLiteral("Write")), 0);
    }

    // ---- Device list ------------------------------------------------------

    void masterFailureEndsTheDialog_data()
    {
        // create is the master's creation result; supported is the environment answer.
        QTest::addColumn<HRESULT>("create");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("text");
        QTest::newRow("master") << kFailure << true << "Unable to Initialize IDiscMaster2 - Error:0x80070015";
        QTest::newRow("no drives at all") << S_OK << false << "There were no writable devices detected!";
    }

    // Either failure shows exactly one error box, with the application name as caption and MB_OK |
    // MB_ICONERROR. It also ends the dialog and leaves the device list empty.
    void masterFailureEndsTheDialog()
    {
        QFETCH(HRESULT, create);
        QFETCH(bool, supported);
        FakeDiscService fake;
        fake.master.create = create;
        fake.master.supported = supported;
        OpenDialog open;
        QCOMPARE(open.boxes.boxes.size(), 1);
        QTEST(open.boxes.boxes[0].text, "text");
        QCOMPARE(open.boxes.boxes[0].caption, AppName());
        QCOMPARE(open.boxes.boxes[0].type, MB_OK | MB_ICONERROR);
        QVERIFY(open.dlg.IsEnded());
        QCOMPARE(Ctl(open.dlg).cbDevice.GetCount(), 0);
    }

    // A failing count shows its text but, unlike a master failure, leaves the dialog open with an
    // empty list.
    void countFailureShowsItsText()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"));
        fake.master.countCall = kFailure;
        OpenDialog open;
        QCOMPARE(open.BoxTexts(), QStringList{QStringLiteral("IDiscMaster2->get_Count failed! - Error:0x80070015")});
        QCOMPARE(Ctl(open.dlg).cbDevice.GetCount(), 0);
        QVERIFY(!open.dlg.IsEnded());
    }

    // Only item 0 fails, so its box appears and R2 is still listed. An entry reads "<paths>
    // [<product id>]".
    void itemFailureSkipsThatRecorder()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("D:/")}, QStringLiteral("A"));
        fake.AddRecorder(QStringLiteral("R2"), {QStringLiteral("E:/")}, QStringLiteral("B"));
        fake.master.itemFailures.insert(0, kFailure);
        OpenDialog open;
        QCOMPARE(open.BoxTexts(), QStringList{QStringLiteral("IDiscMaster2->get_Item(0) failed! - Error:0x80070015")});
        QCOMPARE(ComboTexts(Ctl(open.dlg).cbDevice), QStringList{QStringLiteral("E:/ [B]")});
    }

    void recorderThatDoesNotOpen_data()
    {
        QTest::addColumn<bool>("alone");
        QTest::newRow("the only recorder") << true;
        QTest::newRow("one of two") << false;
    }

    // A recorder that fails Initialize is left out of the list. It shows a box only when it is the
    // sole recorder; the box gives the code and, after a blank line, the unique id. In neither
    // case does the dialog end.
    void recorderThatDoesNotOpen()
    {
        QFETCH(bool, alone);
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("stdio:/gone/x.iso")).initialize = disc::E_IMAPI_RECORDER_NOT_INITIALIZED;
        if (!alone)
            fake.AddRecorder(QStringLiteral("R2"), {QStringLiteral("E:/")}, QStringLiteral("B"));
        OpenDialog open;
        if (alone) {
            QCOMPARE(open.BoxTexts(),
                     QStringList{QStringLiteral(
                         "Failed to initialize recorder - Error:0xc0aa0212\n\nRecorder Unique ID:stdio:/gone/x.iso")});
            QCOMPARE(Ctl(open.dlg).cbDevice.GetCount(), 0);
            QCOMPARE(SelectedDevice(open.dlg), nullptr);
        } else {
            QCOMPARE(open.BoxTexts(), QStringList());
            QCOMPARE(ComboTexts(Ctl(open.dlg).cbDevice), QStringList{QStringLiteral("E:/ [B]")});
        }
        QVERIFY(!open.dlg.IsEnded());
    }

    void entriesAreSortedAndTheFirstIsSelected()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("F:\\")}, QStringLiteral("B"));
        fake.AddRecorder(QStringLiteral("R2"), {QStringLiteral("E:\\")}, QStringLiteral("A"));
        fake.AddRecorder(QStringLiteral("R3"), {QStringLiteral("D:/"), QStringLiteral("G:/")}, QStringLiteral("DVDRW X1"));
        fake.AddRecorder(QStringLiteral("R4"), {}, QStringLiteral("No path"));
        OpenDialog open;
        QCOMPARE(ComboTexts(Ctl(open.dlg).cbDevice),
                 (QStringList{QStringLiteral(" [No path]"), QStringLiteral("D:/,G:/ [DVDRW X1]"),
                              QStringLiteral("E:\\ [A]"), QStringLiteral("F:\\ [B]")}));
        QCOMPARE(Ctl(open.dlg).cbDevice.GetCurSel(), 0);
        // The selection at index 0 is the pathless R4.
        QCOMPARE(SelectedDevice(open.dlg)->GetUniqueId(), QStringLiteral("R4"));
        // Each entry carries its own device.
        QCOMPARE(Ctl(open.dlg).Device(2)->GetUniqueId(),
                 QStringLiteral("R2"));
        // The media types were asked of the selected recorder only.
        QCOMPARE(fake.Count(QStringLiteral("PutRecorder")), 1);
        // Only the selected R4 was bound to the writer, once.
        QCOMPARE(fake.Count(QStringLiteral("PutRecorder R4")), 1);
        QVERIFY(fake.Calls().contains(QStringLiteral("PutClientName Velmora")));

        // Refilling keeps the count at 4, not 8.
        open.dlg.FillDeviceList(); // filling again replaces the entries
        QCOMPARE(Ctl(open.dlg).cbDevice.GetCount(), 4);
    }

    // types are the raw values the recorder reports; names is their text joined by ", "; kinds and
    // kindData are the kind combo's texts and item data; mediaKind is the selected kind, or -1
    // when there is none.
    void mediaTypesOfTheSelectedRecorder_data()
    {
        QTest::addColumn<std::vector<std::int32_t>>("types");
        QTest::addColumn<QString>("names");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QList<int>>("kindData");
        QTest::addColumn<int>("mediaKind");
        // Values 2, 6 and 8 add the CD, DVD and dual-layer kinds (0, 1, 2), while 19 adds a name
        // but no kind. The first kind, 0, becomes the selection.
        QTest::newRow("CD, DVD, DL and Blu-ray")
            << std::vector<std::int32_t>{2, 6, 8, 19} << "CD-R, DVD+R, DVD+R Dual Layer, Blu-ray Rewritable media"
            << QStringList{"700MB CD Media", "4.7GB DVD Media", "8.5GB Dual-Layer DVD"} << QList<int>{0, 1, 2} << 0;
        QTest::newRow("Blu-ray only") << std::vector<std::int32_t>{18, 19}
                                      << "Blu-ray media, Blu-ray Rewritable media" << QStringList() << QList<int>()
                                      << -1;
        // Values with no name, including 0 and negatives, each read "Unknown Media Type" and add
        // no kind.
        QTest::newRow("unknown values") << std::vector<std::int32_t>{0, 20, -3}
                                        << "Unknown Media Type, Unknown Media Type, Unknown Media Type"
                                        << QStringList() << QList<int>() << -1;
        QTest::newRow("DVD-R family") << std::vector<std::int32_t>{9, 11, 13}
                                      << "DVD-R, DVD-R Dual Layer, DVD+RW DL"
                                      << QStringList{"4.7GB DVD Media", "8.5GB Dual-Layer DVD"} << QList<int>{1, 2}
                                      << 1;
        QTest::newRow("CD-ROM and random access") << std::vector<std::int32_t>{1, 12}
                                                  << "CD-ROM or CD-R/RW media, random-access writes"
                                                  << QStringList{"700MB CD Media"} << QList<int>{0} << 0;
        QTest::newRow("none") << std::vector<std::int32_t>{} << "" << QStringList() << QList<int>() << -1;
    }

    // The kind combo selects entry 0 whenever it has entries and nothing otherwise, and the
    // session's selected kind matches the first kind, or -1.
    void mediaTypesOfTheSelectedRecorder()
    {
        QFETCH(std::vector<std::int32_t>, types);
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("E:/")}, QStringLiteral("A")).mediaTypes = types;
        OpenDialog open;
        QTEST(Ctl(open.dlg).stMediaTypes.GetWindowText(), "names");
        QTEST(ComboTexts(Ctl(open.dlg).cbMediaKind), "kinds");
        QTEST(ComboData(Ctl(open.dlg).cbMediaKind), "kindData");
        QTEST(static_cast<int>(open.dlg.Session().Devices().SelectedMediaKind()), "mediaKind");
        QFETCH(QStringList, kinds);
        QCOMPARE(Ctl(open.dlg).cbMediaKind.GetCurSel(), kinds.isEmpty() ? -1 : 0);
    }

    // R1 ("D:/ [A]") sorts first and is selected, giving kind 0. Choosing R2, which the writer
    // refuses, empties the kind combo and the session's kinds. It keeps R1's media names and the
    // selected kind 0, and shows no box.
    void writerRefusingTheRecorderKeepsTheEarlierChoice()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("D:/")}, QStringLiteral("A")).mediaTypes = {2, 6};
        fake.AddRecorder(QStringLiteral("R2"), {QStringLiteral("E:/")}, QStringLiteral("B")).supportedByWriter = false;
        OpenDialog open;
        QCOMPARE(open.dlg.Session().Devices().SelectedMediaKind(), 0);
        Ctl(open.dlg).cbDevice.SetCurSel(1);
        open.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVICE, CBN_SELCHANGE));
        QCOMPARE(Ctl(open.dlg).cbMediaKind.GetCount(), 0);
        QCOMPARE(Ctl(open.dlg).stMediaTypes.GetWindowText(), QStringLiteral("CD-R, DVD+R"));
        QCOMPARE(open.dlg.Session().Devices().SelectedMediaKind(), 0);
        QVERIFY(open.dlg.Session().Devices().MediaKinds().empty());
        QCOMPARE(open.BoxTexts(), QStringList());
    }

    // ---- Tray -------------------------------------------------------------

    void trayButtonsWithoutRecorderDoNothing()
    {
        // A failing count leaves no devices. Both tray clicks then call nothing, and the only box
        // is the count's.
        FakeDiscService fake;
        fake.master.countCall = kFailure;
        OpenDialog open;
        open.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_EJECT, BN_CLICKED));
        open.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_INSERT, BN_CLICKED));
        QCOMPARE(fake.Count(QStringLiteral("EjectMedia")) + fake.Count(QStringLiteral("CloseTray")), 0);
        QCOMPARE(open.boxes.boxes.size(), 1); // only the count's
    }

    // R1 sorts first, so the buttons act on it. A failed eject shows no box and is seen only in
    // the device's code, which the tray close then resets to S_OK. Neither button takes exclusive
    // access.
    void trayButtonsActOnTheSelectedRecorder()
    {
        FakeDiscService fake;
        fake.AddRecorder(QStringLiteral("R1"), {QStringLiteral("D:/")}, QStringLiteral("A")).eject = kFailure;
        fake.AddRecorder(QStringLiteral("R2"), {QStringLiteral("E:/")}, QStringLiteral("B"));
        OpenDialog open;
        open.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_EJECT, BN_CLICKED));
        QCOMPARE(fake.Count(QStringLiteral("EjectMedia R1")), 1);
        QCOMPARE(SelectedDevice(open.dlg)->GetHResult(), kFailure); // the only trace of a failed eject
        open.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_INSERT, BN_CLICKED));
        QCOMPARE(fake.Count(QStringLiteral("CloseTray R1")), 1);
        QCOMPARE(SelectedDevice(open.dlg)->GetHResult(), S_OK);
        QCOMPARE(fake.Count(QStringLiteral("AcquireExclusiveAccess")), 0);
        QCOMPARE(open.boxes.boxes.size(), 0);
    }
};

// Builds the application object and runs every private slot in declaration order. The moc include
// is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestDisc)
#include "tst_disc.moc"
