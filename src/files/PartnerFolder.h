// What a partner may hand over: a folder that Exit may remove. Checked when the
// request arrives and again at Exit, by the folders' identities on the disk
// (device and inode), so that no spelling of a path and no link gets around it.
#pragma once

#include <QString>

// Why a folder may neither be handed over nor removed at Exit, as a short text;
// empty when it may. Refused: the root folder; the home folder ($HOME, and the
// account's home) or a folder above it; the program folder or a folder above
// it; anything inside the program folder or inside the viewer bundle (which
// may be a link to another place), and a folder above the viewer bundle; a
// mount point. A folder named through a link is judged by what the link
// points to, and the link by where it lies.
QString UnsafeFolderReason(const QString& folder);
