// Creates an outside component by its ProgID and calls its dispatch members.
// Components are plug-in libraries in the program folder; a component whose
// library is absent simply cannot be created, and calls on an unattached
// driver do nothing.
#pragma once

#include <memory>

#include <QLibrary>
#include <QString>
#include <QVariantList>

class IDispatchObject;

class COleDispatchDriver {
public:
    COleDispatchDriver();
    ~COleDispatchDriver();
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

    bool CreateDispatch(const QString& progId);
    bool IsAttached() const { return m_object != nullptr; }
    void InvokeHelper(int dispatchId, const QVariantList& arguments = {});
    void ReleaseDispatch();

private:
    QLibrary m_library;
    std::unique_ptr<IDispatchObject> m_object;
};
