#include "files/FileListBox.h"

void CFileListBox::Attach(QWidget* widget)
{
    CListBox::Attach(widget);
}
