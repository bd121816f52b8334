// One image written to several recorders at once: a burn job of more than one
// copy (Copies in Pondel.ini).
//
// The copies are written in rounds. A round reserves every recorder of the
// job's list that holds a blank disc with room for the image, up to the
// copies still to write, and writes the image to all of them at once, each
// on a thread of its own, from streams of the one image (built once, in the
// first round, for the first ready disc). A good disc is ejected as its
// write ends; a failed one stays in its drive. When copies remain and no
// recorder holds a blank disc, the progress line asks for one and the
// recorders are looked at about once a second until one does. Each copy is tried once: a failed copy counts
// as one of them. The sink hears the progress of the drive that has done the
// least, with the copy and the recorder it writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <variant>
#include <vector>

#include <QMap>
#include <QString>

#include "burn/BurnEnd.h"
#include "burn/BurnJob.h"
#include "burn/BurnJobSink.h"
#include "burn/Journal.h"
#include "disc/service/DiscService.h"

class CBurnCopies {
public:
    struct Hooks {
        // Builds the image for the first ready disc's medium type, or tells
        // how the job ended in its image step. Called once, on the job's thread.
        std::function<std::variant<std::shared_ptr<disc::IFileSystemImageResult>, BurnEnd>(std::int32_t mediaType)>
            buildImage;
        // A disc's write has ended (on the job's thread, after its round),
        // with the writer's diagnostic.
        std::function<void(const JournalDisc& disc, const QString& diagnostic)> discEnded;
    };

    CBurnCopies(IBurnJobSink& sink, const BurnJobInput& input, std::stop_token cancel, Hooks hooks);
    CBurnCopies(const CBurnCopies&) = delete;
    CBurnCopies& operator=(const CBurnCopies&) = delete;
    ~CBurnCopies();

    // Writes the copies; returns when each was tried, the image could not be
    // made, or a cancel. Success only when every copy is good; otherwise the
    // first failing copy's end (a copy a cancel kept from being tried fails
    // as cancelled).
    BurnEnd Run();

    std::uint32_t Good() const { return m_good; }
    // The image's size, once it was made.
    std::uint64_t Sectors() const { return m_sectors; }
    // Of the first disc that took the whole image.
    const disc::ImageDigest& Digest() const { return m_digest; }
    // Every disc written was read back to a verdict.
    bool Checked() const { return m_checked; }

private:
    struct Drive;
    using Drives = std::vector<std::unique_ptr<Drive>>;

    // The recorders that take a copy now, up to `wanted`.
    Drives Reserve(std::uint32_t wanted);
    std::unique_ptr<Drive> Ready(const BurnJobRecorder& recorder);
    // Whether the drive's disc has room for the image; logs why not.
    bool HasRoom(const Drive& drive);
    // Asks for a blank disc and waits a moment; false once cancelled.
    bool WaitForBlankDisc();
    // Writes one round; an end when the job ends here (no image).
    std::optional<BurnEnd> WriteRound(Drives drives);
    void Write(Drive& drive, IBurnJobSink& progress);
    void LetGo(Drive& drive);
    void Ended(const Drive& drive);
    // Why a recorder takes no copy, logged when the reason is new.
    void Skip(const BurnJobRecorder& recorder, const QString& why);
    std::uint32_t Copies() const { return m_input.copies; }

    IBurnJobSink& m_sink;
    const BurnJobInput& m_input;
    std::stop_token m_cancel;
    Hooks m_hooks;
    std::shared_ptr<disc::IFileSystemImageResult> m_image;
    std::uint64_t m_sectors = 0;
    std::uint32_t m_next = 1; // the next copy's number
    std::uint32_t m_good = 0;
    std::optional<BurnEnd> m_firstFailure;
    disc::ImageDigest m_digest;
    std::uint32_t m_discs = 0; // written, or tried
    bool m_checked = false;
    bool m_waiting = false;        // the progress line asks for a blank disc
    QMap<QString, QString> m_skips; // the last reason logged, by recorder
};
