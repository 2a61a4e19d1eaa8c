// Modem lines, break and flushing.
#include "serial/posix/PortImpl.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace Serial {

// Reads the whole modem status mask and tests one bit. A closed port returns false and records
// nothing, so a false result alone does not tell a low line from a closed port or a failed
// request.
bool Port::PortImpl::getModemLine(int bit, const char* prefix)
{
    if (!opened)
        return false;
    int status = 0;
    if (::ioctl(fd, TIOCMGET, &status) == -1) {
        recordErrnoText(prefix, errno);
        return false;
    }
    return (status & bit) != 0;
}

// TIOCMBIS raises and TIOCMBIC lowers only the bits set in the mask, which the request takes by
// pointer; the other modem lines keep their state.
void Port::PortImpl::setModemLine(int bit, bool level, const char* prefixSet, const char* prefixClear)
{
    if (!opened)
        return;
    if (::ioctl(fd, level ? TIOCMBIS : TIOCMBIC, &bit) == -1)
        recordErrnoText(level ? prefixSet : prefixClear, errno);
}

bool Port::PortImpl::getCTS()
{
    return getModemLine(TIOCM_CTS, "getCTS failed on a call to ioctl(TIOCMGET): ");
}

bool Port::PortImpl::getDSR()
{
    return getModemLine(TIOCM_DSR, "getDSR failed on a call to ioctl(TIOCMGET): ");
}

bool Port::PortImpl::getRI()
{
    return getModemLine(TIOCM_RI, "getRI failed on a call to ioctl(TIOCMGET): ");
}

bool Port::PortImpl::getCD()
{
    return getModemLine(TIOCM_CD, "getCD failed on a call to ioctl(TIOCMGET): ");
}

void Port::PortImpl::setRTS(bool level)
{
    setModemLine(TIOCM_RTS, level, "setRTS failed on a call to ioctl(TIOCMBIS): ",
                 "setRTS failed on a call to ioctl(TIOCMBIC): ");
}

void Port::PortImpl::setDTR(bool level)
{
    setModemLine(TIOCM_DTR, level, "setDTR failed on a call to ioctl(TIOCMBIS): ",
                 "setDTR failed on a call to ioctl(TIOCMBIC): ");
}

void Port::PortImpl::setBreak(bool level)
{
    if (!opened)
        return;
    if (::ioctl(fd, level ? TIOCSBRK : TIOCCBRK) == -1)
        recordErrnoText(level ? "setBreak failed on a call to ioctl(TIOCSBRK): "
                              : "setBreak failed on a call to ioctl(TIOCCBRK): ",
                        errno);
}

bool Port::PortImpl::waitForChange()
{
    const char* prefix = "waitForDSR failed on a call to ioctl(TIOCMIWAIT): ";
    // A closed port has no descriptor to wait on; report it as the request
    // would, without handing the kernel a number that may belong to another
    // file by now.
    if (!opened || fd < 0) {
        recordErrnoText(prefix, EBADF);
        return false;
    }
    // Waits for a change on any of the four input lines, with no deadline, so the caller stays
    // blocked until one changes or the request fails.
    if (::ioctl(fd, TIOCMIWAIT, TIOCM_CD | TIOCM_DSR | TIOCM_RI | TIOCM_CTS) == -1) {
        recordErrnoText(prefix, errno);
        return false;
    }
    return true;
}

// Blocks until queued output has gone out; unlike the line calls above, a failure here records
// nothing.
void Port::PortImpl::flush()
{
    if (opened)
        ::tcdrain(fd);
}

void Port::PortImpl::flushInput()
{
    if (opened)
        ::tcflush(fd, TCIFLUSH);
}

void Port::PortImpl::flushOutput()
{
    if (opened)
        ::tcflush(fd, TCOFLUSH);
}

void Port::PortImpl::sendBreak(int duration)
{
    // Integer division, so 10 passes 2 and anything under 4 passes 0; the result is not checked.
    if (opened)
        ::tcsendbreak(fd, duration / 4);
}

} // namespace Serial
