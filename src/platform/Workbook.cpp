/*
 * Reads a whole .xls workbook through FreeXL in a forked child process and hands its sheets to the
 * parent as one QDataStream message over a pipe. ReadInChild writes the workbook's code and sheet
 * count, then WriteSheet writes each sheet's name, code, column count and rows; OpenEx reads the
 * same fields back in the same order, so both sides must change together. The parent waits at most
 * kReadLimitMs for the message, kills the child when the read is late or broken, and checks how
 * the child ended before it parses anything. CDatabase keeps the parsed sheets, and CRecordset
 * walks one of them through a pointer, row by row.
 */
#include "platform/Workbook.h"

#include <freexl.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Turns a FreeXL error code into the text of a CDBException; a code not listed keeps "unknown
// error", and the number is appended in every case.
QString ReaderError(int code)
{
    const char* text = "unknown error";
    switch (code) {
    case FREEXL_FILE_NOT_FOUND: text = "the file does not exist or cannot be read"; break;
    case FREEXL_INSUFFICIENT_MEMORY: text = "not enough memory"; break;
    case FREEXL_INVALID_CFBF_HEADER: text = "the file is not a compound document (invalid header)"; break;
    case FREEXL_CFBF_READ_ERROR: text = "read error (the file is truncated or corrupt)"; break;
    case FREEXL_CFBF_SEEK_ERROR: text = "seek error (the file is truncated or corrupt)"; break;
    case FREEXL_CFBF_INVALID_SIGNATURE: text = "the file has an invalid signature"; break;
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: text = "the file has an invalid sector size"; break;
    case FREEXL_CFBF_EMPTY_FAT_CHAIN: text = "the file has an empty allocation chain"; break;
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY: text = "the file has an invalid allocation entry"; break;
    case FREEXL_BIFF_INVALID_BOF: text = "the workbook has an invalid beginning-of-file record"; break;
    case FREEXL_BIFF_INVALID_SST: text = "the workbook has an invalid string table"; break;
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: text = "a cell refers to a missing shared string"; break;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: text = "the file holds no workbook stream"; break;
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: text = "no such worksheet"; break;
    case FREEXL_INVALID_CHARACTER: text = "a text holds an invalid character"; break;
    case FREEXL_UNSUPPORTED_CHARSET: text = "the workbook's character set is not supported"; break;
    case FREEXL_ILLEGAL_CELL_ROW_COL: text = "a cell lies outside the sheet"; break;
    case FREEXL_INVALID_MINI_STREAM: text = "the file has an invalid mini stream"; break;
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: text = "the file has an invalid mini allocation entry"; break;
    case FREEXL_CRAFTED_FILE: text = "the file is severely corrupted"; break;
    default: break;
    }
    return QStringLiteral("Spreadsheet reader: %1 (FreeXL error %2).").arg(QString::fromLatin1(text)).arg(code);
}

// The largest sheet that is read, in cells; a real text table has a few hundred.
constexpr quint64 kMaxCells = quint64(1) << 22;
// How long the reader may take.
constexpr int kReadLimitMs = 20000;

// Numbers are formatted by Qt, and text-like cells are taken as UTF-8, dates and date-times
// included since FreeXL hands them over as text; any other type, such as an empty cell, gives the
// empty string.
QString CellText(const FreeXL_CellValue& cell)
{
    switch (cell.type) {
    case FREEXL_CELL_INT:
        return QString::number(cell.value.int_value);
    case FREEXL_CELL_DOUBLE:
        // 'g' with 15 significant digits drops trailing zeros, so 2.50 reads as 2.5; very large or
        // very small values switch to exponent form.
        return QString::number(cell.value.double_value, 'g', 15); // 131 or 131.5
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
        return QString::fromUtf8(cell.value.text_value);
    default:
        return {};
    }
}

