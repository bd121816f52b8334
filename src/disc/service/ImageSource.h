// The writer's data source between libisofs and libburn. It hands the image to
// libburn unchanged, taking it from libisofs' ring buffer in large pieces: the
// writer thread of libisofs puts the image in 2 KiB at a time, and a reader that
// took each piece as it came would wake, and fight for the ring's lock, for
// every one of them. When the write is checked it also hashes every byte on its
// way (see BlockHashes).
#pragma once

#include <chrono>

#include <libburn/libburn.h>

namespace disc {

class IsoImageStream;

namespace detail {

class BlockHashes;

// A source for the image, released with burn_source_free before the image
// goes. `hashes` may be null: nothing is hashed then.
burn::burn_source* NewImageSource(IsoImageStream& image, BlockHashes* hashes);

// libburn's write thread, as the source sees it: the one thread besides its
// maker that uses it.
//
// Whether that thread has begun: a write that libburn started has, even when
// it has already ended (a small image is written in a moment), while a write
// that libburn turned down has not.
bool WriteThreadBegan(burn::burn_source* source);
// Waits, at most `limit`, until that thread has ended; true when it has, or
// when it never began. libburn marks a drive idle a moment before its write
// thread lets go of the drive, and that thread marks the drive idle once more
// on its way out, over whatever job has begun on the drive meanwhile (libburn
// may give the next drive the same place): a write begun then would look
// ended, or not begun, while it runs.
bool WaitForWriteThreadEnd(burn::burn_source* source, std::chrono::milliseconds limit);

} // namespace detail
} // namespace disc
