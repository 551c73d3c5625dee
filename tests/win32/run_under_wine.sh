#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of the build's own.
#
#   run_under_wine.sh PREFIX --init [win32|win64]   create the prefix (once), 32-bit
#                                                   unless win64 is asked for
#   run_under_wine.sh PREFIX --stop                 end the prefix's wineserver
#   run_under_wine.sh PREFIX [--native-dxva2] PROGRAM [ARGS...]
#
# A 64-bit prefix runs 64-bit programs (and 32-bit ones); the architecture
# is the prefix's own once it exists. A program that crashes ends there and
# then, with a failure status: Wine's debugger, which it would start
# instead, waits for the timeout with no console to talk to.
#
# No X display is needed: the prefix uses Wine's display-less driver. --native-dxva2 makes Wine load a dxva2.dll
# found beside PROGRAM instead of its own.
set -euo pipefail

prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
--init)
  arch=${2:-win32}
  if [[ $arch != win32 && $arch != win64 ]]; then
    echo "run_under_wine.sh: unknown architecture $arch" >&2
    exit 2
  fi
  export WINEARCH=$arch
  # A prefix of the other architecture is made again.
  if [[ -f "$prefix/system.reg" ]] && ! grep -qx "#arch=$arch" "$prefix/system.reg"; then
    rm -rf "$prefix"
  fi
  # wineboot would offer to install the .NET and HTML engines; without a
  # display that prompt could wait forever, so both are disabled, and the
  # whole boot is bounded.
  if [[ ! -f "$prefix/system.reg" ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    WINEDLLOVERRIDES="mscoree=d;mshtml=d" timeout 300 wineboot --init >/dev/null 2>&1 || {
      echo "wineboot failed or timed out" >&2
      exit 1
    }
  fi
  # Wine's display-less driver, so that programs can make windows (and
  # bring them to the foreground) with no X server.
  if ! grep -q '"Graphics"="null"' "$prefix/user.reg" 2>/dev/null; then
    timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  fi
  timeout 60 wineserver --wait
  exit 0
  ;;
--stop)
  wineserver --kill 2>/dev/null || true
  exit 0
  ;;
--native-dxva2)
  shift
  export WINEDLLOVERRIDES="dxva2=n,b;winedbg.exe=d"
  ;;
*)
  export WINEDLLOVERRIDES="dxva2=b;winedbg.exe=d"
  ;;
esac

program=$1
shift
cd "$(dirname "$program")"
exec timeout 120 wine "./$(basename "$program")" "$@"
