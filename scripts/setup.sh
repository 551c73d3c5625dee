#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12 as root. Safe to run
# again: it does nothing when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc python3 git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32 wine64
  llvm lld
  # Faster builds: a compiler cache and a faster linker (cmake/build_speed.cmake).
  ccache mold
  nlohmann-json3-dev libcli11-dev
  # The rule file of vcpctl rules, watch and serve (its headers; the tool
  # compiles the parser in).
  libtomlplusplus-dev
  # The Linux platform and its testbed: an emulated monitor under umockdev,
  # ddcutil as a peer, EDIDs read by edid-decode, makers' names from hwdata.
  umockdev libumockdev-dev ddcutil i2c-tools edid-decode hwdata
  # strace counts the sysfs scans of one vcpctl command in its tests.
  strace
  # The desktop on Linux: a real X server with a window manager for tests.
  libx11-dev libxres-dev libxrandr-dev libdrm-dev
  # The watcher and topology of the Linux platform speak X through xcb.
  libxcb1-dev libxcb-res0-dev libxcb-randr0-dev
  xvfb openbox xdotool x11-utils
  # The Windows tray's screenshot under Xvfb (import).
  imagemagick
  # Installing and packaging: the .deb's dependencies (dpkg-shlibdeps), the
  # consumer built through pkg-config, the manual page read back by man.
  dpkg-dev file pkgconf man-db groff-base
  # Wayland desktops, headless in tests: sway with its XWayland, KWin and
  # GNOME Shell, each with a private D-Bus daemon; the test clients are
  # built against wayland-client and the protocols' XML.
  sway xwayland kwin-wayland gnome-shell dbus-daemon libglib2.0-bin
  # The stand-in for the session service that the GNOME Shell extension's
  # tests talk to; its preferences opened as the Shell's own program opens
  # them (GTK 4 and libadwaita through gjs).
  python3-gi gjs gir1.2-gtk-4.0 gir1.2-adw-1
  libwayland-dev wayland-protocols plasma-wayland-protocols
  # D-Bus and udev for the platform (loaded at run time; the headers for the
  # build), logind mocked on a private system bus for sleep and wake.
  libsystemd-dev libudev-dev python3-dbusmock
  # vcpbridge.Service speaks D-Bus to the session service through jeepney.
  python3-jeepney
  # The Python package: tests, and a wheel built offline.
  python3-pytest python3-venv python3-build python3-setuptools python3-wheel
  # The .deb checked as a distribution would; shell completions tried in
  # each shell; the systemd user unit checked by systemd-analyze.
  lintian bash-completion zsh fish systemd
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
elif [[ -n "${need_update:-}" ]]; then
  apt-get update -qq
fi
