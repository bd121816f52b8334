/*
 * Captures the messages of one logging category by installing a process-wide message handler. The
 * handler reaches the live recorder through a file-level pointer, and it passes the messages of
 * other categories to the handler that was installed before.
 */
#include "LogRecorder.h"

#include <QLoggingCategory>

namespace {
LogRecorder* g_recorder = nullptr;
} // namespace

LogRecorder::LogRecorder(const QString& category) : m_category(category)
{
    // This replaces all filter rules with one that enables every level of the category.
    QLoggingCategory::setFilterRules(QStringLiteral("%1=true").arg(category));
    g_recorder = this;
    m_previous = qInstallMessageHandler(&LogRecorder::Handle);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(m_previous);
    g_recorder = nullptr;
    // Clears every filter rule, not only the one set in the constructor.
    QLoggingCategory::setFilterRules(QString());
}

QStringList LogRecorder::Lines() const
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void LogRecorder::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogRecorder* recorder = g_recorder;
    if (recorder && context.category && recorder->m_category == QLatin1String(context.category)) {
        // Messages may come from other threads, so the list is guarded by the same mutex Lines
        // takes.
        const std::lock_guard lock(recorder->m_mutex);
        recorder->m_lines.append(message);
        return;
    }
    if (recorder && recorder->m_previous)
        recorder->m_previous(type, context, message);
}
