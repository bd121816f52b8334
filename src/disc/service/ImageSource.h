// The writer's data source between libisofs and libburn. It hands the image to
// libburn unchanged, taking it from libisofs' ring buffer in large pieces: the
// writer thread of libisofs puts the image in 2 KiB at a time, and a reader that
// took each piece as it came would wake, and fight for the ring's lock, for
// every one of them. When the write is checked it also hashes every byte on its
// way (see BlockHashes).
#pragma once

#include <libburn/libburn.h>

namespace disc {

class IsoImageStream;

namespace detail {

class BlockHashes;

// A source for the image, released with burn_source_free before the image
// goes. `hashes` may be null: nothing is hashed then.
burn::burn_source* NewImageSource(IsoImageStream& image, BlockHashes* hashes);

} // namespace detail
} // namespace disc
