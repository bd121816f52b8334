// Where a folder really lies. A bind mount shows a folder of one file system at
// a second place; a check that walks ".." from there never meets the folders
// that really hold it. The mount table tells which part of its file system a
// mount shows, and so where the same folder lies when seen through the mount
// that shows the most of that file system.
#pragma once

#include <QString>

namespace files {

// The folder at `path` (links resolved) named through the mount of its file
// system that shows the most of it (the smallest root, then the shortest mount
// point): the path itself when no such mount shows more, e.g. "/etc/ssl/certs"
// for "/x/certs" with /etc/ssl bound at /x. Empty when the path names no
// folder or the mount table (/proc/self/mountinfo) cannot be read.
QString RealPlace(const QString& path);

} // namespace files
