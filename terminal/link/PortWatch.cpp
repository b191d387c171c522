#include "PortWatch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#endif

namespace tavrel {

bool PortDeviceGone(CommHandle handle, const std::string& devicePath)
{
    if (handle == kInvalidHandle)
        return true;
#ifdef _WIN32
    (void)devicePath;
    // A removed device fails every call on its handle; a quiet one answers.
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, &status) == 0;
#else
    pollfd p{static_cast<int>(handle), 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    struct stat st {};
    return !devicePath.empty() && ::stat(devicePath.c_str(), &st) != 0;
#endif
}

bool PortDevicePresent(const std::string& devicePath)
{
#ifdef _WIN32
    (void)devicePath;
    return true;
#else
    struct stat st {};
    return !devicePath.empty() && ::stat(devicePath.c_str(), &st) == 0;
#endif
}

}  // namespace tavrel
