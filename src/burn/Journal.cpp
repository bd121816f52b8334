/*
 * Keeps a burn journal as a file of compact JSON lines. Started, DiscEnded and Ended each build
 * one object, a start line, a disc line and an end line, from JournalJob, JournalDisc and
 * JournalEnd through the helpers in the anonymous namespace. Append writes each line through a
 * folder descriptor from OpenOwnFolder and a journal descriptor from OpenJournal in a single
 * write, then syncs the data and the folder. ResultWords fills the result field, while
 * ChangeSummary and ReasonWords turn image changes and failure codes into short English.
 * DefaultPath and NewJobId supply the file's location and the id that links a job's lines.
 */
#include "burn/Journal.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "burn/BurnLog.h"
#include "files/Descriptor.h"
#include "files/OwnFolder.h"
#include "disc/service/ServiceCodes.h"

namespace {

QString Time(const QDateTime& time)
{
    // Pins the time to its own UTC offset, so the ISO text carries that offset, for example ending
    // in +02:00, along with milliseconds.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject JobFields(const char* event, const JournalJob& job, const QDateTime& time)
{
    // These are the fields shared by start and end lines. Counts go in as doubles, the only number
    // type QJsonValue has, so counts beyond 2^53 lose precision.
    QJsonArray entries;
    for (const JournalJob::Entry& entry : job.entries)
        entries.append(QJsonObject{{"name", entry.name},
                                   {"source", entry.source},
                                   {"files", double(entry.files)},
                                   {"bytes", double(entry.bytes)}});
    return QJsonObject{{"event", QLatin1String(event)},
                       {"job", job.id},
                       {"time", Time(time)},
                       {"started", Time(job.started)},
                       {"recorder", QJsonObject{{"id", job.recorderId},
                                                {"product", job.recorderProduct},
                                                {"medium", job.medium}}},
                       {"label", job.label},
                       {"entries", entries}};
}

QJsonObject DigestFields(const disc::ImageDigest& digest)
{
    QJsonObject fields;
    // Only digests that were computed appear, so a digest with none gives an empty object.
    if (!digest.xxh128.isEmpty())
        fields.insert(QStringLiteral("xxh3-128"), digest.xxh128);
    if (!digest.md5.isEmpty())
        fields.insert(QStringLiteral("md5"), digest.md5);
    return fields;
}

QString CodeText(HRESULT code)
{
    return QStringLiteral("0x%1").arg(HexCode(code));
}

QJsonArray ChangeFields(const std::vector<disc::ImageChange>& changes)
{
    using Kind = disc::ImageChange::Kind;
    QJsonArray fields;
    for (const disc::ImageChange& change : changes) {
        // Any kind other than the first three is written as left out.
        const char* kind = change.kind == Kind::Renamed       ? "renamed"
                           : change.kind == Kind::DateClamped ? "date"
                           : change.kind == Kind::LongPath    ? "long path"
                                                              : "left out";
        QJsonObject field{{"kind", QLatin1String(kind)}, {"source", change.source}};
        // Each optional text goes in only when it is not empty, so a clamped date with no detail
        // carries just kind and source.
        const std::pair<const char*, const QString*> texts[] = {
            {"rockridge", &change.rockRidge}, {"joliet", &change.joliet}, {"detail", &change.detail}};
        for (const auto& [key, text] : texts) {
            if (!text->isEmpty())
                field.insert(QLatin1String(key), *text);
        }
        fields.append(field);
    }
    return fields;
}

// What a file that is not a regular one is, in words.
QString KindWords(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("it is a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device");
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    return QStringLiteral("it is no regular file");
}

// Opens the journal in its folder for appending: a regular file of this user
// alone, never reached through a link. A pipe or a device is not even opened
// (a write to a pipe can wait for good, and a device may act on being opened);
// the open does not wait either, should one take the name meanwhile.
files::Descriptor OpenJournal(int folder, const char* name, QString* why)
{
    struct stat status {};
    // A missing file fails this fstatat and falls through to the open, which creates it with mode
    // 0600.
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)) {
        *why = KindWords(status.st_mode);
        return files::Descriptor(-1);
    }
    // O_NOFOLLOW makes a link put in place between the two calls fail with ELOOP, which is
    // reported below as a link.
    files::Descriptor fd(::openat(folder, name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                                                    | O_CLOEXEC, 0600));
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0)
        *why = errno == ELOOP ? KindWords(S_IFLNK) : QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(status.st_mode))
        *why = KindWords(status.st_mode);
    else if (status.st_uid != ::geteuid())
        *why = QStringLiteral("it belongs to another user");
    else if ((status.st_mode & 07777) != 0600 && ::fchmod(fd.Get(), 0600) != 0)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    else
        return fd;
    return files::Descriptor(-1);
}

} // namespace

QString ResultWords(const JournalEnd& end)
{
    return ResultWords(end.code, end.checked, end.cancelled);
}

