// platform/Backend.h -- what each backend (posix/, win32/) gives the common
// part of the seam. Included by platform/ only; nothing above it sees this.
#ifndef MORVATCH_PLATFORM_BACKEND_H
#define MORVATCH_PLATFORM_BACKEND_H

#include "platform/os.h"

namespace os {
namespace backend {

// The backend's own functions, one per entry. The table is constant-
// initialised (it holds only addresses of the backend's functions), so it
// is complete before any static constructor runs.
const CallTable& DefaultTable();

}  // namespace backend
}  // namespace os

#endif  // MORVATCH_PLATFORM_BACKEND_H
