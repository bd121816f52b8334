// A scanned folder tree (files::FolderTree) as part of a libisofs image: its
// folders and files are made from the scan, so libisofs never walks the disk,
// and its files are read only while the image is written, each opened for that
// moment alone and read in large pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <sys/types.h>

#include <QString>

#include "disc/service/DiscService.h"
#include "files/FolderTree.h"

struct Iso_Image;
struct Iso_Dir;
struct Iso_Node;
struct iso_stream;
struct IsoStream_Iface;
struct stat;

namespace disc {

class ImageFaults;
struct ImageContent;
class ImageChanges;

// Where a folder's entries go: one libisofs folder for every tree, or (below a
// folder whose Joliet name differs from its Rock Ridge name) a folder of the
// Rock Ridge and ISO 9660 trees and another one of the Joliet tree.
struct ImagePlace {
    Iso_Dir* rockRidge;
    Iso_Dir* joliet;
    QString windowsPath; // the folder as Windows shows its path: "D:\" and the Joliet names
    bool longPath = false; // the folder's path is already reported as too long for Windows
};

// Adds a node named `name` into a folder; a libisofs result.
using MakeNode = std::function<int(Iso_Dir* dir, const char* name, Iso_Node** node)>;
// Adds an entry under its names: one node when every tree has the same name,
// else a node of each name, each hidden from the other's tree. `nodes` gets
// the Rock Ridge node and the Joliet node (the same one when shared). Returns
// a libisofs result; on a failure nothing of the entry stays.
int AddNamed(const ImagePlace& place, const QString& rockRidge, const QString& joliet, const MakeNode& make,
             Iso_Node* nodes[2]);

// A path Windows cannot open: this many characters or more, "D:\" included
// (its limit counts the terminating NUL).
constexpr qsizetype kWindowsPathChars = 260;

// The file-system number of every stream the service makes for libisofs.
// Arbitrary, but not one of the numbers libisofs uses for its own sources.
constexpr unsigned kUserStreamFsId = 0x56454C; // "VEL"

// Reserves `count` inode numbers for streams and returns the first. libisofs
// writes streams with the same identity (file system, device, inode) and size
// only once, so every stream carries a number no other stream has.
ino_t ReserveStreamInodes(std::size_t count);

// A stream of the service's own for libisofs (one reference, the caller's),
// or nullptr when out of memory. `data` is what the class's callbacks get
// back with StreamData.
iso_stream* NewStream(IsoStream_Iface* streamClass, void* data);
void* StreamData(iso_stream* stream);
IsoStream_Iface* StreamClass(iso_stream* stream);

// Adds the children of the tree's top folder into `place`, as the scan listed
// them and as the files are now: each file is looked at once (a file removed
// since the scan, or no longer a file, is left out, and so is a removed folder
// with what it held; the size and times are the file's own now). A file or
// folder that cannot be read fails the call. `top` is the top folder, open; it
// is closed here. While the image is written, a file that does not give
// exactly the bytes the image holds of it is reported to `faults`. Returns a
// libisofs result (negative: failure). Every name, date and item the disc
// holds differently from the disk goes to `changes`; the files added and their
// bytes are added to `content` when the whole tree went in.
int AddScannedTree(Iso_Image* image, const ImagePlace& place, const std::shared_ptr<const files::FolderTree>& tree,
                   int top, std::shared_ptr<ImageFaults> faults, ImageChanges& changes, ImageContent* content);

// Gives an image node the type and times of a file's status, with modes that
// let anybody read it (files 0444, or 0555 with any execute bit; folders 0555)
// and owner and group 0. A modification time before 1900 or after 2155, which
// no tree of the disc can hold, is moved to the nearest one it can; false then.
bool SetNodeStatus(Iso_Node* node, const struct stat& status);
// The change of a date SetNodeStatus moved, for the entry at `source`.
ImageChange ClampedDate(const QString& source, const struct stat& status);

} // namespace disc