QString ResultWords(HRESULT code, bool checked, bool cancelled)
{
    // Success outranks the cancelled flag: a write whose code succeeded reads as burned even if a
    // cancel was asked for.
    if (SUCCEEDED(code))
        return checked ? QStringLiteral("burned and checked") : QStringLiteral("burned");
    return cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed");
}

QString ChangeSummary(const std::vector<disc::ImageChange>& changes)
{
    using Kind = disc::ImageChange::Kind;
    std::size_t windowsNames = 0, names = 0, dates = 0, paths = 0, leftOut = 0;
    for (const disc::ImageChange& change : changes) {
        switch (change.kind) {
        case Kind::Renamed:
            // An empty rockRidge text counts as a rename for Windows readers only; any other
            // counts as one for every reader.
            ++(change.rockRidge.isEmpty() ? windowsNames : names);
            break;
        case Kind::DateClamped:
            ++dates;
            break;
        case Kind::LongPath:
            ++paths;
            break;
        case Kind::LeftOut:
            ++leftOut;
            break;
        }
    }
    const struct {
        std::size_t count;
        const char* one;
        const char* many;
    } kParts[] = {
        {windowsNames, "%1 name changed for Windows readers", "%1 names changed for Windows readers"},
        {names, "%1 name changed for every reader", "%1 names changed for every reader"},
        {dates, "%1 date out of a disc's range", "%1 dates out of a disc's range"},
        {paths, "%1 path too long for Windows", "%1 paths too long for Windows"},
        {leftOut, "%1 item left out", "%1 items left out"},
    };
    // For example, one Windows rename and three clamped dates give "1 name changed for Windows
    // readers, 3 dates out of a disc's range; see the journal", and no changes give an empty
    // string.
    QStringList parts;
    for (const auto& part : kParts) {
        if (part.count > 0)
            parts << QString::fromLatin1(part.count == 1 ? part.one : part.many).arg(part.count);
    }
    return parts.isEmpty() ? QString() : parts.join(QStringLiteral(", ")) + QStringLiteral("; see the journal");
}

QString ReasonWords(HRESULT code, const QString& diagnostic)
{
    static constexpr struct {
        HRESULT code;
        const char* words;
    } kReasons[] = {
        {disc::E_IMAPI_REQUEST_CANCELLED, "the burn was cancelled"},
        {disc::IMAPI_E_FSI_INTERNAL_ERROR, "the burn was cancelled before the write"},
        {disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA, "there is no disc in the drive, or it was taken out"},
        {disc::E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE, "the drive cannot write this disc"},
        {disc::E_IMAPI_RECORDER_MEDIA_BECOMING_READY, "the drive did not become ready"},
        {disc::E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED, "the disc is write-protected"},
        {disc::E_IMAPI_RECORDER_LOCKED, "another program holds the drive"},
        {disc::E_IMAPI_LOSS_OF_STREAMING, "the drive's buffer ran dry"},
        {disc::E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA, "the files do not fit on the disc"},
        {disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, "the disc is not blank"},
        {disc::E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED, "the disc cannot be written"},
        {disc::E_VELMORA_VERIFY_FAILED, "the disc does not read back as written"},
        {disc::E_VELMORA_WRITE_ERROR, "the drive could not write the disc"},
        {disc::E_VELMORA_FORMAT_FAILED, "the disc could not be formatted"},
        {disc::E_VELMORA_DRIVE_FAILED, "the drive failed the write"},
        {disc::E_FILE_NOT_FOUND, "the drive or a file went away"},
        {disc::E_DISK_FULL, "the image's file system is full"},
    };
    // Success has no reason. An unlisted code falls back to the writer's diagnostic, and then to a
    // generic phrase when that is empty.
    if (SUCCEEDED(code))
        return {};
    for (const auto& reason : kReasons) {
        if (reason.code == code)
            return QString::fromLatin1(reason.words);
    }
    return diagnostic.isEmpty() ? QStringLiteral("the burn failed") : diagnostic;
}

QString CBurnJournal::DefaultPath()
{
    // Only absolute values count: an unset or relative XDG_STATE_HOME falls back to HOME, and an
    // empty result makes every Append fail with a warning.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.startsWith(QLatin1Char('/')))
        return state + QStringLiteral("/velmora/journal.jsonl");
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/')))
        return home + QStringLiteral("/.local/state/velmora/journal.jsonl");
    return {};
}

