// The names a folder's entries get on the disc. The Rock Ridge tree (and the
// ISO 9660 tree, which libisofs shapes from the same names) carries the names
// as the disk spells them; the Joliet tree, which Windows reads, carries names
// a Windows reader can open and tell apart. docs/disc-service.md has the rules
// and examples.
#pragma once

#include <vector>

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include "disc/service/DiscService.h"

namespace disc {

// The longest Joliet name libisofs writes, in UTF-16 units.
constexpr qsizetype kJolietNameUnits = 103;

// A name from the disk as readable text: the name itself when it is valid
// UTF-8, else its bytes read as Latin-1 (the other encoding exports use), so
// that nothing is lost and every byte shows as a letter; `decoded` tells
// which.
QString ReadableName(QByteArrayView name, bool* decoded = nullptr);

// Whether Windows can open a file of this name: none of " < > | \ : * ? /
// (nor ';', which Joliet keeps for version numbers) or control characters, no
// trailing dot or space, no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 in
// any letter case, with any extension), at most kJolietNameUnits long.
bool IsWindowsName(const QString& name);

// The names of one folder's entries on the disc, unique in each tree: the
// Rock Ridge names exactly (and none equal to a Joliet name of another
// entry), the Joliet names as Windows compares them (letter case ignored,
// after NFC normalisation). The first name to ask keeps its own; a later one
// that would repeat an earlier one gets a tag: "~" and four hex digits,
// before its extension. The same names asked in the same order get the same
// answers.
class FolderNames {
public:
    // The Rock Ridge name of an entry whose name on the disk reads `readable`
    // (see ReadableName).
    QString TakeRockRidge(const QString& readable);
    // The Joliet name of an entry whose Rock Ridge name is `rockRidge` (taken
    // from this object before): that name when Windows can open it and no
    // entry has it yet, else one made by the rules.
    QString TakeJoliet(const QString& rockRidge);

private:
    bool FreeForJoliet(const QString& name) const;

    QSet<QString> m_nodes;  // the names of the folder's nodes, exactly
    QSet<QString> m_joliet; // the Joliet names, as Windows compares them
};

// The changes of one image, in the order found; each is logged as it comes.
class ImageChanges {
public:
    void Add(ImageChange change);
    // A name that differs from `diskName` (as ReadableName reads it, `decoded`
    // when it was not UTF-8) in one tree or both.
    void AddRename(const QString& source, const QString& diskName, bool decoded, const QString& rockRidge,
                   const QString& joliet);
    const std::vector<ImageChange>& All() const { return m_changes; }

private:
    std::vector<ImageChange> m_changes;
};

} // namespace disc
