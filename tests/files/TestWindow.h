// The main window as the file-collection and partner tests use it: a program
// folder of the test's choosing, one fake recorder, message boxes recorded.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "FakeDiscService.h"
#include "MessageBoxRecorder.h"
#include "dialog/TessanDlg.h"

struct TestWindow {
    // Sets g_strAppFolder to `programFolder` (ending with "/") and creates the window.
    explicit TestWindow(const QString& programFolder);
    // Frees what the lists own, as Exit would.
    ~TestWindow();

    MessageBoxRecorder boxes;
    fake::FakeDiscService service;
    CTessanDlg dlg;
};

// A burn record for a folder and a replace name, built by the shipped client.
QByteArray BurnRecord(const QString& folder, const QString& replaceName = {});

// Hands a record to the window as the partner channel does; returns the reply.
LRESULT SendRecord(CTessanDlg& dlg, const QByteArray& record, ULONG_PTR dwData = 1001);

// The texts of a list's items, in order.
QStringList Texts(const CListBox& list);
