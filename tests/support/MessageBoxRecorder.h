// Replaces the program's message box for the lifetime of the object: every box
// is recorded and answered with OK at once.
#pragma once

#include <QList>
#include <QString>

#include "platform/MessageBox.h"

struct RecordedBox {
    QString text;
    QString caption;
    unsigned type = 0;
};

class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    QList<RecordedBox> boxes;
    // Called while a box is "open", before it is answered (may be empty).
    std::function<void(const RecordedBox&)> onBox;

private:
    MessageBoxFunction m_previous;
};
