/*
 * Turns failures of system calls and of drive writes into the HRESULT codes the service reports.
 * Errno values go through a fixed table, with E_FAIL for anything it lacks. SCSI sense data goes
 * through checks taken in order, which fall back to a drive-failed code.
 */
#include "disc/service/ServiceCodes.h"

#include <cerrno>

#include "disc/service/DiscService.h"

namespace disc {

HRESULT HResultFromErrno(int error)
{
    // Several errno values share one code: EISDIR counts as access denied and EDQUOT as disk full.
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

HRESULT HResultFromSense(int key, int asc, int ascq)
{
    constexpr int kNotReady = 0x2, kMediumError = 0x3, kDataProtect = 0x7;
    // The order decides ties: key 0x2 with asc 0x3A gives no-media, not becoming-ready, because
    // the missing medium is tested first.
    if (asc == 0x3A) // medium not present: none in the drive, or pulled out
        return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    if (key == kNotReady && asc == 0x04)
        return E_IMAPI_RECORDER_MEDIA_BECOMING_READY;
    // Key 0x7 alone means write-protected, whatever asc holds.
    if (key == kDataProtect || asc == 0x27)
        return E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED;
    if (asc == 0x0C && ascq == 0x09) // write error: loss of streaming
        return E_IMAPI_LOSS_OF_STREAMING;
    if (asc == 0x30) // incompatible medium installed
        return E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE;
    // Reached only when no asc test above matched. For example, key 0x3 with asc 0x0C and ascq
    // 0x09 gives loss of streaming, not a write error.
    if (key == kMediumError)
        return E_VELMORA_WRITE_ERROR;
    return E_VELMORA_DRIVE_FAILED;
}

} // namespace disc
