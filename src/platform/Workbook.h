// Reading a spreadsheet workbook (.xls) sheet by sheet, row by row, through
// FreeXL, in the shape of a database and a record set: open the workbook,
// open a sheet (its first row holds the column names), read each further row's
// cells as text. Failures of the reader arrive as CDBException. The workbook
// is read whole when it is opened, by a child process.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

class CDBException : public std::exception {
public:
    explicit CDBException(QString message);
    const char* what() const noexcept override { return m_utf8.constData(); }
    QString m_strError;

private:
    QByteArray m_utf8;
};

class CDatabase {
public:
    // One sheet as the reader gave it: its cells as text, row by row, or the
    // reader's error code for it (then no rows).
    struct Sheet {
        QString name;
        int error = 0;
        unsigned short columns = 0;
        std::vector<QStringList> rows;
    };

    CDatabase() = default;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens the workbook read-only and reads it whole, with FreeXL in a child
    // process: a damaged file that makes the reader crash, hang or read past
    // its buffers takes only the child down. Throws CDBException when the
    // reader fails or does not come back with the workbook.
    bool OpenEx(const QString& workbookPath);
    void Close();
    bool IsOpen() const { return m_open; }
    const std::vector<Sheet>& Sheets() const { return m_sheets; }

private:
    bool m_open = false;
    std::vector<Sheet> m_sheets;
};

class CRecordset {
public:
    explicit CRecordset(CDatabase* database) : m_database(database) {}

    // Selects the sheet and moves to the first row after the header row; throws
    // CDBException when the workbook has no sheet of that name, or the reader
    // failed on it.
    bool Open(const QString& sheetName);
    bool IsEOF() const { return !m_sheet || m_row >= m_sheet->rows.size(); }
    // A number reads as its decimal text (131 or 131.5), a text as itself, an
    // empty cell as the empty text.
    void GetFieldValue(int column, QString& value) const;
    void MoveNext() { ++m_row; }

private:
    CDatabase* m_database;
    const CDatabase::Sheet* m_sheet = nullptr;
    std::size_t m_row = 0;
};
