// The main window as the tests use it: message boxes recorded, the burn job's
// messages recorded (JobWindow), on the scriptable disc service with one
// recorder, R1 (TestWindow), or on the real libburn/libisofs service
// (LiveTestWindow). The window's job, if any, has ended when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>

#include <QByteArray>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "FakeDiscService.h"
#include "JobWindow.h"
#include "MessageBoxRecorder.h"
#include "platform/AppFolder.h"
#include "dialog/TessanDlg.h"

// Leaves the real disc service in place.
struct RealDiscService {};

template <class Service>
struct BasicTestWindow {
    // With a program folder (ending with "/"), g_strAppFolder becomes it first.
    explicit BasicTestWindow(const QString& programFolder = {})
    {
        if (!programFolder.isEmpty())
            g_strAppFolder = programFolder;
        if constexpr (std::is_same_v<Service, fake::FakeDiscService>)
            service.AddRecorder(QStringLiteral("R1"), {QStringLiteral("/dev/sr7")}, QStringLiteral("Test drive"));
        dlg.Create();
    }
    ~BasicTestWindow()
    {
        ReleaseBurn();
        QVERIFY(QTest::qWaitFor([this] { return !dlg.Session().IsBurning(); }, 60000));
    }
    BasicTestWindow(const BasicTestWindow&) = delete;
    BasicTestWindow& operator=(const BasicTestWindow&) = delete;

    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(dlg.GetDlgItem(id)); }
    QString Text(int id) const { return dlg.GetDlgItemText(id); }
    // The Burn button, pressed as the user does: Burn when idle, Cancel when busy.
    void Press() { Button(IDC_BURN)->click(); }
    bool Busy() const { return Text(IDC_BURN) == QLatin1String("Cancel") && !dlg.GetDlgItem(IDC_EXIT)->isEnabled(); }
    bool Idle() const
    {
        return !dlg.Session().IsBurning() && Text(IDC_BURN) == QLatin1String("Burn") && dlg.GetDlgItem(IDC_EXIT)->isEnabled();
    }

    // A burn of the list that stays in its image step until released: the
    // session is busy meanwhile, as with a long burn.
    void HoldBurn()
        requires std::is_same_v<Service, fake::FakeDiscService>
    {
        service.image.onCreate = [held = m_held] {
            while (!held->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        dlg.OnBurnButton();
    }
    // Lets a held burn go on, and waits for its end to have been shown.
    void ReleaseBurn()
    {
        m_held->store(true);
        QVERIFY(QTest::qWaitFor([this] { return !dlg.Session().IsBurning(); }, 60000));
        m_held = std::make_shared<std::atomic<bool>>(false);
    }

    MessageBoxRecorder boxes;
    Service service;
    JobWindow dlg;

private:
    std::shared_ptr<std::atomic<bool>> m_held = std::make_shared<std::atomic<bool>>(false);
};

using TestWindow = BasicTestWindow<fake::FakeDiscService>;
using LiveTestWindow = BasicTestWindow<RealDiscService>;

// A burn record for a folder and a replace name, built by the shipped client.
QByteArray BurnRecord(const QString& folder, const QString& replaceName = {});

// Hands a record to the window as the partner channel does; returns the reply.
// `outcome`: the partner waits to hear how the burn ended (kind 1002).
LRESULT SendRecord(CTessanDlg& dlg, const QByteArray& record, ULONG_PTR dwData = 1001,
                   std::shared_ptr<COutcomeReply> outcome = nullptr);

// The texts of a list's items, in order.
QStringList Texts(const CListBox& list);
