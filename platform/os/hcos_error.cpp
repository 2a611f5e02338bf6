/*
 * Maps C library errno values onto the Win32 error numbers of hcos_error.h; several errno values
 * share one Win32 number, and any value not listed, negative ones included, becomes
 * kErrorGenFailure.
 */
#include "hcos_error.h"

#include <cerrno>

namespace hcos {

uint32_t win32ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    // A folder met where a file was expected is reported as access denied.
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    default: return kErrorGenFailure;
    }
}

} // namespace hcos
