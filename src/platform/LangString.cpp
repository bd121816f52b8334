#include "platform/LangString.h"

#include <QFile>
#include <QHash>

#include "platform/TextToInt.h"

namespace {

// Velmora's own English texts, the table the shipped workbook is made from:
// they stand in for every number the workbook does not give, so that a
// missing or damaged workbook never leaves a button or a result without words.
const QHash<QString, QString>& BuiltInTexts()
{
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> table;
        QFile file(QStringLiteral(":/velmora/texts.tsv"));
        if (!file.open(QIODevice::ReadOnly))
            return table;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (!line.startsWith('#') && fields.size() >= 4)
                table.insert(QString::number(TextToInt(QString::fromUtf8(fields[0]))), QString::fromUtf8(fields[3]));
        }
        return table;
    }();
    return texts;
}

} // namespace

QHash<QString, QString>& LangTextTable()
{
    static QHash<QString, QString> table;
    return table;
}

QString GetLangString(std::int32_t number)
{
    const QString key = QString::number(number);
    const QHash<QString, QString>& table = LangTextTable();
    const auto stored = table.constFind(key);
    return stored != table.constEnd() ? *stored : BuiltInTexts().value(key);
}
