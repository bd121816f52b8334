/*
 * Wraps one data writer from the disc service for one recorder. Initialize creates the writer,
 * binds the recorder and client name, and reads the media types; WriteStream and WriteImage then
 * run one write. For that write a CDiscFormatDataEvent sink is advised to the writer. Its Update
 * reads each progress event's figures, hands them to the job's sink, notes when the check begins,
 * and turns a false answer into a cancel. A stop on the token also cancels, and CancelWriteOnce's
 * atomic flag lets only one cancel be sent until the writer refuses one. WriteImage finally judges
 * from the code and the check flag whether the digest applies.
 */
#include "burn/DiscFormatData.h"

#include <new>

#include "disc/RecorderDevice.h"

bool CDiscFormatData::Initialize(CRecorderDevice* pDiscRecorder, const QString& clientName)
{
    if (!pDiscRecorder) {
        m_errorMessage = QStringLiteral("Error - CDiscFormatData::Initialize - pDiscRecorder is NULL");
        return false;
    }
    // Each failure from here on leaves its code in m_hResult and its text in m_errorMessage, which
    // GetHResult and GetErrorMessage expose.
    m_hResult = disc::Checked(disc::Service()->CreateDataWriter(&m_pDiscFormat), m_pDiscFormat);
    if (FAILED(m_hResult)) {
        m_errorMessage = QStringLiteral("Unable to Initialize IDiscFormat2Data - Error:0x%1").arg(HexCode(m_hResult));
        return false;
    }
    const std::shared_ptr<disc::IDiscRecorder>& recorder = pDiscRecorder->GetComObject();
    bool supported = false;
    m_hResult = m_pDiscFormat->IsRecorderSupported(recorder, &supported);
    // Only the supported flag is consulted, so a recorder reported as unsupported stops
    // initialisation before it is bound.
    if (!supported) {
        m_errorMessage = QStringLiteral("Recorder not supported");
        return false;
    }
    m_hResult = m_pDiscFormat->PutRecorder(recorder);
    if (FAILED(m_hResult)) {
        m_errorMessage = QStringLiteral("IDiscFormat2Data->put_Recorder Failed - Error:0x%1").arg(HexCode(m_hResult));
        return false;
    }
    m_hResult = m_pDiscFormat->PutClientName(clientName);
    if (FAILED(m_hResult)) {
        m_errorMessage =
            QStringLiteral("IDiscFormat2Data->put_ClientName Failed - Error:0x%1").arg(HexCode(m_hResult));
        return false;
    }
    std::vector<std::int32_t> types;
    m_hResult = m_pDiscFormat->GetSupportedMediaTypes(&types);
    if (FAILED(m_hResult)) {
        m_errorMessage =
            QStringLiteral("IDiscFormat2Data->get_SupportedMediaTypes Failed - Error:0x%1").arg(HexCode(m_hResult));
        return false;
    }
    // Stored only after every step succeeded, so GetSupportedMediaTypes stays null until an
    // initialisation succeeds.
    m_psaMediaTypes = std::move(types);
    return true;
}

bool CDiscFormatData::WriteStream(IBurnJobSink* progress, const std::shared_ptr<disc::IImageStream>& dataStream,
                                  std::stop_token cancel)
{
    // Needs the writer from a successful Initialize; this early false leaves m_hResult and
    // m_errorMessage untouched.
    if (!m_pDiscFormat || !progress || !dataStream)
        return false;
    m_pDataStream = dataStream;
    m_pProgress = progress;
    m_cancel = std::move(cancel);

    // The sink lives only for this call: it is advised before Write and unadvised by the reset
    // after it, so events reach the job's sink only during the write.
    std::unique_ptr<CDiscFormatDataEvent> sink = CDiscFormatDataEvent::NewEventSink();
    if (!sink) {
        m_errorMessage = QStringLiteral("Unable to create event sink");
        return false;
    }
    if (!sink->AttachToWriter(this)) {
        m_errorMessage = QStringLiteral("Unable to connect event sink with interface");
        return false;
    }
    sink->m_pProgress = m_pProgress;

    // Their codes are not tested: the writer refuses them only while it writes.
    (void)m_pDiscFormat->PutForceMediaToBeClosed(m_bForceClose);
    (void)m_pDiscFormat->PutVerifyAfterWrite(m_bVerify);
    // Cleared for each write, so a cancel or check left from an earlier write neither blocks this
    // write's cancel nor marks its check as begun.
    m_bWriterCancelled = false;
    m_bCheckBegun = false;
    {
        // For this scope a stop on m_cancel runs CancelWriteOnce on the requesting thread, or at
        // once here if the stop was already requested; the callback is removed before the sink
        // goes.
        const std::stop_callback cancelWrite(m_cancel, [this] { CancelWriteOnce(); });
        m_hResult = m_pDiscFormat->Write(m_pDataStream);
    }
    sink.reset(); // disconnects it

    if (FAILED(m_hResult))
        m_errorMessage = QStringLiteral("IDiscFormat2Data->Write Failed! Error:0x%1").arg(HexCode(m_hResult));
    // True even when Write failed: WriteImage and other callers read the outcome from m_hResult.
    return true;
}

