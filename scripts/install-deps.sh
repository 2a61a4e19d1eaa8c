#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine: the
# native toolchain, the mingw-w64 cross toolchain for Vardeno.dll, Wine to
# run the Windows tests, and the Russian UTF-8 locale (under it Wine's ANSI
# code page is 1251, the one the Windows build's texts are written in).
set -euo pipefail
packages=(cmake ninja-build g++ googletest binutils
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 locales python3)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
# Without the generated locale Wine silently falls back to code page 1252.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf8'; then
    if grep -q '^# *ru_RU\.UTF-8 UTF-8' /etc/locale.gen; then
        $SUDO sed -i 's/^# *ru_RU\.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
    elif ! grep -q '^ru_RU\.UTF-8 UTF-8' /etc/locale.gen; then
        echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    $SUDO locale-gen
fi
