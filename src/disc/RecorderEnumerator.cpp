/*
 * Wraps the disc service's master object for Fill. Initialize must succeed first, since the count
 * and ID calls return 0 or empty without a master. Each call stores its HRESULT, and each failure
 * also writes a message for the user, which later successes leave in place.
 */
#include "disc/RecorderEnumerator.h"

bool CRecorderEnumerator::Initialize()
{
    // A second Initialize reuses the existing master and only checks the environment again.
    if (!m_pMaster) {
        m_hResult = disc::Checked(disc::Service()->CreateMaster(&m_pMaster), m_pMaster);
        if (FAILED(m_hResult)) {
            m_errorMessage = QStringLiteral("Unable to Initialize IDiscMaster2 - Error:0x%1").arg(HexCode(m_hResult));
            return false;
        }
    }
    bool supported = false;
    m_hResult = m_pMaster->IsSupportedEnvironment(&supported);
    if (FAILED(m_hResult)) {
        m_errorMessage =
            QStringLiteral("IDiscMaster2->get_IsSupportedEnvironment failed! - Error:0x%1").arg(HexCode(m_hResult));
        return false;
    }
    if (!supported) {
        m_errorMessage = QStringLiteral("There were no writable devices detected!");
        return false;
    }
    return true;
}

long CRecorderEnumerator::GetRecorderCount()
{
    if (!m_pMaster)
        return 0;
    long count = 0;
    // On failure 0 is returned just like a real empty count, so callers check GetHResult to tell
    // them apart.
    m_hResult = m_pMaster->GetCount(&count);
    if (FAILED(m_hResult)) {
        m_errorMessage = QStringLiteral("IDiscMaster2->get_Count failed! - Error:0x%1").arg(HexCode(m_hResult));
        return 0;
    }
    return count;
}

QString CRecorderEnumerator::GetUniqueId(long index)
{
    if (!m_pMaster)
        return {};
    QString uniqueId;
    m_hResult = m_pMaster->GetItem(index, &uniqueId);
    if (FAILED(m_hResult)) {
        m_errorMessage = QStringLiteral("IDiscMaster2->get_Item(%1) failed! - Error:0x%2")
                             .arg(index)
                             .arg(HexCode(m_hResult));
        return {};
    }
    return uniqueId;
}
