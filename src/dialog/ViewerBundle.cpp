// The disc viewer kept beside the program: when it is installed, its files and
// folders go onto every disc as burn-list entries of their own.
#include "platform/AppFolder.h"
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "files/Files.h"

void CTessanDlg::AddViewerBundle()
{
    const QString viewerProgram = g_strAppFolder + QStringLiteral("Lorvex/Quessa.exe");
    m_strViewerFolder = g_strAppFolder + QStringLiteral("Lorvex/");
    if (files::PathExists(viewerProgram))
        AddFolderContents(m_strViewerFolder);
    UpdateCapacityGauge();
}

void CTessanDlg::AddFolderContents(const QString& folder)
{
    // Installers may put the viewer elsewhere and link it here: the folder is
    // read through a link, and links in it follow the rule of a tree whose top
    // is the folder.
    const std::optional<std::vector<files::FindData>> items =
        files::FindFiles(folder, files::FolderLink::Follow);
    if (!items)
        return;
    for (const files::FindData& item : *items) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        const QString path = folder + item.name;
        switch (ClassifyTreeItem(folder, path, item)) {
        case TreeItem::File:
            m_listBurn.AddEntry(std::make_unique<CFileObject>(path));
            break;
        case TreeItem::Folder:
        case TreeItem::LinkedFolder:
            // A folder entry is a tree of its own, read through a link too.
            m_listBurn.AddEntry(std::make_unique<CDirObject>(path));
            break;
        case TreeItem::LeftOut:
            break;
        }
    }
}
