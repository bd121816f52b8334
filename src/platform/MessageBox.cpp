/*
 * Every box is logged to velmora.window at info level and then handed to the current box function.
 * That function starts as a modal Qt box kept on top, and tests can swap it. Unattended notices
 * are only logged.
 */
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

#include "platform/Win.h"

// What every box said, for a run that nobody watches (the first-run script
// reads it from here).
Q_LOGGING_CATEGORY(lcWindow, "velmora.window", QtWarningMsg)

namespace {

int ShowRealBox(QWidget* owner, const QString& text, const QString& caption, unsigned type)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the icon nibble of the type picks the icon, and any other value shows none; with just
    // an OK button, the answer is always IDOK.
    if ((type & 0xF0u) == MB_ICONERROR)
        icon = QMessageBox::Critical;
    else if ((type & 0xF0u) == MB_ICONWARNING)
        icon = QMessageBox::Warning;
    else if ((type & 0xF0u) == MB_ICONINFORMATION)
        icon = QMessageBox::Information;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return IDOK;
}

MessageBoxFunction& CurrentFunction()
{
    static MessageBoxFunction function = ShowRealBox;
    return function;
}

} // namespace

int AppMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type)
{
    qCInfo(lcWindow).noquote() << QStringLiteral("Message box \"%1\": %2").arg(caption, text.simplified());
    return CurrentFunction()(owner, text, caption, type);
}

void AppNotice(const QString& text, const QString& caption)
{
    qCInfo(lcWindow).noquote() << QStringLiteral("Unattended, no box \"%1\": %2").arg(caption, text.simplified());
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function)
{
    MessageBoxFunction previous = CurrentFunction();
    // An empty std::function would throw when called, so an empty argument restores the real box;
    // the previous function is returned so the caller can reinstate it.
    CurrentFunction() = function ? std::move(function) : MessageBoxFunction(ShowRealBox);
    return previous;
}

QString AppName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
