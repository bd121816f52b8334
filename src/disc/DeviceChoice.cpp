/*
 * Builds and holds the recorder choice without any widgets. Fill enumerates the service's
 * recorders into owned CRecorderDevice entries, each with its display text. Select records the
 * chosen one and, from its media-type numbers, works out the disc sizes on offer. The capacity
 * calls turn the chosen size into the gauge's text and position. MediaTypeName both names a type
 * and sets the family flags that Select reads right after, so the flags mean something only inside
 * a Select call. Indices are positions in m_devices and hold until the next Fill or Clear.
 */
#include "disc/DeviceChoice.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>

#include "disc/RecorderEnumerator.h"
#include "platform/TextOrder.h"

namespace {

// "paths [product]": the volume paths joined by ",", then the product ID.
QString DeviceText(const CRecorderDevice& device, const QString& product)
{
    // Example: volume paths "D:" and "E:" with product X give "D:,E: [X]"; a recorder with no
    // volume paths gives " [X]".
    QStringList paths;
    for (unsigned i = 0; i < device.GetVolumePathCount(); ++i)
        paths.append(device.GetVolumePath(i));
    return QStringLiteral("%1 [%2]").arg(paths.join(QLatin1Char(',')), product);
}

struct MediaCapacity {
    const char* text;
    std::uint64_t bytes;
};

// Decimal megabytes and gigabytes, indexed by the media kind.
constexpr std::array<MediaCapacity, 3> kCapacities{{
    {"700MB", 700'000'000ull},
    {"4.7GB", 4'700'000'000ull},
    {"8.5GB", 8'500'000'000ull},
}};

// A kind outside 0 to 2, such as -1 for none, gives empty text and 0 bytes; CapacityText and
// GaugePosition rely on this.
MediaCapacity CapacityOf(std::int32_t kind)
{
    const bool known = kind >= 0 && kind < static_cast<std::int32_t>(kCapacities.size());
    return known ? kCapacities[static_cast<std::size_t>(kind)] : MediaCapacity{"", 0};
}

} // namespace

CDeviceChoice::FillReport CDeviceChoice::Fill()
{
    // Emptying first drops every earlier recorder and resets the selection, so a fatal failure
    // leaves the choice empty.
    Clear();
    FillReport report;
    CRecorderEnumerator enumerator;
    if (!enumerator.Initialize()) {
        report.errors.append(enumerator.GetErrorMessage());
        report.fatal = true;
        return report;
    }

    // A count of 0 is also what a failed count call returns; only the stored HRESULT tells the two
    // apart, and only the failure is reported.
    const long count = enumerator.GetRecorderCount();
    if (count == 0 && FAILED(enumerator.GetHResult()))
        report.errors.append(enumerator.GetErrorMessage());

    for (long index = 0; index < count; ++index) {
        const QString uniqueId = enumerator.GetUniqueId(index);
        // A failed item call leaves an empty ID plus a message; that recorder is skipped and its
        // message reported.
        if (uniqueId.isEmpty() && !enumerator.GetErrorMessage().isEmpty()) {
            report.errors.append(enumerator.GetErrorMessage());
            continue;
        }
        auto device = std::make_unique<CRecorderDevice>();
        // Only recorders that open are listed, so indices here need not match the enumerator's.
        if (device->Initialize(uniqueId)) {
            QString product = device->GetProductId();
            QString text = DeviceText(*device, product);
            m_devices.push_back({std::move(text), std::move(product), std::move(device)});
            continue;
        }
        // A recorder that fails to open is reported only when it is the sole one found; with
        // several, it is left out without a message.
        if (count == 1)
            report.errors.append(QStringLiteral("Failed to initialize recorder - Error:0x%1\n\nRecorder Unique ID:%2")
                                     .arg(HexCode(device->GetHResult()), uniqueId));
    }
    return report;
}

void CDeviceChoice::Clear()
{
    m_devices.clear();
    Select(-1, std::vector<std::int32_t>());
}

QString CDeviceChoice::Text(int index) const
{
    return index >= 0 && index < Count() ? m_devices[static_cast<std::size_t>(index)].text : QString();
}

QString CDeviceChoice::Product(int index) const
{
    return index >= 0 && index < Count() ? m_devices[static_cast<std::size_t>(index)].product : QString();
}

CRecorderDevice* CDeviceChoice::Recorder(int index) const
{
    return index >= 0 && index < Count() ? m_devices[static_cast<std::size_t>(index)].recorder.get() : nullptr;
}

std::vector<int> CDeviceChoice::SelectedFirstOrder() const
{
    std::vector<int> order(m_devices.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable sort: the selected index goes before every other, and the rest compare by text
    // without regard to case, with equal texts keeping the order found. Example: texts "E:", "D:",
    // "F:" with index 2 selected give 2, 1, 0.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        if ((a == m_selected) != (b == m_selected))
            return a == m_selected;
        return CompareNoCase(Text(a), Text(b)) < 0;
    });
    return order;
}

void CDeviceChoice::Select(int index, const std::optional<std::vector<std::int32_t>>& mediaTypes)
{
    // An index with no recorder (out of range, including -1) selects none.
    m_selected = Recorder(index) ? index : -1;
    // The family flags are reset before any type is named, so only this recorder's types can set
    // them.
    m_bCdMedia = false;
    m_bDvdMedia = false;
    m_bDlDvdMedia = false;
    m_mediaKinds.clear();
    if (!mediaTypes)
        return;
    m_mediaTypes.clear();
    for (const std::int32_t type : *mediaTypes)
        m_mediaTypes.append(MediaTypeName(type));

    // The flags are read here, after the loop above has set them through MediaTypeName; building
    // this table before the loop would see them all false.
    const struct {
        bool offered;
        const char* text;
        std::int32_t kind;
    } kinds[] = {
        {m_bCdMedia, "700MB CD Media", 0},
        {m_bDvdMedia, "4.7GB DVD Media", 1},
        {m_bDlDvdMedia, "8.5GB Dual-Layer DVD", 2},
    };
    for (const auto& kind : kinds) {
        if (kind.offered)
            m_mediaKinds.push_back({QString::fromLatin1(kind.text), kind.kind});
    }
    // The first offered size wins in the fixed CD, DVD, dual-layer order; for example, a recorder
    // writing CD-R and DVD+R gets kind 0. With none offered, -1 leaves the gauge without a
    // capacity.
    m_nMediaKind = m_mediaKinds.empty() ? -1 : m_mediaKinds.front().kind;
}

QString CDeviceChoice::CapacityText() const
{
    return QString::fromLatin1(CapacityOf(m_nMediaKind).text);
}

int CDeviceChoice::GaugePosition(std::uint64_t bytes) const
{
    // A list that holds anything shows full unless it is below the capacity,
    // so with no media kind (capacity 0) it never looks as if it fitted. The
    // percentage is only worked out below the capacity, where bytes * 100
    // cannot wrap.
    const std::uint64_t capacity = CapacityOf(m_nMediaKind).bytes;
    // Example: with 4.7GB chosen, 2,350,000,000 bytes gives 50, and 4,700,000,000 or more gives
    // 100; with no size, 0 bytes gives 0 and anything more gives 100.
    if (bytes < capacity)
        return static_cast<int>(bytes * 100 / capacity);
    return bytes == 0 ? 0 : 100;
}

namespace {

enum Family { None, Cd, Dvd, DualLayer };
struct MediaName {
    const char* name;
    Family family;
};

// The name and family of a media-type number.
const MediaName& MediaNameOf(std::int32_t value)
{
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
    // Zero, negative numbers and numbers past the table's 20 entries all map to the first entry,
    // which is unknown and has no family. For example, 6 gives "DVD+R" in the DVD family.
    return value > 0 && value < kCount ? kNames[value] : kNames[0];
}

} // namespace

QString MediaTypeText(std::int32_t value)
{
    return QString::fromLatin1(MediaNameOf(value).name);
}

QString CDeviceChoice::MediaTypeName(std::int32_t value)
{
    // Flags are only set here, never cleared; Select clears them before naming a recorder's types.
    // Types with no family, such as HD DVD and Blu-ray, add a name but no disc size.
    switch (MediaNameOf(value).family) {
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
    return MediaTypeText(value);
}
