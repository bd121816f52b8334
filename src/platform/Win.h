// The few window-message types and numbers that Velmora's window layer speaks.
// The numbers are those of the original platform, so handlers and tests can be
// written against the same values.
#pragma once

#include <cstdint>
#include <memory>

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using BOOL = int;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr UINT WM_NULL = 0x0000; // does nothing; a send of it waits for the window's loop
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_APP = 0x8000;

// Private messages of the burn job.
constexpr UINT WM_JOB_STATUS_TEXT = WM_APP + 300; // 33068
constexpr UINT WM_JOB_FINISHED = WM_APP + 301;    // 33069
constexpr UINT WM_JOB_COPY_TEXT = WM_APP + 302;   // 33070
constexpr UINT WM_WRITE_PROGRESS = WM_APP + 842;  // 33610

// Notification codes carried in the high word of a WM_COMMAND wParam.
constexpr UINT BN_CLICKED = 0;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT CBN_SELCHANGE = 1;

// List-box and combo-box requests that other threads send to the controls.
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr LRESULT LB_ERR = -1;
constexpr LRESULT CB_ERR = -1;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high)
{
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr unsigned LOWORD(WPARAM w) { return static_cast<unsigned>(w & 0xFFFFu); }
constexpr unsigned HIWORD(WPARAM w) { return static_cast<unsigned>((w >> 16) & 0xFFFFu); }

// The answer to a WM_COPYDATA whose sender can wait for it. A handler that can
// answer only once work it starts has finished keeps the object, returns
// COPYDATA_REPLY_LATER, and answers through it later, once. An object that goes
// unanswered tells its sender that nothing was done.
class CLateReply {
public:
    virtual ~CLateReply() = default;
    virtual void Answer(LRESULT result) = 0;
};

// The promise of a burn request that asked for the outcome of its burn
// (partner/Outcome.h).
class COutcomeReply;

// What a WM_COPYDATA handler returns when it has kept the late reply.
constexpr LRESULT COPYDATA_REPLY_LATER = LRESULT{1} << 40;

// The record of a WM_COPYDATA request.
struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
    // Set by a sender that can wait for a late answer; null for one that cannot.
    std::shared_ptr<CLateReply> lateReply;
    // Set for a burn request whose sender waits for the outcome of the burn
    // (kind 1002); null for every other request. A handler that lists the
    // folder keeps it until the folder's first burn has ended.
    std::shared_ptr<COutcomeReply> outcomeReply;
};
