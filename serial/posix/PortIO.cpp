// Reading and writing under deadlines on the non-blocking descriptor.
#include "serial/posix/PortImpl.h"
#include "serial/posix/Timing.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace Serial {

namespace {

// Waits in the kernel until the descriptor is ready for `events` or the
// time is up. poll, unlike select, takes a descriptor of any number, so a
// host that holds a thousand files still gets real waits. Returns what
// ppoll returns.
int waitFor(int fd, short events, unsigned int timeoutMs)
{
    pollfd watched{fd, events, 0};
    const timespec wait = timespec_from_ms(timeoutMs);
    return ::ppoll(&watched, 1, &wait, nullptr);
}

// Nothing was there after all, or a signal came: not a device failure.
bool transient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A line that has hung up or failed stays so until it is opened again, and
// every wait on it returns at once: rather than spin on it, sleep out what
// is left of the deadline, so that the call still ends when it always did.
void sleepOut(const MillisecondTimer& total)
{
    for (int64_t left = total.remaining(); left > 0; left = total.remaining()) {
        const timespec pause = timespec_from_ms(static_cast<unsigned int>(left));
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

size_t Port::PortImpl::read(unsigned char* buf, size_t size)
{
    if (!opened) {
        recordError(portErrorCode, "Port is not open!");
        return 0;
    }
    const MillisecondTimer total(
        transferTimeoutMs(timeout.readTimeoutConstant, timeout.readTimeoutMultiplier, size));

    // Whatever is already waiting is taken without any wait.
    const ssize_t first = ::read(fd, buf, size);
    size_t count = first > 0 ? static_cast<size_t>(first) : 0;

    while (count < size) {
        const int64_t left = total.remaining();
        if (left <= 0)
            return count;
        const uint32_t wait = timeout.interByteTimeout < static_cast<uint64_t>(left)
                                  ? timeout.interByteTimeout
                                  : static_cast<uint32_t>(left);
        // The inter-byte limit only caps each wait; the total deadline ends the read.
        if (!waitReadable(wait))
            continue;

        // Without an inter-byte limit, let the rest of a burst arrive so that
        // one system read fetches it.
        if (size > 1 && timeout.interByteTimeout == std::numeric_limits<uint32_t>::max()) {
            const size_t waiting = available();
            if (count + waiting < size)
                waitByteTimes(size - count - waiting);
        }

        const ssize_t got = ::read(fd, buf + count, size - count);
        if (got > 0) {
            count += static_cast<size_t>(got);
            continue;
        }
        // Nothing after reported readiness is a hang-up, which sets no
        // errno: the code says what happened instead of a leftover value.
        const int error = got == 0 ? EIO : errno;
        if (transient(error))
            continue;
        recordErrno("device reports readiness to read but returned no data (device disconnected?): ", error);
        sleepOut(total);
        return count;
    }
    return count;
}

size_t Port::PortImpl::write(const unsigned char* data, size_t length)
{
    if (!opened) {
        recordError(portErrorCode, "Port is not open!");
        return 0;
    }
    const MillisecondTimer total(
        transferTimeoutMs(timeout.writeTimeoutConstant, timeout.writeTimeoutMultiplier, length));
    if (length == 0)
        return 0;

    size_t count = 0;
    for (;;) {
        const int64_t left = total.remaining();
        if (left <= 0)
            return count;

        const int ready = waitFor(fd, POLLOUT, static_cast<unsigned int>(left));
        if (ready == 0)
            return count;
        if (ready < 0)
            continue;

        const ssize_t put = ::write(fd, data + count, length - count);
        if (put > 0) {
            count += static_cast<size_t>(put);
            if (count == length)
                return count;
        } else {
            // A write of nothing sets no errno: report it as the I/O error it is.
            const int error = put == 0 ? EIO : errno;
            if (!transient(error)) {
                recordError(static_cast<unsigned long>(error),
                            "device reports readiness to write but returned no data (device disconnected?)");
                sleepOut(total);
                return count;
            }
        }
    }
}

bool Port::PortImpl::waitReadable(unsigned int timeout)
{
    if (!opened || fd < 0)
        return false;
    const int ready = waitFor(fd, POLLIN, timeout);
    if (ready == 0)
        return false;
    if (ready < 0)
        // Any fault but a signal is left to the read that follows to record.
        return errno != EINTR;
    // Input, or a hang-up or fault that the read that follows meets and
    // records.
    return true;
}

void Port::PortImpl::waitByteTimes(size_t count)
{
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    const uint64_t nanos = (byteTimeNs != 0 && count > most / byteTimeNs) ? most : count * byteTimeNs;
    timespec pause;
    pause.tv_sec = static_cast<time_t>(nanos / 1000000000u);
    pause.tv_nsec = static_cast<long>(nanos % 1000000000u);
    ::pselect(0, nullptr, nullptr, nullptr, &pause, nullptr);
}

size_t Port::PortImpl::available()
{
    if (!opened)
        return 0;
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) == -1) {
        recordErrno("Error while checking status of the serial port: ", errno);
        return 0;
    }
    return count > 0 ? static_cast<size_t>(count) : 0;
}

} // namespace Serial
