// Unattended burning (AutoBurn in Pondel.ini): the quiet period after a
// partner's hand-over, and the question which recorder holds a blank disc.
//
// A hand-over (re)starts the quiet period. Once it has passed, the recorders
// are asked, in the order their owner gives, whether the disc in them is
// blank; the first that says so is handed to the owner's `start`. The
// question grabs a drive for a moment, so it is asked on a thread of its own
// and never on the owner's; while entries wait and no disc is ready it is
// asked again every couple of seconds. Stop() waits for a question under way,
// so that no drive is held by it once Stop() returns (a job starts after it).
// Everything but the question runs on the thread of the receiver given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <QString>
#include <QTimer>

#include "platform/CrossThread.h"

class QObject;

class CAutoBurn {
public:
    // [SYSTEM] AutoBurn and AutoBurnDelay of an INI file.
    struct Settings {
        bool on = false;
        std::chrono::seconds delay{5}; // of quiet after the last hand-over
    };
    static Settings ReadSettings(const QString& iniPath);

    // A recorder to ask: its index with the owner and its unique ID.
    struct Recorder {
        int index = -1;
        QString uniqueId;
    };
    // A recorder whose disc is blank, and the media types it writes.
    struct Blank {
        int index = -1;
        std::vector<std::int32_t> mediaTypes;
    };
    struct Hooks {
        // The recorders to ask, the first preferred.
        std::function<std::vector<Recorder>()> recorders;
        // Whether entries still wait for an unattended burn; without any the
        // period ends.
        std::function<bool()> waiting;
        // Whether a burn may start now; if not, the question is asked again later.
        std::function<bool()> mayStart;
        // A blank disc was found while entries wait and a burn may start.
        std::function<void(const Blank&)> start;
    };

    // How long to wait before asking again when no disc was ready.
    static constexpr std::chrono::seconds kAskAgain{2};

    CAutoBurn(QObject* receiver, Hooks hooks);
    // Stops, waiting for a question under way.
    ~CAutoBurn();
    CAutoBurn(const CAutoBurn&) = delete;
    CAutoBurn& operator=(const CAutoBurn&) = delete;

    // A hand-over: the quiet period starts anew.
    void HandedOver(std::chrono::seconds quiet);
    // Nothing more is asked or started until the next hand-over; returns once
    // no question holds a drive.
    void Stop();
    // Whether a hand-over waits for its burn (quiet, or looking for a disc).
    bool IsWaiting() const { return m_bWaiting; }
    // Whether a question is under way (until its answer has come back).
    bool IsAsking() const { return m_question.joinable(); }
    // How many recorders were asked so far, counted as the answers come back.
    int QuestionsAsked() const { return m_questions; }

private:
    void Ask();
    void Answered(unsigned round, const std::optional<Blank>& blank);
    void WaitForQuestion();
    // Asks the recorders in turn; the first with a blank disc.
    static std::optional<Blank> FindBlank(const std::vector<Recorder>& recorders, int* asked);

    Hooks m_hooks;
    QTimer m_timer; // the quiet period, then the pause before asking again
    bool m_bWaiting = false;
    unsigned m_round = 0; // a question's answer counts only in its own round
    int m_questions = 0;
    unsigned m_lastQuestion = 0; // the number of the question asked last
    std::jthread m_question;
    CCrossThreadCalls m_calls; // the answers' way back; closed before the question is waited for
};
