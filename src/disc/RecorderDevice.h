// One recorder of the disc service, opened from its unique ID: volume paths,
// product ID, tray and exclusive access. Every call keeps its code in m_hResult.
#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "disc/service/DiscService.h"

class CRecorderDevice {
public:
    CRecorderDevice() = default;
    CRecorderDevice(const CRecorderDevice&) = delete;
    CRecorderDevice& operator=(const CRecorderDevice&) = delete;

    // Opens the recorder; the unique ID is kept even when opening fails.
    bool Initialize(const QString& uniqueId);
    QString GetUniqueId() const { return m_strUniqueId; }
    // The recorder object, borrowed; null before a successful creation.
    const std::shared_ptr<disc::IDiscRecorder>& GetComObject() const { return m_pRecorder; }

    unsigned GetVolumePathCount() const;
    QString GetVolumePath(unsigned index) const;
    QString GetProductId() const;

    void EjectMedia();
    void CloseTray();
    // Checks the client name (1 to 63 letters, digits, space and . , : ; - _)
    // first. A job's reserve closes an open tray: a disc lying on it is burnt.
    bool AcquireExclusiveAccess(const QString& clientName, disc::Tray tray = disc::Tray::Move);
    // With Tray::Move the disc is ejected as the recorder is let go.
    void ReleaseExclusiveAccess(disc::Tray tray = disc::Tray::Stay);
    // The holder's name; empty on failure.
    QString GetExclusiveAccessOwner();

    HRESULT GetHResult() const { return m_hResult; }

    // True for a name the recorder may be reserved under.
    static bool IsValidClientName(const QString& clientName);
    // The name Velmora reserves recorders and prepares writers under.
    static QString ClientName() { return QStringLiteral("Velmora"); }

private:
    std::shared_ptr<disc::IDiscRecorder> m_pRecorder;
    std::optional<QStringList> m_saVolumePaths; // absent when the call failed
    HRESULT m_hResult = S_OK;
    QString m_strUniqueId;
};
