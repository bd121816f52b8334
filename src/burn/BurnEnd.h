// How a burn job, or one disc of its copies, ended.
#pragma once

#include <QString>

#include "platform/HResult.h"

// The outcome code and a diagnostic text (for the log), and what failed in a
// person's words where the diagnostic is no such text.
struct BurnEnd {
    HRESULT outcome;
    QString diagnostic;
    QString words = {};
};

// A failing end never reports success, even when the failed call left a
// success code behind.
inline HRESULT AsFailure(HRESULT code)
{
    return FAILED(code) ? code : E_FAIL;
}

// The reason a partner and the journal get for a failed image step.
inline QString ImageFailureWords()
{
    return QStringLiteral("the disc's file system could not be made");
}
