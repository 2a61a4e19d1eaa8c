#!/usr/bin/env python3
"""The far end of a serial line for the Windows port tests.

Makes a pseudo-terminal and links its serial side into the Wine prefix as a
COM port (PREFIX/dosdevices/comN). Every line that arrives ending in CR gets
an answer ending in CR: "SPEED?" the speed the port is set to, as the master
side sees it; "HIDE <ms>" comes back as it is once the link is removed, and
the link returns after that many milliseconds; "BYE" ends the peer; any
other line comes back as it is. The peer also ends by itself after its time,
and removes the link.

    serial_peer.py PREFIX COMn [SECONDS]
"""
import os
import pty
import select
import sys
import termios
import time
import tty


def main():
    prefix, com = sys.argv[1], sys.argv[2].lower()
    life = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    master, slave = pty.openpty()
    # Raw from the start; the Win32 side's settings then apply on top. The
    # peer keeps the serial side open itself, so that the master never reads
    # EIO while the port is closed on the Windows side.
    tty.setraw(slave)
    link = os.path.join(prefix, "dosdevices", com)
    os.symlink(os.ttyname(slave), link + ".new")
    os.rename(link + ".new", link)
    speeds = {getattr(termios, n): int(n[1:]) for n in dir(termios) if n[:1] == "B" and n[1:].isdigit()}
    pending = b""
    deadline = time.monotonic() + life
    hidden_until = None
    try:
        while time.monotonic() < deadline:
            if hidden_until is not None and time.monotonic() >= hidden_until:
                os.rename(link + ".away", link)
                hidden_until = None
            ready, _, _ = select.select([master], [], [], 0.01)
            if not ready:
                continue
            try:
                pending += os.read(master, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            while b"\r" in pending:
                line, pending = pending.split(b"\r", 1)
                if line == b"BYE":
                    return
                if line == b"SPEED?":
                    line = str(speeds.get(termios.tcgetattr(master)[5], 0)).encode()
                elif line.startswith(b"HIDE "):
                    os.rename(link, link + ".away")
                    hidden_until = time.monotonic() + int(line[5:]) / 1000.0
                os.write(master, line + b"\r")
    finally:
        for path in (link, link + ".away"):
            try:
                os.unlink(path)
            except OSError:
                pass


if __name__ == "__main__":
    main()
