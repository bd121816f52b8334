// A file of the local disk opened read-only as an IFileStream.
#pragma once

#include <memory>

#include "disc/service/DiscService.h"

namespace disc {

// Opens an existing regular file (a link to a file opens the file it names).
HRESULT OpenLocalFileStream(const QString& path, std::shared_ptr<IFileStream>* stream);

} // namespace disc
