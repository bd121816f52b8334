// The one message box of the program. Every box goes through AppMessageBox();
// tests replace the function to record the box and answer it at once.
#pragma once

#include <functional>

#include <QString>

class QWidget;

constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

using MessageBoxFunction =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned type)>;

// Shows a modal box and returns the button pressed (IDOK for the OK button).
int AppMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// What a box would say where nobody waits to close one (an unattended burn):
// logged as every box is, and not shown.
void AppNotice(const QString& text, const QString& caption);

// Installs another function (an empty one restores the real box); returns the one before.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

// The application's name: the executable's file name without extension. The
// framework-style boxes carry it as their caption.
QString AppName();
