// Result codes that the libburn/libisofs service builds from system errors.
#pragma once

#include <cstdint>

#include "platform/HResult.h"

namespace disc {

// A system error number in the facility the original platform used for them.
constexpr HRESULT HResultFromWin32(std::uint32_t code) { return MakeHResult(0x80070000u | code); }

constexpr HRESULT E_FILE_NOT_FOUND = HResultFromWin32(2);
constexpr HRESULT E_PATH_NOT_FOUND = HResultFromWin32(3);
constexpr HRESULT E_ACCESSDENIED = HResultFromWin32(5);
constexpr HRESULT E_DISK_FULL = HResultFromWin32(112);
constexpr HRESULT E_ALREADY_EXISTS = HResultFromWin32(183);
constexpr HRESULT E_NOT_A_DIRECTORY = HResultFromWin32(267);

// The code for an errno value of a failed system call.
HRESULT HResultFromErrno(int error);

// The code for a drive's failed write, from the sense of the SCSI error that
// ended it (key, additional sense code and qualifier): the platform's own code
// where one names the cause, one of Velmora's otherwise.
HRESULT HResultFromSense(int key, int asc, int ascq);

} // namespace disc
