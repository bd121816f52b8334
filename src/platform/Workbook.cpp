#include "platform/Workbook.h"

#include <freexl.h>

#include <QFile>

namespace {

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

void Check(int code)
{
    if (code != FREEXL_OK)
        throw CDBException(ReaderError(code));
}

} // namespace

CDBException::CDBException(QString message) : m_strError(std::move(message)), m_utf8(m_strError.toUtf8()) {}

CDatabase::~CDatabase()
{
    Close();
}

bool CDatabase::OpenEx(const QString& workbookPath)
{
    Close();
    const void* handle = nullptr;
    const int code = freexl_open(QFile::encodeName(workbookPath).constData(), &handle);
    if (code != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        throw CDBException(ReaderError(code));
    }
    m_handle = handle;
    return true;
}

void CDatabase::Close()
{
    if (m_handle)
        freexl_close(m_handle);
    m_handle = nullptr;
}

bool CRecordset::Open(const QString& sheetName)
{
    if (!m_database || !m_database->IsOpen())
        return false;
    const void* handle = m_database->Handle();
    unsigned sheets = 0;
    Check(freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets));
    for (unsigned index = 0; index < sheets; ++index) {
        const char* name = nullptr;
        Check(freexl_get_worksheet_name(handle, static_cast<unsigned short>(index), &name));
        if (name && QString::fromUtf8(name) == sheetName) {
            Check(freexl_select_active_worksheet(handle, static_cast<unsigned short>(index)));
            Check(freexl_worksheet_dimensions(handle, &m_rows, &m_columns));
            m_row = 1; // the first row names the columns
            m_open = true;
            return true;
        }
    }
    throw CDBException(QStringLiteral("Spreadsheet reader: the workbook has no sheet named \"%1\".").arg(sheetName));
}

void CRecordset::GetFieldValue(int column, QString& value) const
{
    value.clear();
    if (IsEOF() || column < 0 || column >= m_columns)
        return;
    FreeXL_CellValue cell;
    Check(freexl_get_cell_value(m_database->Handle(), m_row, static_cast<unsigned short>(column), &cell));
    switch (cell.type) {
    case FREEXL_CELL_INT:
        value = QString::number(cell.value.int_value);
        break;
    case FREEXL_CELL_DOUBLE:
        value = QString::number(cell.value.double_value, 'g', 15); // 131 or 131.5
        break;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
        value = QString::fromUtf8(cell.value.text_value);
        break;
    default:
        break;
    }
}
