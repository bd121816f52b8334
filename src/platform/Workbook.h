// Reading a spreadsheet workbook (.xls) sheet by sheet, row by row, through
// FreeXL, in the shape of a database and a record set: open the workbook,
// open a sheet (its first row holds the column names), read each further row's
// cells as text. Failures of the reader arrive as CDBException.
#pragma once

#include <exception>

#include <QByteArray>
#include <QString>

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
    CDatabase() = default;
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens the workbook read-only; throws CDBException when the reader fails.
    bool OpenEx(const QString& workbookPath);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    const void* Handle() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

class CRecordset {
public:
    explicit CRecordset(CDatabase* database) : m_database(database) {}

    // Selects the sheet and moves to the first row after the header row; throws
    // CDBException when the workbook has no sheet of that name.
    bool Open(const QString& sheetName);
    bool IsEOF() const { return !m_open || m_row >= m_rows; }
    // A number reads as its decimal text (131 or 131.5), a text as itself, an
    // empty cell as the empty text; throws CDBException when the cell cannot be read.
    void GetFieldValue(int column, QString& value) const;
    void MoveNext() { ++m_row; }

private:
    CDatabase* m_database;
    bool m_open = false;
    unsigned m_row = 0;
    unsigned m_rows = 0;
    unsigned short m_columns = 0;
};
