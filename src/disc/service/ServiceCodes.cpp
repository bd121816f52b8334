#include "disc/service/ServiceCodes.h"

#include <cerrno>

namespace disc {

HRESULT HResultFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return E_FILE_NOT_FOUND;
    case ENOTDIR:
        return E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return E_DISK_FULL;
    case EEXIST:
        return E_ALREADY_EXISTS;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

} // namespace disc
