// The master object of the disc service: is there anything to write with, how
// many recorders, and each recorder's unique ID. Failures leave a text for the user.
#pragma once

#include <memory>

#include <QString>

#include "disc/service/DiscService.h"

class CRecorderEnumerator {
public:
    CRecorderEnumerator() = default;
    CRecorderEnumerator(const CRecorderEnumerator&) = delete;
    CRecorderEnumerator& operator=(const CRecorderEnumerator&) = delete;

    // Creates the master object if there is none yet, then checks the environment.
    bool Initialize();
    // 0 without a master object or when the count call fails.
    long GetRecorderCount();
    // Empty when the item call fails. Initialize() must have succeeded.
    QString GetUniqueId(long index);

    QString GetErrorMessage() const { return m_errorMessage; }
    HRESULT GetHResult() const { return m_hResult; }

private:
    std::shared_ptr<disc::IDiscMaster> m_pMaster;
    HRESULT m_hResult = S_OK;
    QString m_errorMessage; // the last failure's text; a success leaves it
};
