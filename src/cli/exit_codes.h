#pragma once
// Exit statuses of zantrel-isp-cli, in the sysexits tradition so that scripts
// can tell the failures apart.
#include "engine/failure_reason.h"

namespace zisp::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;        // the operation ran and failed
constexpr int kExitUsage = 64;         // bad command line
constexpr int kExitDataError = 65;     // bad input file
constexpr int kExitNoDevice = 69;      // no matching device attached
constexpr int kExitCantCreate = 73;    // a file the run needs (the device lock) could not be made
constexpr int kExitIoError = 74;       // the record file could not be written
constexpr int kExitTempFail = 75;      // device busy: another program runs on it; retry later
constexpr int kExitAccessDenied = 77;  // matching device present, but may not be opened

// The exit status of a run that failed for a cause the device link reported:
// 77 access (EACCES, EPERM), 69 the device went away (ENODEV, ENOENT,
// ESHUTDOWN), 75 busy (EBUSY), 74 a failed transfer (EIO, EPIPE); 1 otherwise.
inline int ExitStatusForLinkError(LinkErrorKind kind) {
  switch (kind) {
    case LinkErrorKind::Access: return kExitAccessDenied;
    case LinkErrorKind::Unplugged: return kExitNoDevice;
    case LinkErrorKind::Busy: return kExitTempFail;
    case LinkErrorKind::IoError: return kExitIoError;
    default: return kExitFailure;
  }
}

}  // namespace zisp::cli
