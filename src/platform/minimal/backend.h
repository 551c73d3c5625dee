// What the minimal backend's files share: their declarations, its one
// world, and the handles it gives (small fake addresses, never
// dereferenced).
#pragma once

#include <cstdint>

#include "platform/minimal/minimal.h"
#include "platform/platform.h"

namespace vcpb::minimal {

extern World g_world;

inline const auto kMonitor = reinterpret_cast<p::HMONITOR>(uintptr_t{0x10100});
inline const auto kPhysical = reinterpret_cast<p::HANDLE>(uintptr_t{0x50001});
inline const auto kWindow = reinterpret_cast<p::HWND>(uintptr_t{0x30001});
inline const auto kProcess = reinterpret_cast<p::HANDLE>(uintptr_t{0x40001});
constexpr uintptr_t kHookBase = 0x60000;
constexpr p::DWORD kProcessId = 4242;

constexpr char16_t kDeviceName[] = u"\\\\.\\DISPLAY1";
constexpr char16_t kMakerDeviceId[] = u"MONITOR\\OVX3D21\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";

template <std::size_t N>
void copy_text(p::WCHAR *to, const char16_t (&from)[N]) {
    for (std::size_t i = 0; i < N; ++i) to[i] = from[i];
}

}  // namespace vcpb::minimal

namespace vcpb::platform::minimal {

VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION)

}  // namespace vcpb::platform::minimal
