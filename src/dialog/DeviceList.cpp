// Recorder list, media types and tray commands of the main window.
#include "burn/DiscFormatData.h"
#include "dialog/TessanDlg.h"
#include "disc/RecorderDevice.h"
#include "disc/RecorderEnumerator.h"
#include "platform/MessageBox.h"

namespace {

// "paths [product]": the volume paths joined by ",", then the product ID.
QString DeviceText(const CRecorderDevice& device)
{
    QStringList paths;
    for (unsigned i = 0; i < device.GetVolumePathCount(); ++i)
        paths.append(device.GetVolumePath(i));
    return QStringLiteral("%1 [%2]").arg(paths.join(QLatin1Char(',')), device.GetProductId());
}

} // namespace

void CTessanDlg::FillDeviceList()
{
    m_cbDevice.DeleteDevices();
    m_cbDevice.ResetContent();

    CRecorderEnumerator enumerator;
    if (!enumerator.Initialize()) {
        AppMessageBox(this, enumerator.GetErrorMessage(), AppName(), MB_OK | MB_ICONERROR);
        EndDialog(IDOK);
        return;
    }

    const long count = enumerator.GetRecorderCount();
    if (count == 0 && FAILED(enumerator.GetHResult()))
        AppMessageBox(this, enumerator.GetErrorMessage(), AppName(), MB_OK | MB_ICONERROR);

    for (long index = 0; index < count; ++index) {
        const QString uniqueId = enumerator.GetUniqueId(index);
        if (uniqueId.isEmpty() && !enumerator.GetErrorMessage().isEmpty()) {
            AppMessageBox(this, enumerator.GetErrorMessage(), AppName(), MB_OK | MB_ICONERROR);
            continue;
        }
        auto device = std::make_unique<CRecorderDevice>();
        if (device->Initialize(uniqueId)) {
            const QString text = DeviceText(*device);
            m_cbDevice.AddDevice(text, std::move(device));
            continue;
        }
        if (count == 1) {
            AppMessageBox(this,
                          QStringLiteral("Failed to initialize recorder - Error:0x%1\n\nRecorder Unique ID:%2")
                              .arg(HexCode(device->GetHResult()), uniqueId),
                          AppName(), MB_OK | MB_ICONERROR);
        }
    }

    if (count > 0) {
        m_cbDevice.SetCurSel(0);
        OnDeviceSelChange();
    }
}

void CTessanDlg::OnDeviceSelChange()
{
    m_bCdMedia = false;
    m_bDvdMedia = false;
    m_bDlDvdMedia = false;
    m_cbMediaKind.ResetContent();

    CRecorderDevice* device = m_cbDevice.GetDevice(m_cbDevice.GetCurSel());
    if (!device)
        return;

    CDiscFormatData formatData;
    if (!formatData.Initialize(device, CRecorderDevice::ClientName()))
        return;

    QStringList names;
    if (const std::vector<std::int32_t>* types = formatData.GetSupportedMediaTypes()) {
        for (const std::int32_t type : *types)
            names.append(MediaTypeName(type));
    }
    m_stMediaTypes.SetWindowText(names.join(QStringLiteral(", ")));

    const struct {
        bool offered;
        const char* text;
        int kind;
    } kinds[] = {
        {m_bCdMedia, "700MB CD Media", 0},
        {m_bDvdMedia, "4.7GB DVD Media", 1},
        {m_bDlDvdMedia, "8.5GB Dual-Layer DVD", 2},
    };
    for (const auto& kind : kinds) {
        if (kind.offered) {
            const int added = m_cbMediaKind.AddString(QString::fromLatin1(kind.text));
            m_cbMediaKind.SetItemData(added, static_cast<ULONG_PTR>(kind.kind));
        }
    }

    m_cbMediaKind.SetCurSel(0);
    const int selected = m_cbMediaKind.GetCurSel();
    m_nMediaKind = selected == CB_ERR ? -1 : static_cast<std::int32_t>(m_cbMediaKind.GetItemData(selected));

    UpdateCapacityGauge();
}

QString CTessanDlg::MediaTypeName(std::int32_t value)
{
    enum Family { None, Cd, Dvd, DualLayer };
    struct MediaName {
        const char* name;
        Family family;
    };
    // Indexed by the media-type number.
    static constexpr MediaName kNames[] = {
        {"Unknown Media Type", None},
        {"CD-ROM or CD-R/RW media", Cd},
        {"CD-R", Cd},
        {"CD-RW", Cd},
        {"DVD ROM", Dvd},
        {"DVD-RAM", Dvd},
        {"DVD+R", Dvd},
        {"DVD+RW", Dvd},
        {"DVD+R Dual Layer", DualLayer},
        {"DVD-R", Dvd},
        {"DVD-RW", Dvd},
        {"DVD-R Dual Layer", DualLayer},
        {"random-access writes", None},
        {"DVD+RW DL", DualLayer},
        {"HD DVD-ROM", None},
        {"HD DVD-R", None},
        {"HD DVD-RAM", None},
        {"Blu-ray DVD (BD-ROM)", None},
        {"Blu-ray media", None},
        {"Blu-ray Rewritable media", None},
    };
    constexpr std::int32_t kCount = static_cast<std::int32_t>(std::size(kNames));
    const MediaName& entry = value > 0 && value < kCount ? kNames[value] : kNames[0];
    switch (entry.family) {
    case Cd:
        m_bCdMedia = true;
        break;
    case Dvd:
        m_bDvdMedia = true;
        break;
    case DualLayer:
        m_bDlDvdMedia = true;
        break;
    case None:
        break;
    }
    return QString::fromLatin1(entry.name);
}

void CTessanDlg::OnEjectMedia()
{
    if (CRecorderDevice* device = m_cbDevice.GetDevice(m_cbDevice.GetCurSel()))
        device->EjectMedia();
}

void CTessanDlg::OnCloseTray()
{
    if (CRecorderDevice* device = m_cbDevice.GetDevice(m_cbDevice.GetCurSel()))
        device->CloseTray();
}