DiscWritten CDiscFormatData::WriteImage(IBurnJobSink* progress, const std::shared_ptr<disc::IImageStream>& image,
                                        std::stop_token cancel)
{
    DiscWritten written;
    // For example, 1000 sectors make the digest below count only if it covers 2,048,000 bytes.
    const std::uint64_t sectors = image ? image->SizeInSectors() : 0; // the whole image, before it is taken
    if (!WriteStream(progress, image, std::move(cancel))) {
        written.code = E_FAIL;
        written.diagnostic = m_errorMessage;
        return written;
    }
    disc::ImageDigest digest;
    // A digest of fewer bytes than the image, or any write that did not take the whole image,
    // leaves written.digest at its default.
    if (WholeImageWritten() && SUCCEEDED(image->GetDigest(&digest)) && digest.bytes == sectors * 2048)
        written.digest = digest;
    // A failed check counts as checked because it reached a verdict; a cancel or any other failure
    // does not.
    written.checked = m_bVerify && (SUCCEEDED(m_hResult) || m_hResult == disc::E_VELMORA_VERIFY_FAILED);
    written.code = m_hResult;
    written.diagnostic = m_errorMessage;
    std::int32_t badSector = -1;
    // Only a failed check asks for the first bad sector; an unreadable or negative sector leaves
    // the diagnostic as it was.
    if (m_hResult == disc::E_VELMORA_VERIFY_FAILED && SUCCEEDED(m_pDiscFormat->GetLastVerifyFailure(&badSector))
        && badSector >= 0)
        written.diagnostic +=
            QStringLiteral(" The disc does not read back as written, first at sector %1.").arg(badSector);
    return written;
}

void CDiscFormatData::CancelWriteOnce()
{
    // A cancel that comes before the writer has started is refused by it; the
    // reply to the first progress event then tells it instead.
    if (!m_bWriterCancelled.exchange(true) && FAILED(m_pDiscFormat->CancelWrite()))
        m_bWriterCancelled = false;
}

std::unique_ptr<CDiscFormatDataEvent> CDiscFormatDataEvent::NewEventSink()
{
    // The nothrow new yields null when allocation fails, which WriteStream reports as an unmade
    // sink.
    return std::unique_ptr<CDiscFormatDataEvent>(new (std::nothrow) CDiscFormatDataEvent);
}

CDiscFormatDataEvent::~CDiscFormatDataEvent()
{
    // Only a sink that got a nonzero cookie from Advise is unadvised, and the result is ignored.
    if (m_dwCookie != 0 && m_pUnkSrc && m_pUnkSink)
        (void)m_pUnkSrc->Unadvise(m_dwCookie); // the sink goes either way
}

bool CDiscFormatDataEvent::AttachToWriter(CDiscFormatData* formatData)
{
    m_pUnkSink = &m_xFormatDataEvents;
    m_pUnkSrc = formatData->m_pDiscFormat.get();
    // Update uses this to route cancels through CancelWriteOnce and to mark the check as begun.
    m_pFormatData = formatData;
    if (!m_pUnkSrc)
        return false;
    return SUCCEEDED(m_pUnkSrc->Advise(m_pUnkSink, &m_dwCookie));
}

HRESULT CDiscFormatDataEvent::XFormatDataEvents::Update(disc::IDataWriter* object, disc::IWriteEventArgs* progress)
{
    std::int32_t action = 0;
    // An event whose action cannot be read is answered S_OK and goes neither to the job's sink nor
    // to a cancel.
    if (!progress || FAILED(progress->GetCurrentAction(&action)))
        return S_OK;

    // The codes of the figures are not tested: a read that fails leaves its figure 0.
    using Figure = HRESULT (disc::IWriteEventArgs::*)(std::int32_t*);
    const auto read = [progress](Figure figure, std::int32_t& value) {
        if (FAILED((progress->*figure)(&value)))
            value = 0;
    };
    // Writing fills every figure; the check after it its times and sectors;
    // finalising its times only.
    const bool writing = action == disc::ActionWritingData;
    const bool verifying = action == disc::ActionVerifying;
    BurnProgressInfo info;
    // For example, a finalisation event reads only the three times; the sector and buffer figures
    // stay as BurnProgressInfo holds them.
    if (writing || verifying || action == disc::ActionFinalization) {
        read(&disc::IWriteEventArgs::GetElapsedTime, info.elapsedTime);
        read(&disc::IWriteEventArgs::GetRemainingTime, info.remainingTime);
        read(&disc::IWriteEventArgs::GetTotalTime, info.totalTime);
    }
    if (writing || verifying) {
        read(&disc::IWriteEventArgs::GetStartLba, info.startLba);
        read(&disc::IWriteEventArgs::GetSectorCount, info.sectorCount);
        read(&disc::IWriteEventArgs::GetLastReadLba, info.lastReadLba);
        read(&disc::IWriteEventArgs::GetLastWrittenLba, info.lastWrittenLba);
    }
    if (writing) {
        read(&disc::IWriteEventArgs::GetTotalSystemBuffer, info.totalSystemBuffer);
        read(&disc::IWriteEventArgs::GetUsedSystemBuffer, info.usedSystemBuffer);
        read(&disc::IWriteEventArgs::GetFreeSystemBuffer, info.freeSystemBuffer);
    }
    CDiscFormatData* formatData = m_pThis->m_pFormatData;
    // Lets WholeImageWritten tell a cancel during the check, after a whole write, from a cancel in
    // the middle of writing.
    if (verifying && formatData)
        formatData->m_bCheckBegun = true;
    IBurnJobSink* sink = m_pThis->m_pProgress;
    // No job sink, or an answer of true, lets the write go on.
    if (!sink || sink->WriteEvent(action, info))
        return S_OK;
    if (formatData)
        formatData->CancelWriteOnce(); // the writer it was attached to is `object`
    else if (object)
        (void)object->CancelWrite(); // refused only when the write has ended anyway
    // Update answers S_OK in every case; a cancel is asked for through CancelWrite, not through
    // this return value.
    return S_OK;
}
