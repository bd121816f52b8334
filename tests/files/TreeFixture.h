// Builds file trees for the file-collection and partner tests: files of a given
// size (sparse, so gigabytes cost nothing), folders, links, read-only modes,
// and folder chains longer than the kernel's single-call path limit.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tree {

// A file of `size` bytes (a hole, not data), with its folders.
bool MakeFile(const QString& path, qint64 size = 0);
bool MakeDir(const QString& path);
// A symbolic link at `link` that points to `target`.
bool MakeLink(const QString& target, const QString& link);
// Takes the owner's write permission away (read-only in the attribute word).
bool MakeReadOnly(const QString& path);
// Whether anything, a dangling link included, exists at a short path.
bool Exists(const QString& path);

// Removes a test's tree whatever its modes and depth (permissions are given
// back first).
void RemoveTree(const QString& path);

// A temporary folder that goes whole at the end, read-only parts included
// (a QTemporaryDir leaves behind what its owner may not write, such as trees
// read back from a disc image).
class ScratchDir : public QTemporaryDir {
public:
    ScratchDir() = default;
    ~ScratchDir() { RemoveTree(path()); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// Below `base`, a chain of folders with 200-character names whose full path is
// at least `length` characters; returns the deepest folder. Each folder of the
// chain also holds a file "f" of 1 byte.
QString MakeDeepChain(const QString& base, int length);

// Runs file-system checks as an unprivileged user for its lifetime when the
// tests run as root (whose access checks would pass everything), so that a
// folder without permissions is really unreadable. Nothing for other users.
class Unprivileged {
public:
    Unprivileged();
    ~Unprivileged();
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool m_switched = false;
};

} // namespace tree
