/*
 * Maps a ProgID to a plug-in library in the program folder, loads it, and asks its exported
 * creation function for a dispatch object that the driver then owns. A new creation releases any
 * earlier object first, and calls made while no object is held are dropped.
 */
#include "app/DispatchDriver.h"

#include "platform/AppFolder.h"
#include "skin/SkinDispatch.h"

namespace {

// The library that serves a ProgID, as a path in the program folder (empty if unknown).
QString LibraryFor(const QString& progId)
{
    if (progId == QLatin1String("SkinCrafter.SCSkin3"))
        return g_strAppFolder + QStringLiteral("libvelmora-skin.so");
    return {};
}

} // namespace

COleDispatchDriver::COleDispatchDriver() = default;

COleDispatchDriver::~COleDispatchDriver()
{
    ReleaseDispatch();
}

bool COleDispatchDriver::CreateDispatch(const QString& progId)
{
    ReleaseDispatch();
    const QString path = LibraryFor(progId);
    if (path.isEmpty())
        return false;
    m_library.setFileName(path);
    if (!m_library.load())
        return false;
    auto create = reinterpret_cast<CreateDispatchFunction>(m_library.resolve("VelmoraCreateDispatch"));
    if (create)
        m_object.reset(create(progId.toUtf8().constData()));
    // A missing export or a null object unloads the library at once, so a failed creation leaves
    // nothing loaded.
    if (!m_object)
        m_library.unload();
    return IsAttached();
}

void COleDispatchDriver::InvokeHelper(int dispatchId, const QVariantList& arguments)
{
    if (m_object)
        m_object->Invoke(dispatchId, arguments);
}

void COleDispatchDriver::ReleaseDispatch()
{
    if (!m_object)
        return;
    // The object goes before the library is unloaded, since its destructor's code lives in that
    // library.
    m_object.reset();
    m_library.unload();
}
