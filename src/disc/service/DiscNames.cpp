#include "disc/service/DiscNames.h"

#include <QStringDecoder>

#include "disc/service/DiscLog.h"

namespace disc {
namespace {

constexpr char16_t kReplacement = u'_';
// An extension longer than this is part of the name, not kept apart from it.
constexpr qsizetype kExtensionUnits = 16;

bool IsForbidden(QChar c)
{
    return c.unicode() < 0x20 || QStringView(u"\"<>|\\:*?/;").contains(c);
}

bool IsTrailingTrimmed(QChar c)
{
    return c == u'.' || c == u' ';
}

// The part of a name before its first dot, with the spaces before that dot:
// what Windows compares with its device names.
bool IsDeviceName(QStringView name)
{
    QStringView stem = name.left(name.indexOf(u'.')); // all of it without a dot
    while (!stem.isEmpty() && stem.back() == u' ')
        stem.chop(1);
    static constexpr QStringView kPlain[] = {u"CON", u"PRN", u"AUX", u"NUL"};
    for (QStringView device : kPlain) {
        if (stem.compare(device, Qt::CaseInsensitive) == 0)
            return true;
    }
    if (stem.size() != 4)
        return false;
    const QStringView prefix = stem.left(3);
    const QChar digit = stem[3];
    const bool numbered = (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2'
        || digit == u'\u00B3';
    return numbered
        && (prefix.compare(u"COM", Qt::CaseInsensitive) == 0 || prefix.compare(u"LPT", Qt::CaseInsensitive) == 0);
}

// A name as Windows compares names: letter case ignored, after NFC.
QString Folded(const QString& name)
{
    for (QChar c : name) {
        if (c.unicode() >= 0x80)
            return name.normalized(QString::NormalizationForm_C).toCaseFolded();
    }
    return name.toLower();
}

// FNV-1a over the name's UTF-8 and a counter: a tag that depends on nothing
// but the name, so the same folder gives the same disc.
QString Tag(const QString& name, int round)
{
    std::uint32_t hash = 2166136261u;
    const QByteArray bytes = name.toUtf8() + QByteArray::number(round);
    for (char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    return QStringLiteral("~%1").arg((hash ^ (hash >> 16)) & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

// `name` with a tag before its extension, cut to fit a Joliet name. The cut
// never parts the two halves of a character beyond the basic plane.
QString Tagged(const QString& name, const QString& tag)
{
    qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || name.size() - dot > kExtensionUnits)
        dot = name.size();
    QString stem = name.left(dot);
    const QString extension = name.mid(dot);
    const qsizetype room = kJolietNameUnits - tag.size() - extension.size();
    if (stem.size() > room) {
        stem.truncate(room);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + tag + extension;
}

// The rules' replacement for a name Windows cannot open, without a tag.
QString Mended(const QString& name)
{
    QString mended = name;
    for (QChar& c : mended) {
        if (IsForbidden(c))
            c = kReplacement;
    }
    while (!mended.isEmpty() && IsTrailingTrimmed(mended.back()))
        mended.chop(1);
    if (mended.isEmpty())
        mended = QString(kReplacement);
    if (IsDeviceName(mended)) {
        const qsizetype dot = mended.indexOf(u'.');
        mended.insert(dot < 0 ? mended.size() : dot, kReplacement);
    }
    return mended;
}

} // namespace

QString ReadableName(QByteArrayView name, bool* decoded)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(name);
    if (decoded)
        *decoded = utf8.hasError();
    return utf8.hasError() ? QString::fromLatin1(name) : text;
}

bool IsWindowsName(const QString& name)
{
    if (name.isEmpty() || name.size() > kJolietNameUnits || IsTrailingTrimmed(name.back()) || IsDeviceName(name))
        return false;
    for (QChar c : name) {
        if (IsForbidden(c))
            return false;
    }
    return true;
}

QString FolderNames::TakeRockRidge(const QString& readable)
{
    QString taken = readable;
    for (int round = 0; m_nodes.contains(taken); ++round)
        taken = Tagged(readable, Tag(readable, round));
    m_nodes.insert(taken);
    return taken;
}

QString FolderNames::TakeJoliet(const QString& rockRidge)
{
    if (IsWindowsName(rockRidge) && !m_joliet.contains(Folded(rockRidge))) {
        m_joliet.insert(Folded(rockRidge));
        return rockRidge;
    }
    const QString mended = Mended(rockRidge);
    QString taken = mended.size() > kJolietNameUnits ? Tagged(mended, Tag(rockRidge, 0)) : mended;
    for (int round = 1; !FreeForJoliet(taken); ++round)
        taken = Tagged(mended, Tag(rockRidge, round));
    m_joliet.insert(Folded(taken));
    m_nodes.insert(taken);
    return taken;
}

bool FolderNames::FreeForJoliet(const QString& name) const
{
    return !m_joliet.contains(Folded(name)) && !m_nodes.contains(name);
}

QString ChangeText(const ImageChange& change)
{
    switch (change.kind) {
    case ImageChange::Kind::Renamed: {
        QStringList names;
        if (!change.rockRidge.isEmpty())
            names << QStringLiteral("as \"%1\" in the Rock Ridge and ISO 9660 trees").arg(change.rockRidge);
        if (!change.joliet.isEmpty())
            names << QStringLiteral("as \"%1\" in the Joliet tree (Windows)").arg(change.joliet);
        return QStringLiteral("%1 goes on the disc %2").arg(change.source, names.join(QStringLiteral(" and ")));
    }
    case ImageChange::Kind::DateClamped:
        return QStringLiteral("%1 goes on the disc with another date: %2").arg(change.source, change.detail);
    case ImageChange::Kind::LongPath:
        return QStringLiteral("%1 is too long a path for Windows to open: %2").arg(change.source, change.detail);
    case ImageChange::Kind::LeftOut:
        return QStringLiteral("%1 is left out of the disc: %2").arg(change.source, change.detail);
    }
    return change.source;
}

void ImageChanges::Add(ImageChange change)
{
    qCWarning(lcDisc).noquote() << ChangeText(change);
    m_changes.push_back(std::move(change));
}

void ImageChanges::AddRename(const QString& source, const QString& diskName, bool decoded, const QString& rockRidge,
                             const QString& joliet)
{
    const auto differing = [&](const QString& name) { return decoded || name != diskName ? name : QString(); };
    ImageChange change{ImageChange::Kind::Renamed, source, differing(rockRidge), differing(joliet), {}};
    if (!change.rockRidge.isEmpty() || !change.joliet.isEmpty())
        Add(std::move(change));
}

} // namespace disc
