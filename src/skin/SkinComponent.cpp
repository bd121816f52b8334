// The skinning component: skins are Qt style sheets applied to the whole application.
#include <QApplication>
#include <QFile>

#include "skin/SkinDispatch.h"

namespace {

class SkinComponent final : public IDispatchObject {
public:
    // Handles one dispatch member per call; a missing argument reads as an invalid QVariant, so
    // SkinEnable without one gives 0 and turns skinning off. Unknown ids are ignored.
    void Invoke(int dispatchId, const QVariantList& arguments) override
    {
        switch (dispatchId) {
        case SkinSetOptions:
            m_options = arguments.value(0).toInt();
            break;
        case SkinEnable:
            m_enabled = arguments.value(0).toInt() != 0;
            break;
        case SkinLoadFile:
            Load(arguments.value(0).toString());
            break;
        case SkinApplyToAll:
            // Applies only with skinning on and a non-empty loaded sheet, so SkinLoadFile must
            // come first; otherwise the application's style sheet is left as it is.
            if (m_enabled && !m_styleSheet.isEmpty() && qApp)
                qApp->setStyleSheet(m_styleSheet);
            break;
        default:
            break;
        }
    }

private:
    // A missing, unreadable or oversized skin leaves the standard look.
    void Load(const QString& path)
    {
        QFile file(path);
        // One byte past kMaxSkinBytes is read, so a file over 4 MiB is seen and dropped as empty.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(kMaxSkinBytes + 1) : QByteArray();
        m_styleSheet = bytes.size() > kMaxSkinBytes ? QString() : QString::fromUtf8(bytes);
    }

    int m_options = 0;
    bool m_enabled = false;
    QString m_styleSheet;
};

} // namespace

extern "C" Q_DECL_EXPORT IDispatchObject* VelmoraCreateDispatch(const char* progId)
{
    // Only this exact ProgID makes an object, which goes to the caller to delete through
    // IDispatchObject.
    if (QLatin1String(progId) != QLatin1String("SkinCrafter.SCSkin3"))
        return nullptr;
    return new SkinComponent;
}
