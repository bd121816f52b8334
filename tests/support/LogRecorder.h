// Records what one logging category says while the recorder lives, with every
// level of that category switched on; other messages go where they went.
#pragma once

#include <mutex>

#include <QString>
#include <QStringList>

class LogRecorder {
public:
    explicit LogRecorder(const QString& category);
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    QStringList Lines() const;

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QString m_category;
    QtMessageHandler m_previous;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
