/*
 * Wraps one disc-service recorder object. Initialize creates it and binds it to a unique ID,
 * reading the volume paths once. The later calls forward to the recorder, most of them storing the
 * call's HRESULT for GetHResult. Without a recorder object these calls do nothing, return false or
 * return empty.
 */
#include "disc/RecorderDevice.h"

#include <QChar>

bool CRecorderDevice::Initialize(const QString& uniqueId)
{
    m_strUniqueId = uniqueId;
    m_hResult = disc::Checked(disc::Service()->CreateRecorder(&m_pRecorder), m_pRecorder);
    if (FAILED(m_hResult))
        return false;
    m_hResult = m_pRecorder->InitializeDiscRecorder(uniqueId);
    if (FAILED(m_hResult))
        return false;
    QStringList paths;
    m_hResult = m_pRecorder->GetVolumePathNames(&paths);
    // A failed path call still returns true: the recorder lists no volume paths, though m_hResult
    // keeps the failure code.
    if (SUCCEEDED(m_hResult))
        m_saVolumePaths = paths;
    return true;
}

unsigned CRecorderDevice::GetVolumePathCount() const
{
    return m_saVolumePaths ? static_cast<unsigned>(m_saVolumePaths->size()) : 0;
}

QString CRecorderDevice::GetVolumePath(unsigned index) const
{
    return index < GetVolumePathCount() ? m_saVolumePaths->at(static_cast<int>(index)) : QString();
}

QString CRecorderDevice::GetProductId() const
{
    QString productId;
    // Unlike the other forwarding calls, this one leaves m_hResult unchanged.
    if (!m_pRecorder || FAILED(m_pRecorder->GetProductId(&productId)))
        return {};
    return productId;
}

void CRecorderDevice::EjectMedia()
{
    if (m_pRecorder)
        m_hResult = m_pRecorder->EjectMedia();
}

void CRecorderDevice::CloseTray()
{
    if (m_pRecorder)
        m_hResult = m_pRecorder->CloseTray();
}

bool CRecorderDevice::IsValidClientName(const QString& clientName)
{
    // Length is counted in code points, so a character outside the Basic Multilingual Plane counts
    // once toward the limit of 63. Letters and digits of any script pass, but punctuation only
    // from the listed ASCII set.
    const QList<uint> characters = clientName.toUcs4();
    if (characters.isEmpty() || characters.size() > 63)
        return false;
    const QString punctuation = QStringLiteral(" .,:;-_");
    for (const uint character : characters) {
        const auto code = static_cast<char32_t>(character);
        if (!QChar::isLetter(code) && !QChar::isDigit(code)
            && !(code < 0x80 && punctuation.contains(QChar(static_cast<char16_t>(code)))))
            return false;
    }
    return true;
}

bool CRecorderDevice::AcquireExclusiveAccess(const QString& clientName, disc::Tray tray)
{
    // An invalid name or a missing recorder returns false without touching m_hResult.
    if (!IsValidClientName(clientName) || !m_pRecorder)
        return false;
    m_hResult = m_pRecorder->AcquireExclusiveAccess(true, clientName, tray);
    return SUCCEEDED(m_hResult);
}

void CRecorderDevice::ReleaseExclusiveAccess(disc::Tray tray)
{
    if (m_pRecorder)
        m_hResult = m_pRecorder->ReleaseExclusiveAccess(tray);
}

QString CRecorderDevice::GetExclusiveAccessOwner()
{
    if (!m_pRecorder)
        return {};
    QString owner;
    m_hResult = m_pRecorder->GetExclusiveAccessOwner(&owner);
    return SUCCEEDED(m_hResult) ? owner : QString();
}
