// A scanned folder tree (files::FolderTree) as part of a libisofs image: its
// folders and files are made from the scan, so libisofs never walks the disk,
// and its files are read only while the image is written, each opened for that
// moment alone and read in large pieces.
#pragma once

#include <cstddef>
#include <memory>

#include <sys/types.h>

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

// Adds the children of the tree's top folder into `dir`, as the scan listed
// them and as the files are now: each file is looked at once (a file removed
// since the scan, or no longer a file, is left out, and so is a removed folder
// with what it held; the size and times are the file's own now). A file or
// folder that cannot be read fails the call. `top` is the top folder, open; it
// is closed here. While the image is written, a file that does not give
// exactly the bytes the image holds of it is reported to `faults`. Returns a
// libisofs result (negative: failure). The files added and their bytes are
// added to `content` when the whole tree went in.
int AddScannedTree(Iso_Image* image, Iso_Dir* dir, const std::shared_ptr<const files::FolderTree>& tree, int top,
                   std::shared_ptr<ImageFaults> faults, ImageContent* content);

// Gives an image node the mode bits, owner and times of a file's status.
void SetNodeStatus(Iso_Node* node, const struct stat& status);

} // namespace disc
