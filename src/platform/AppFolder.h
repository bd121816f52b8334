// The program folder: the executable's folder with exactly one trailing "/".
// Set once by start-up; file and folder names are appended to it directly.
#pragma once

#include <QString>

extern QString g_strAppFolder;

// The INI file beside the program: its skin and its burn settings.
QString ProfilePath();

// Makes the executable's folder the working folder (links resolved).
void MoveToProgramFolder();

// The working folder as a folder text: with a trailing "/" added unless it is "/".
QString CurrentFolderText();
