// The data writer of one recorder, and the event sink that relays its
// progress events to the burn job's sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QString>

#include "burn/BurnJobSink.h"
#include "disc/service/DiscService.h"

class CRecorderDevice;

// What one write of an image to a disc came to.
struct DiscWritten {
    HRESULT code = S_OK;
    QString diagnostic; // empty, or the writer's error text
    // Of the whole image as the recorder took it; empty when the write did
    // not take it all (a check that failed or was cancelled keeps it: the
    // disc was written).
    disc::ImageDigest digest;
    bool checked = false; // the check came to its verdict, good or bad
};

class CDiscFormatData {
public:
    CDiscFormatData() = default;
    CDiscFormatData(const CDiscFormatData&) = delete;
    CDiscFormatData& operator=(const CDiscFormatData&) = delete;

    // Binds the recorder to a new writer under the client name and reads its media types.
    bool Initialize(CRecorderDevice* pDiscRecorder, const QString& clientName);
    // Writes the image while the progress goes to `progress`. True when the
    // write was made, whatever its outcome (GetHResult() has it). A stop
    // requested on `cancel` cancels the write at once; a progress answer of
    // false cancels it too.
    bool WriteStream(IBurnJobSink* progress, const std::shared_ptr<disc::IImageStream>& dataStream,
                     std::stop_token cancel = {});
    // Writes the image as WriteStream does and tells what came of it: a
    // write that did not start fails with the writer's error text, and a
    // failed check names the first sector that does not read back.
    DiscWritten WriteImage(IBurnJobSink* progress, const std::shared_ptr<disc::IImageStream>& image,
                           std::stop_token cancel);

    // The writer, borrowed; null before a successful creation.
    disc::IDataWriter* GetComObject() const { return m_pDiscFormat.get(); }
    HRESULT GetHResult() const { return m_hResult; }
    // Whether the last write took the whole image onto the disc: it succeeded,
    // or it ended in its check, which comes after a whole write: the check
    // failed, or was cancelled once it had begun.
    bool WholeImageWritten() const
    {
        return SUCCEEDED(m_hResult) || m_hResult == disc::E_VELMORA_VERIFY_FAILED
               || (m_bCheckBegun && m_hResult == disc::E_IMAPI_REQUEST_CANCELLED);
    }
    QString GetErrorMessage() const { return m_errorMessage; }
    // The media types of the recorder, borrowed; null when they were not read.
    const std::vector<std::int32_t>* GetSupportedMediaTypes() const
    {
        return m_psaMediaTypes ? &*m_psaMediaTypes : nullptr;
    }
    void SetForceClose(bool forceClose) { m_bForceClose = forceClose; }
    // Whether the write reads the disc back and compares it before it counts as written.
    void SetVerifyAfterWrite(bool verify) { m_bVerify = verify; }

private:
    friend class CDiscFormatDataEvent;

    std::shared_ptr<disc::IDataWriter> m_pDiscFormat;
    std::optional<std::vector<std::int32_t>> m_psaMediaTypes;
    HRESULT m_hResult = S_OK;
    QString m_errorMessage;
    IBurnJobSink* m_pProgress = nullptr;
    bool m_bForceClose = true;
    bool m_bVerify = true;
    std::shared_ptr<disc::IImageStream> m_pDataStream;
    std::stop_token m_cancel;

    // Tells the writer to cancel the write in progress, unless it has been
    // told already: by a stop on m_cancel (from any thread) or by a progress
    // answer of false, whichever comes first.
    void CancelWriteOnce();
    std::atomic<bool> m_bWriterCancelled{false};
    std::atomic<bool> m_bCheckBegun{false}; // a progress event of the check came during the last write
};

// Lives for one write: connected to the writer before it, disconnected after.
class CDiscFormatDataEvent {
public:
    // A new sink, or null when none can be made.
    static std::unique_ptr<CDiscFormatDataEvent> NewEventSink();
    // Disconnects from the writer if connected.
    ~CDiscFormatDataEvent();
    CDiscFormatDataEvent(const CDiscFormatDataEvent&) = delete;
    CDiscFormatDataEvent& operator=(const CDiscFormatDataEvent&) = delete;

    // Connects the sink to the writer that formatData holds.
    bool AttachToWriter(CDiscFormatData* formatData);

    // The writer calls this object's Update for every progress event.
    class XFormatDataEvents final : public disc::IWriteEvents {
    public:
        explicit XFormatDataEvents(CDiscFormatDataEvent* outer) : m_pThis(outer) {}
        // Hands the event's figures to the job's sink; its false cancels the write.
        HRESULT Update(disc::IDataWriter* object, disc::IWriteEventArgs* progress) override;

    private:
        CDiscFormatDataEvent* m_pThis;
    };

    std::uint32_t m_dwCookie = 0;             // 0: not connected
    disc::IWriteEvents* m_pUnkSink = nullptr; // what the writer calls
    disc::IDataWriter* m_pUnkSrc = nullptr;   // the writer, borrowed
    CDiscFormatData* m_pFormatData = nullptr; // the wrapper it was attached for, borrowed
    IBurnJobSink* m_pProgress = nullptr;
    XFormatDataEvents m_xFormatDataEvents{this};

private:
    CDiscFormatDataEvent() = default;
};
