// The calling convention between Velmora and its skinning component: the
// component's library exports one factory that makes an object by ProgID; the
// object answers numbered dispatch members.
#pragma once

#include <QtGlobal>
#include <QVariantList>

// The largest skin file that is read; real ones are a few kilobytes.
constexpr qint64 kMaxSkinBytes = 4 << 20;

class IDispatchObject {
public:
    virtual ~IDispatchObject() = default;
    virtual void Invoke(int dispatchId, const QVariantList& arguments) = 0;
};

// Exported by the component's library; returns nullptr for an unknown ProgID.
extern "C" IDispatchObject* VelmoraCreateDispatch(const char* progId);
using CreateDispatchFunction = IDispatchObject* (*)(const char* progId);

// The skin component's dispatch members, as Velmora calls them in this order.
enum SkinDispatchId : int {
    SkinSetOptions = 17, // integer option flags (0: none)
    SkinEnable = 1,      // integer, 1 to enable skinning
    SkinLoadFile = 2,    // text, full path of the skin file (a Qt style sheet)
    SkinApplyToAll = 18, // no argument: apply the loaded skin to every window
};
