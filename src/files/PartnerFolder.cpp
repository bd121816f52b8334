#include "files/PartnerFolder.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include "app/AppFolder.h"
#include "platform/Files.h"

namespace {

using Chain = std::optional<std::vector<files::FileId>>;

// Whether the folder that `inner` starts with lies in `chain` (is that folder
// or one above it).
bool Holds(const Chain& chain, const Chain& inner)
{
    return chain && inner && std::find(chain->begin(), chain->end(), inner->front()) != chain->end();
}

// The home folder of the account, which $HOME may not name.
QString AccountHome()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}

} // namespace

QString UnsafeFolderReason(const QString& folder)
{
    const Chain target = files::FolderChain(folder);
    const Chain place = files::FolderChain(files::ParentFolder(folder));
    const Chain program = files::FolderChain(g_strAppFolder);
    const Chain viewer = files::FolderChain(g_strAppFolder + QStringLiteral("Lorvex"));
    const auto insideProgram = [&](const Chain& chain) { return Holds(chain, program) || Holds(chain, viewer); };

    if (target) {
        if (target->size() == 1)
            return QStringLiteral("it is the root folder");
        for (const QString& home : {qEnvironmentVariable("HOME"), AccountHome()}) {
            if (!home.isEmpty() && Holds(files::FolderChain(home), target))
                return QStringLiteral("it is the home folder or a folder above it");
        }
        if (Holds(program, target))
            return QStringLiteral("it is the program folder or a folder above it");
        if (insideProgram(target))
            return QStringLiteral("it lies inside the program folder");
        // The viewer bundle may lie outside the program folder (a link to
        // /var/lib/velmora/Lorvex): a folder above it would take it along.
        if (Holds(viewer, target))
            return QStringLiteral("it is a folder above the viewer bundle");
        if (files::IsMountPoint(folder))
            return QStringLiteral("it is a mount point");
    }
    // A link, or a folder that does not exist yet, placed inside the program folder.
    if (insideProgram(place))
        return QStringLiteral("it lies inside the program folder");
    return {};
}
