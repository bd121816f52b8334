// The recorders Velmora found, the one chosen, the media types it writes and
// the disc size chosen for the gauge. No widgets: the window's device list and
// media list show what this holds and refer to recorders by their index here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "disc/RecorderDevice.h"

// The name of a media-type number ("DVD+R", ...; "Unknown Media Type").
QString MediaTypeText(std::int32_t value);

class CDeviceChoice {
public:
    // What finding the recorders had to say: the errors to show, in order,
    // and whether none can be listed at all (the program cannot go on).
    struct FillReport {
        QStringList errors;
        bool fatal = false;
    };
    // A disc size offered for the chosen recorder.
    struct MediaKind {
        QString text;
        std::int32_t kind;
    };

    CDeviceChoice() = default;
    CDeviceChoice(const CDeviceChoice&) = delete;
    CDeviceChoice& operator=(const CDeviceChoice&) = delete;

    // Finds the recorders anew; none is chosen afterwards.
    FillReport Fill();
    // Lets go of every recorder (Exit).
    void Clear();

    int Count() const { return static_cast<int>(m_devices.size()); }
    // "paths [product]" of a recorder; empty out of range.
    QString Text(int index) const;
    // The product text of a recorder, as it was found; empty out of range.
    QString Product(int index) const;
    // The recorder at `index`; null out of range.
    CRecorderDevice* Recorder(int index) const;
    // The recorders' indices in the order a job tries them: the selected one
    // first, then the others as the device list shows them (by their texts,
    // as a sorted list orders them; equal texts as found).
    std::vector<int> SelectedFirstOrder() const;

    // Chooses the recorder at `index` (-1: none) with the media types it
    // writes; the sizes on offer follow from them and the first is chosen.
    // Without its media types no size is on offer, and the types and the size
    // shown before are kept.
    void Select(int index, const std::optional<std::vector<std::int32_t>>& mediaTypes);
    int Selected() const { return m_selected; }
    CRecorderDevice* SelectedRecorder() const { return Recorder(m_selected); }
    // The chosen recorder's media types by name, ", " between them.
    QString MediaTypesText() const { return m_mediaTypes.join(QStringLiteral(", ")); }
    const std::vector<MediaKind>& MediaKinds() const { return m_mediaKinds; }

    // Chooses the disc size (-1: none).
    void SelectMediaKind(std::int32_t kind) { m_nMediaKind = kind; }
    std::int32_t SelectedMediaKind() const { return m_nMediaKind; }
    // "700MB", "4.7GB", "8.5GB", or empty without a size.
    QString CapacityText() const;
    // How full the chosen disc would be with `bytes` on it, 0 to 100; full
    // for anything that does not fit, and for anything at all without a size.
    int GaugePosition(std::uint64_t bytes) const;

    // The name of a media-type number; it also marks the family (CD, DVD,
    // dual-layer DVD) as offered.
    QString MediaTypeName(std::int32_t value);

private:
    struct Device {
        QString text;
        QString product;
        std::unique_ptr<CRecorderDevice> recorder;
    };

    std::vector<Device> m_devices;
    int m_selected = -1;
    QStringList m_mediaTypes;
    std::vector<MediaKind> m_mediaKinds;
    std::int32_t m_nMediaKind = -1;
    bool m_bCdMedia = false;
    bool m_bDvdMedia = false;
    bool m_bDlDvdMedia = false;
};
