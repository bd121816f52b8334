#include "files/PartnerFolder.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QFile>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include "burn/Journal.h"
#include "platform/AppFolder.h"
#include "files/Files.h"
#include "files/RealPlace.h"
#include "partner/PartnerLog.h"
#include "velmora/partner_client.h"

namespace {

using Chain = std::optional<std::vector<files::FileId>>;

// Whether the folder that `inner` starts with lies in `chain` (is that folder
// or one above it).
bool Holds(const Chain& chain, const Chain& inner)
{
    return chain && inner && std::find(chain->begin(), chain->end(), inner->front()) != chain->end();
}

// The home folders of every account (the user's own among them), and $HOME,
// which may name another.
QStringList HomeFolders()
{
    QStringList homes{qEnvironmentVariable("HOME")};
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    ::setpwent();
    while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_dir && *found->pw_dir)
            homes << QFile::decodeName(found->pw_dir);
    }
    ::endpwent();
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        homes << QFile::decodeName(found->pw_dir); // also when the accounts cannot be listed
    homes.removeAll(QString());
    homes.removeDuplicates();
    return homes;
}

// Velmora's own folders: the journal's, the partner socket's, and the cache
// folder (where the socket lies without a runtime folder).
QStringList OwnFolders()
{
    QStringList folders{files::ParentFolder(CBurnJournal::DefaultPath())};
    char socket[VELMORA_PARTNER_PATH_MAX];
    if (velmora_partner_socket_path(socket, sizeof socket))
        folders << files::ParentFolder(QFile::decodeName(socket));
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.startsWith(QLatin1Char('/')))
        folders << cache + QStringLiteral("/velmora");
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/')))
        folders << home + QStringLiteral("/.cache/velmora");
    folders.removeAll(QString());
    return folders;
}

// The folder at `path`, or the nearest folder above it that exists (one not
// yet made still has its place taken), and whether it is the folder itself.
std::pair<Chain, bool> NearestChain(QString path)
{
    for (bool itself = true; !path.isEmpty(); path = files::ParentFolder(path), itself = false) {
        if (Chain chain = files::FolderChain(path))
            return {std::move(chain), itself};
    }
    return {std::nullopt, false};
}

// The system's own trees, which nothing inside may be handed over. Removable
// media are mounted below /run/media on some systems: a file system mounted
// there stays open, but neither /run/media nor a user's folder in it, nor
// anything else of /run's own file system.
bool InSystemTree(const Chain& target)
{
    QStringList trees{"/usr", "/etc", "/boot", "/bin", "/sbin", "/proc", "/sys", "/dev", "/run"};
    if (const auto root = files::FindFiles(QStringLiteral("/"))) {
        for (const files::FindData& item : *root) {
            if (item.name.startsWith(QLatin1String("lib")))
                trees << QLatin1Char('/') + item.name;
        }
    }
    const Chain media = files::FolderChain(QStringLiteral("/run/media"));
    if (Holds(target, media) && target->front().device != media->front().device)
        return false;
    return std::any_of(trees.begin(), trees.end(),
                       [&](const QString& tree) { return Holds(target, files::FolderChain(tree)); });
}

// The rules for a folder at the place a path names.
QString UnsafeFolderReasonAt(const QString& folder)
{
    const Chain target = files::FolderChain(folder);
    const Chain place = files::FolderChain(files::ParentFolder(folder));
    const Chain program = files::FolderChain(g_strAppFolder);
    const Chain viewer = files::FolderChain(g_strAppFolder + QStringLiteral("Lorvex"));
    const auto insideProgram = [&](const Chain& chain) { return Holds(chain, program) || Holds(chain, viewer); };

    if (target) {
        if (target->size() == 1)
            return QStringLiteral("it is the root folder");
        if (target->size() == 2)
            return QStringLiteral("it lies directly in the root folder");
        if (InSystemTree(target))
            return QStringLiteral("it is a system folder");
        for (const QString& home : HomeFolders()) {
            if (Holds(files::FolderChain(home), target))
                return QStringLiteral("it is a home folder or a folder above one");
        }
        if (Holds(program, target))
            return QStringLiteral("it is the program folder or a folder above it");
        if (insideProgram(target))
            return QStringLiteral("it lies inside the program folder");
        // The viewer bundle may lie outside the program folder (a link to
        // /var/lib/velmora/Lorvex): a folder above it would take it along.
        if (Holds(viewer, target))
            return QStringLiteral("it is a folder above the viewer bundle");
        for (const QString& own : OwnFolders()) {
            const auto [chain, itself] = NearestChain(own);
            if (Holds(chain, target))
                return QStringLiteral("it is one of Velmora's own folders or a folder above one");
            if (itself && Holds(target, chain))
                return QStringLiteral("it lies inside one of Velmora's own folders");
        }
        if (files::IsMountPoint(folder))
            return QStringLiteral("it is a mount point");
    }
    // A link, or a folder that does not exist yet, placed inside the program folder.
    if (insideProgram(place))
        return QStringLiteral("it lies inside the program folder");
    return {};
}

} // namespace

QString UnsafeFolderReason(const QString& folder)
{
    QString why = UnsafeFolderReasonAt(folder);
    // A folder that a bind mount shows at a second place is judged where it
    // really lies as well: ".." at the mount leads elsewhere.
    const QString real = why.isEmpty() ? files::RealPlace(folder) : QString();
    if (!real.isEmpty() && !(why = UnsafeFolderReasonAt(real)).isEmpty())
        why += QStringLiteral(" (it really lies at %1)").arg(real);
    return why;
}

int RemoveFolderTree(const QString& path)
{
    const std::optional<files::PinnedFolder> pinned = path.isEmpty() ? std::nullopt : files::PinFolder(path);
    return pinned ? RemoveFolderTree(*pinned) : -1;
}

int RemoveFolderTree(const files::PinnedFolder& folder)
{
    // Checked again here: the request's check was passed when the folder
    // arrived, but the rules may judge its place otherwise now.
    const QString path = folder.Path();
    QString why = UnsafeFolderReason(path);
    files::RemovalLeft left;
    if (why.isEmpty() && files::RemovePinnedTree(folder, &why, &left))
        return 0;
    if (!why.isEmpty())
        qCWarning(lcPartner).noquote() << "Not removing the partner folder" << path << "at Exit:" << why;
    else if (left.Count() > 0)
        qCWarning(lcPartner).noquote() << "The partner folder" << path << "was not removed whole at Exit:" << left.Text();
    else
        qCWarning(lcPartner).noquote() << "The partner folder" << path << "could not be removed at Exit";
    return -1;
}