// One sheet's cells into the message; the reader's first error ends it.
void WriteSheet(const void* handle, unsigned short index, QDataStream& out)
{
    // These defaults stand when a call fails: a null name is written as the empty text, with zero
    // rows.
    const char* name = nullptr;
    unsigned rows = 0;
    unsigned short columns = 0;
    int code = freexl_get_worksheet_name(handle, index, &name);
    if (code == FREEXL_OK)
        code = freexl_select_active_worksheet(handle, index);
    if (code == FREEXL_OK)
        code = freexl_worksheet_dimensions(handle, &rows, &columns);
    // The product is taken in 64 bits so it cannot wrap: 65536 rows × 256 columns = 16777216 cells
    // exceed the 4194304 limit, so the sheet is reported as FREEXL_CRAFTED_FILE and gets no rows.
    if (code == FREEXL_OK && quint64(rows) * columns > kMaxCells)
        code = FREEXL_CRAFTED_FILE;
    QList<QStringList> cells;
    // Both loops stop at the first failing call; the failed cell still gets an empty entry, but
    // the rows are dropped below anyway.
    for (unsigned row = 0; code == FREEXL_OK && row < rows; ++row) {
        QStringList& values = cells.emplace_back();
        for (unsigned short column = 0; code == FREEXL_OK && column < columns; ++column) {
            FreeXL_CellValue cell;
            code = freexl_get_cell_value(handle, row, column, &cell);
            values << (code == FREEXL_OK ? CellText(cell) : QString());
        }
    }
    // The field order must match what OpenEx reads: name, code, column count, rows.
    out << QString::fromUtf8(name ? name : "") << qint32(code) << quint16(columns);
    // A sheet with an error carries an empty row list, so no partial sheet ever reaches the
    // parent.
    out << (code == FREEXL_OK ? cells : QList<QStringList>());
}

// The child's side: reads the workbook and writes it to `out` as one message
// (the workbook's code, then each sheet), then ends. It never returns.
[[noreturn]] void ReadInChild(const QByteArray& path, int out)
{
    // The whole message is built in memory, and the stream and the FreeXL handle end with this
    // inner scope, before any byte is written.
    QByteArray message;
    {
        QDataStream stream(&message, QIODevice::WriteOnly);
        const void* handle = nullptr;
        int code = freexl_open(path.constData(), &handle);
        unsigned sheets = 0;
        if (code == FREEXL_OK)
            code = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
        // A workbook that fails to open is sent as its code with zero sheets; the parent then
        // throws ReaderError for that code.
        stream << qint32(code) << quint32(code == FREEXL_OK ? sheets : 0);
        // The loop's code is the workbook's, so a sheet's own failure goes into its entry and does
        // not stop the sheets after it.
        for (unsigned index = 0; code == FREEXL_OK && index < sheets; ++index)
            WriteSheet(handle, static_cast<unsigned short>(index), stream);
        if (handle)
            freexl_close(handle);
    }
    // Loops until every byte is in the pipe: a partial write goes on from `sent`, an interrupted
    // one is retried, and any other write error ends the child with status 2, which the parent
    // reports as a failed read.
    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t n = ::write(out, message.constData() + sent, static_cast<std::size_t>(message.size() - sent));
        if (n < 0 && errno != EINTR)
            ::_exit(2);
        sent += n > 0 ? n : 0;
    }
    ::_exit(0);
}

// Reads `fd` to its end, within the time; false when the time ran out.
bool ReadToEnd(int fd, QByteArray* data)
{
    // One deadline covers the whole read rather than each poll, so a child that trickles bytes is
    // still cut off after 20 s in all.
    const QDeadlineTimer deadline(kReadLimitMs);
    char buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Once the deadline has passed, the remaining time is 0, poll returns 0 and the read
        // counts as late.
        const int polled = ::poll(&ready, 1, static_cast<int>(deadline.remainingTime()));
        if (polled < 0 && errno == EINTR)
            continue;
        // A poll error other than EINTR, or the timeout, counts as not whole.
        if (polled <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, when the child's write end closes (normally by its exit), is success; a
        // read error is failure.
        if (n <= 0)
            return n == 0;
        data->append(buffer, n);
    }
}

// The signal number when a signal ended the child, as in a crash or the SIGKILL for a late read,
// else its exit status.
QString ChildEnd(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("it stopped on signal %1").arg(WTERMSIG(status));
    return QStringLiteral("it ended with status %1").arg(WEXITSTATUS(status));
}

} // namespace

// m_strError is declared before m_utf8, so it is set first and the UTF-8 copy is made from the
// finished message; what() points into that copy for as long as the exception lives.
CDBException::CDBException(QString message) : m_strError(std::move(message)), m_utf8(m_strError.toUtf8()) {}

