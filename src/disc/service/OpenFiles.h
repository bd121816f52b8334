// Which processes have a file open, read from /proc: only among the processes
// this user may look at (all of them for root).
#pragma once

#include <functional>
#include <optional>

#include <QString>

struct stat;

namespace disc::detail {

// The name of a process that has a file open whose status (as stat(2) gives
// it) `matches`; none when no process the user may look at has one.
std::optional<QString> ProcessHolding(const std::function<bool(const struct stat&)>& matches);

} // namespace disc::detail
