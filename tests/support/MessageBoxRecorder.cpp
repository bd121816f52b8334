/*
 * Installs a message box function that records each box and answers it, then restores the previous
 * function on destruction.
 */
#include "MessageBoxRecorder.h"

#include "platform/Win.h"

MessageBoxRecorder::MessageBoxRecorder()
{
    m_previous = SetMessageBoxFunction([this](QWidget*, const QString& text, const QString& caption,
                                              unsigned type) {
        boxes.append({text, caption, type});
        if (onBox)
            onBox(boxes.last());
        // OK is returned whatever buttons the box's type asks for.
        return IDOK;
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    SetMessageBoxFunction(m_previous);
}