// Closes first, so after any throw the database is closed with no sheets; on success it returns
// true.
bool CDatabase::OpenEx(const QString& workbookPath)
{
    Close();
    // Encoded in the parent and passed to the child as bytes for freexl_open.
    const QByteArray path = QFile::encodeName(workbookPath);
    int channel[2];
    // O_CLOEXEC closes both ends on exec, so no program started by this process keeps the write
    // end open and holds off end of file.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        throw CDBException(QStringLiteral("Spreadsheet reader: cannot start: %1.").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const pid_t child = ::fork();
    // In the child the read end is closed and ReadInChild never returns.
    if (child == 0) {
        ::close(channel[0]);
        ReadInChild(path, channel[1]);
    }
    // errno is saved at once because the closes below may change it; it is used only when fork
    // failed.
    const int forkError = errno;
    ::close(channel[1]);
    QByteArray message;
    // The parent's write end was closed just before, so end of file arrives once the child's end
    // closes; when fork failed nothing is read.
    const bool whole = child > 0 && ReadToEnd(channel[0], &message);
    ::close(channel[0]);
    if (child < 0)
        throw CDBException(QStringLiteral("Spreadsheet reader: cannot start: %1.").arg(QString::fromLocal8Bit(std::strerror(forkError))));
    // A late or broken read kills the child, so the waitpid below cannot block on a hanging
    // reader.
    if (!whole)
        ::kill(child, SIGKILL);
    int status = 0;
    // The child is waited for on every path after a successful fork, retrying on EINTR, so none is
    // left unreaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole)
        throw CDBException(QStringLiteral("Spreadsheet reader: the workbook was not read within %1 s; it may be damaged.")
                               .arg(kReadLimitMs / 1000));
    // A signal or a nonzero exit, such as status 2 from a failed pipe write, throws even when some
    // bytes arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw CDBException(QStringLiteral("Spreadsheet reader: the workbook could not be read (%1); it may be damaged.")
                               .arg(ChildEnd(status)));

    QDataStream in(message);
    qint32 code = 0;
    quint32 sheets = 0;
    in >> code >> sheets;
    // A workbook-level error throws its own text only when the header itself was read intact; a
    // cut header falls through to the check for a short answer.
    if (in.status() == QDataStream::Ok && code != FREEXL_OK)
        throw CDBException(ReaderError(code));
    std::vector<Sheet> read;
    // The child's sheet count bounds the loop, which stops at the first read failure.
    for (quint32 index = 0; index < sheets && in.status() == QDataStream::Ok; ++index) {
        Sheet& sheet = read.emplace_back();
        qint32 error = 0;
        quint16 columns = 0;
        QList<QStringList> rows;
        in >> sheet.name >> error >> columns >> rows;
        sheet.error = error;
        sheet.columns = columns;
        // The Qt list of rows is copied into the std::vector that Sheet holds.
        sheet.rows.assign(rows.begin(), rows.end());
    }
    // A short message and leftover bytes both throw; m_sheets is replaced only once the whole
    // message has been parsed.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        throw CDBException(QStringLiteral("Spreadsheet reader: the reader's answer was cut short."));
    m_sheets = std::move(read);
    m_open = true;
    return true;
}

// Clearing destroys the sheets, so a CRecordset that points at one must not be used after Close or
// a new OpenEx.
void CDatabase::Close()
{
    m_sheets.clear();
    m_open = false;
}

// Returns false without throwing when there is no open database; of several sheets with the same
// name, the first is taken.
bool CRecordset::Open(const QString& sheetName)
{
    // Reset first, so any failure below leaves the record set at EOF.
    m_sheet = nullptr;
    if (!m_database || !m_database->IsOpen())
        return false;
    for (const CDatabase::Sheet& sheet : m_database->Sheets()) {
        if (sheet.name == sheetName) {
            // A sheet the reader failed on is not used at all, never in part.
            if (sheet.error != FREEXL_OK)
                throw CDBException(ReaderError(sheet.error));
            // Points into the database's sheet list; a sheet with no row or only the header row is
            // at EOF at once, because IsEOF compares m_row with the row count.
            m_sheet = &sheet;
            m_row = 1; // the first row names the columns
            return true;
        }
    }
    throw CDBException(QStringLiteral("Spreadsheet reader: the workbook has no sheet named \"%1\".").arg(sheetName));
}

// Leaves `value` empty at EOF, for a negative column, for one at or past the sheet's column count,
// and for a row shorter than the column.
void CRecordset::GetFieldValue(int column, QString& value) const
{
    value.clear();
    if (IsEOF() || column < 0 || column >= m_sheet->columns)
        return;
    const QStringList& row = m_sheet->rows[m_row];
    if (column < row.size())
        value = row[column];
}
