// The backends' tables, and the one a build puts in force by default.
//
// Each build carries the tables of its backends:
//   the Windows DLL         win32 only;
//   the native library      simulated (and linux where it is built), chosen
//                           at the first platform call (native_choice.cpp);
//   the measuring builds    minimal only (benchmarks, allocation counts).
#pragma once

#include "platform/platform.h"

namespace vcpb::platform {

extern const Platform win32_platform;
extern const Platform simulated_platform;
extern const Platform minimal_platform;
extern const Platform linux_platform;

// The table the build puts in force at its first platform call. Defined once
// per build: by the win32 and minimal backends, which are alone in theirs,
// and by native_choice.cpp for the native library.
const Platform &default_platform();

}  // namespace vcpb::platform
