// What a partner may hand over: a folder that Exit may remove. Checked when the
// request arrives and again at Exit, by the folders' identities on the disk
// (device and inode), so that no spelling of a path and no link gets around it.
#pragma once

#include <QString>

#include "files/Files.h"

// Why a folder may neither be handed over nor removed at Exit, as a short text;
// empty when it may. Refused: the root folder and every folder directly in it;
// the system's trees and everything inside them (a file system mounted below
// /run/media excepted, never /run/media or a folder of its own file system);
// the home folder ($HOME, and every account's home) or a folder above it; the
// program folder or a folder above it; anything inside the program folder or
// inside the viewer bundle (which may be a link to another place), and a
// folder above the viewer bundle; Velmora's own folders (the journal's, the
// partner socket's, the cache folder's), a folder above one or inside one; a
// mount point. A folder named through a link is judged by what the link points
// to, and the link by where it lies. Every rule is applied where the path
// leads and again where the folder really lies (files::RealPlace), so that a
// bind mount does not show a system folder under another name.
QString UnsafeFolderReason(const QString& folder);

// Removes the partner's folder with what may go of it (files::RemoveTree),
// unless it is a folder that must never go (UnsafeFolderReason); 0 when the
// folder itself went, else -1.
int RemoveFolderTree(const QString& path);
// The same for a folder pinned when it was handed over: removed only where it
// was and only if it is still that folder; anything else is left and logged,
// and so is a folder that could not be removed whole (one line: how many
// entries stayed and why).
int RemoveFolderTree(const files::PinnedFolder& folder);