QString CBurnJournal::NewJobId()
{
    // A fresh random id per job; the job field of each start, disc and end line repeats it so they
    // can be matched.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

CBurnJournal::CBurnJournal(QString path) : m_path(std::move(path)) {}

bool CBurnJournal::Started(const JournalJob& job) const
{
    // A start line is stamped with the job's own start time, so its time and started fields match.
    return Append(QJsonDocument(JobFields("start", job, job.started)).toJson(QJsonDocument::Compact));
}

bool CBurnJournal::Ended(const JournalJob& job, const JournalEnd& end) const
{
    QJsonObject fields = JobFields("end", job, end.ended);
    fields.insert(QStringLiteral("sectors"), double(end.sectors));
    fields.insert(QStringLiteral("digest"), DigestFields(end.digest));
    fields.insert(QStringLiteral("checked"), end.checked);
    fields.insert(QStringLiteral("code"), CodeText(end.code));
    fields.insert(QStringLiteral("result"), ResultWords(end));
    fields.insert(QStringLiteral("reason"), end.reason);
    fields.insert(QStringLiteral("changes"), ChangeFields(end.changes));
    // Seconds from the job's start to end.ended, for example 90500 ms gives 90.5.
    fields.insert(QStringLiteral("duration"), double(job.started.msecsTo(end.ended)) / 1000.0);
    // A job of one disc keeps the line it always had.
    if (end.copies > 1) {
        fields.insert(QStringLiteral("copies"), double(end.copies));
        fields.insert(QStringLiteral("copiesGood"), double(end.copiesGood));
    }
    return Append(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

bool CBurnJournal::DiscEnded(const JournalJob& job, const JournalDisc& disc) const
{
    // A disc line carries its own recorder, digest and result for copy disc.copy of disc.copies,
    // while job and started tie it to its job.
    const QJsonObject fields{
        {"event", QStringLiteral("disc")},
        {"job", job.id},
        {"time", Time(disc.ended)},
        {"started", Time(job.started)},
        {"copy", double(disc.copy)},
        {"copies", double(disc.copies)},
        {"recorder",
         QJsonObject{{"id", disc.recorderId}, {"product", disc.recorderProduct}, {"medium", disc.medium}}},
        {"digest", DigestFields(disc.digest)},
        {"checked", disc.checked},
        {"code", CodeText(disc.code)},
        {"result", ResultWords(disc.code, disc.checked, disc.cancelled)},
        {"reason", disc.reason},
    };
    return Append(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

bool CBurnJournal::Append(const QByteArray& line) const
{
    // Every failure logs the path and the reason on lcBurn and returns false; the caller gets no
    // text.
    const auto fail = [this](const QString& why) {
        qCWarning(lcBurn).noquote() << QStringLiteral("The burn journal %1 is not written: %2").arg(m_path, why);
        return false;
    };
    if (m_path.isEmpty())
        return fail(QStringLiteral("neither XDG_STATE_HOME nor HOME is set"));
    const QByteArray path = QFile::encodeName(m_path);
    // The folder is the text before the last slash, or the root when the slash is first:
    // /journal.jsonl opens / and the name journal.jsonl.
    const qsizetype slash = path.lastIndexOf('/');
    QString why;
    const files::Descriptor folder = files::OpenOwnFolder(slash <= 0 ? QByteArray("/") : path.left(slash), &why);
    if (folder.Get() < 0)
        return fail(why);
    const files::Descriptor fd = OpenJournal(folder.Get(), path.constData() + slash + 1, &why);
    if (fd.Get() < 0)
        return fail(why);
    // One write, so that lines of two writers never interleave and a crash
    // leaves at most this line cut short. A line an earlier crash cut short
    // is ended first, so that this one stands on a line of its own.
    struct stat status {};
    char last = '\n';
    // Only a nonempty file is probed, and its last byte decides whether a newline must go in
    // front.
    if (::fstat(fd.Get(), &status) == 0 && status.st_size > 0 && ::pread(fd.Get(), &last, 1, status.st_size - 1) != 1)
        last = '\n'; // unreadable: taken as ended
    const QByteArray text = (last == '\n' ? QByteArray() : QByteArray("\n")) + line + '\n';
    ssize_t written = 0;
    // Retried only when a signal interrupts the write before anything is written.
    do {
        written = ::write(fd.Get(), text.constData(), static_cast<std::size_t>(text.size()));
    } while (written < 0 && errno == EINTR);
    if (written != text.size()) {
        // A short write sets no errno, so it is reported as a full disk.
        const int error = written < 0 ? errno : ENOSPC;
        // A line cut short (the disk is full) is taken back: the journal holds
        // whole lines only, and a cut end line would tell of a job that died.
        const off_t end = written > 0 ? ::lseek(fd.Get(), 0, SEEK_CUR) : -1;
        if (end >= written && ::ftruncate(fd.Get(), end - written) != 0)
            return fail(QStringLiteral("%1; the part written could not be taken back")
                            .arg(QString::fromLocal8Bit(std::strerror(error))));
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    // Once this returns, the line is on the disk before true is returned; a failure is still
    // reported even though the line was written.
    if (::fdatasync(fd.Get()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // A journal made just now must survive a power cut as well: its folder's entry too.
    ::fsync(folder.Get());
    return true;
}
