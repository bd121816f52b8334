// The writer's data source for libburn: it hands libburn the image as its
// feed gives it (the one stream of an image, taken from libisofs' ring buffer
// in large pieces, or one of several streams of the same image), unchanged,
// and watches libburn's write thread.
#pragma once

#include <chrono>

#include <libburn/libburn.h>

namespace disc {

namespace detail {

class ImageFeed;

// A source for the image, released with burn_source_free before the feed goes.
burn::burn_source* NewImageSource(ImageFeed& image);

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
