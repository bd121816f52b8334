// The burn journal: every job leaves two lines in
// $XDG_STATE_HOME/velmora/journal.jsonl (~/.local/state/velmora/ without it),
// one when it starts and one when it ends, each a JSON object on a line of its
// own. A line is appended in one write and flushed to the disk before the call
// returns, so a crash or a power cut loses at most the line being written and
// never an earlier one; a start line without its end line tells that a job
// died; a line the disk had no room for is taken back. The journal and its
// folder are the user's alone: a link, a pipe, a device or a file or folder of
// another user in their place is not written, and nothing there can make a
// write wait. A journal that cannot be written is logged (velmora.burn) and
// never stops a burn. docs/journal.md describes the fields.
#pragma once

#include <cstdint>
#include <vector>

#include <QDateTime>
#include <QString>

#include "disc/service/DiscService.h"

// One job as the journal knows it when it starts.
struct JournalJob {
    QString id; // unique for every job
    QDateTime started;
    QString recorderId;      // the recorder's unique ID
    QString recorderProduct; // its product text
    QString medium;          // the kind of disc in it, as the window names it
    QString label;           // the volume label
    struct Entry {
        QString name;   // at the disc's root
        QString source; // the file or folder it was read from
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
    };
    std::vector<Entry> entries;
};

// How the job ended.
struct JournalEnd {
    QDateTime ended;
    HRESULT code = S_OK;
    bool cancelled = false; // the user cancelled it (the code then tells where)
    bool checked = false;  // the disc was read back and compared
    QString reason;        // in plain words; empty for a disc burned well
    std::uint64_t sectors = 0; // of the image, when it was made
    disc::ImageDigest digest;  // of the image stream as written, when the write took it all
    std::vector<disc::ImageChange> changes; // what the image holds differently from the disk
    // The discs the job was to write (Copies in Pondel.ini; 1 without it) and
    // how many of them were burned, and checked when the check is on.
    std::uint32_t copies = 1;
    std::uint32_t copiesGood = 0;
};

// One disc of a job that writes copies (Copies in Pondel.ini above 1), when
// its write has ended.
struct JournalDisc {
    QDateTime ended;
    std::uint32_t copy = 1;   // which of the job's copies, from 1
    std::uint32_t copies = 1; // of how many
    QString recorderId;       // the recorder's unique ID
    QString recorderProduct;  // its product text
    QString medium;           // the kind of disc in it
    HRESULT code = S_OK;
    bool cancelled = false;
    bool checked = false;
    QString reason;            // in plain words; empty for a good disc
    disc::ImageDigest digest;  // of the image as written, when the write took it all
};

class CBurnJournal {
public:
    // $XDG_STATE_HOME/velmora/journal.jsonl, or ~/.local/state/velmora/journal.jsonl
    // without an absolute XDG_STATE_HOME; empty without either.
    static QString DefaultPath();
    // A new job id.
    static QString NewJobId();

    explicit CBurnJournal(QString path = DefaultPath());

    // Each appends its line and returns once it is on the disk; false (and a
    // line in the log) when it could not be written.
    bool Started(const JournalJob& job) const;
    bool Ended(const JournalJob& job, const JournalEnd& end) const;
    // A disc of the job's copies, between its start and its end line.
    bool DiscEnded(const JournalJob& job, const JournalDisc& disc) const;

    const QString& Path() const { return m_path; }

private:
    bool Append(const QByteArray& line) const;

    QString m_path;
};

// What a job's end means for the disc, in words (the journal's "result"):
// "burned and checked", "burned", "cancelled" or "failed".
QString ResultWords(const JournalEnd& end);
QString ResultWords(HRESULT code, bool checked, bool cancelled);
// The image's changes counted in words for whoever waits for the burn
// ("3 names changed for Windows readers, 1 date out of range; see the
// journal"); empty without changes.
QString ChangeSummary(const std::vector<disc::ImageChange>& changes);
// Why a job failed, in plain words: the cause a known code names, else the
// job's own diagnostic; empty for success.
QString ReasonWords(HRESULT code, const QString& diagnostic);
