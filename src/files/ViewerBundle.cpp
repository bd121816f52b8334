// The disc viewer kept beside the program: when it is installed, its files and
// folders go onto every disc as burn-list entries of their own.
#include "app/AppFolder.h"
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "platform/Files.h"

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
    const std::optional<std::vector<files::FindData>> items = files::FindFiles(folder);
    if (!items)
        return;
    for (const files::FindData& item : *items) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        if (std::unique_ptr<CBaseObject> entry = MakeListingEntry(folder, item, CDirObject::Scan::Tree))
            m_listBurn.AddEntry(std::move(entry));
    }
}
