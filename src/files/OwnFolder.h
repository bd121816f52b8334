// A folder of Velmora's own for this user alone: the journal's and the partner
// socket's. Nobody else may own it, place a link there or read it.
#pragma once

#include <QByteArray>
#include <QString>

#include "files/Descriptor.h"

namespace files {

// Opens the folder at `path` (absolute), making it and every missing folder
// above it with mode 0700. A folder is never made inside a folder that belongs
// to another user (root's folders are trusted by everyone): root started with
// a user's environment leaves that user's folders alone. The folder must be a
// real folder (not a link) owned by this user; a looser mode is set back to
// 0700. On failure the descriptor is -1 and `why` says why, naming the folder.
Descriptor OpenOwnFolder(const QByteArray& path, QString* why);

} // namespace files
