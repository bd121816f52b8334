// Media choice and the capacity gauge: how full the chosen disc size would be
// with the burn list as it is.
#include <algorithm>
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
    // With no media kind there is no capacity to measure against: a list that
    // holds anything then shows full, so that it never looks as if it fitted.
    std::uint64_t position = 0;
    if (total != 0)
        position = capacity.bytes == 0 ? 100 : std::min<std::uint64_t>(total * 100 / capacity.bytes, 100);
    m_pcCapacity.SetPos(static_cast<int>(position));
}
