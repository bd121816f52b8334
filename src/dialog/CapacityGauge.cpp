// Media choice and the capacity gauge: how full the chosen disc size would be
// with the burn list as it is.
#include <array>

#include "dialog/TessanDlg.h"
#include "files/Entries.h"

namespace {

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

} // namespace

void CTessanDlg::OnMediaSelChange()
{
    const int selection = m_cbMediaKind.GetCurSel();
    m_nMediaKind = selection == CB_ERR ? -1 : static_cast<std::int32_t>(m_cbMediaKind.GetItemData(selection));
    UpdateCapacityGauge();
}

void CTessanDlg::UpdateCapacityGauge()
{
    const bool known = m_nMediaKind >= 0 && m_nMediaKind < static_cast<std::int32_t>(kCapacities.size());
    const MediaCapacity capacity = known ? kCapacities[static_cast<std::size_t>(m_nMediaKind)] : MediaCapacity{"", 0};
    m_stCapacityMax.SetWindowText(QString::fromLatin1(capacity.text));

    std::uint64_t total = 0;
    for (int i = 0; i < m_listBurn.GetCount(); ++i) {
        if (const CBaseObject* entry = m_listBurn.GetEntry(i))
            total += entry->GetDiscSize();
    }

    m_pcCapacity.SetRange32(0, 100);
    // A list that holds anything shows full unless it is below the capacity,
    // so with no media kind (capacity 0) it never looks as if it fitted. The
    // percentage is only worked out below the capacity, where total * 100
    // cannot wrap.
    std::uint64_t position = total == 0 ? 0 : 100;
    if (total < capacity.bytes)
        position = total * 100 / capacity.bytes;
    m_pcCapacity.SetPos(static_cast<int>(position));
}
