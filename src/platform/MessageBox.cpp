#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "platform/Win.h"

namespace {

int ShowRealBox(QWidget* owner, const QString& text, const QString& caption, unsigned type)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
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
    return CurrentFunction()(owner, text, caption, type);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function)
{
    MessageBoxFunction previous = CurrentFunction();
    CurrentFunction() = function ? std::move(function) : MessageBoxFunction(ShowRealBox);
    return previous;
}

QString AppName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
