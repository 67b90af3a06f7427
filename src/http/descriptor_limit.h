#pragma once
// The process's descriptor limit and the connection cap it allows. Every
// connection takes a descriptor; files, the database and the log need some
// too, so the cap stays a reserve below the limit.

#include <cstddef>

namespace trelvo::http {

// Raises the soft RLIMIT_NOFILE to the hard limit (as far as the system
// allows) and returns the soft limit now in force; 0 when it is unlimited
// or cannot be read.
std::size_t raiseDescriptorLimit();

// Descriptors this process has open now (0 when it cannot tell).
std::size_t openDescriptorCount();

// Descriptors kept free for everything but connections, out of `limit`.
std::size_t descriptorReserve(std::size_t limit);

// The connection cap: `wanted`, lowered so that the connections, the
// descriptors already open and the reserve fit under `limit` (0: no limit);
// at least 1.
std::size_t connectionCap(std::size_t wanted, std::size_t limit, std::size_t inUse);

}  // namespace trelvo::http
