// The MCCS VCP codes the library names. 0xE0 to 0xEF are the maker's.
#pragma once

#include <cstdint>

namespace vcpb::vcp {

constexpr uint8_t kSaturation = 0x8A;
constexpr uint8_t kSpeakerVolume = 0x62;
// Six-axis codes rise in the axis order red, yellow, green, cyan, blue,
// magenta, not in the R G B C Y M order of the exports.
constexpr uint8_t kSaturationRed = 0x59;
constexpr uint8_t kSaturationYellow = 0x5A;
constexpr uint8_t kSaturationGreen = 0x5B;
constexpr uint8_t kSaturationCyan = 0x5C;
constexpr uint8_t kSaturationBlue = 0x5D;
constexpr uint8_t kSaturationMagenta = 0x5E;
constexpr uint8_t kHueRed = 0x9B;
constexpr uint8_t kHueYellow = 0x9C;
constexpr uint8_t kHueGreen = 0x9D;
constexpr uint8_t kHueCyan = 0x9E;
constexpr uint8_t kHueBlue = 0x9F;
constexpr uint8_t kHueMagenta = 0xA0;
constexpr uint8_t kPowerMode = 0xD6;
constexpr uint8_t kDisplayMode = 0xE0;
constexpr uint8_t kAmbitrack = 0xE1;
constexpr uint8_t kNightveil = 0xE2;
constexpr uint8_t kColorProfile = 0xE3;
constexpr uint8_t kGamma = 0xE4;
constexpr uint8_t kEconomy = 0xE5;
constexpr uint8_t k3DFunction = 0xE6;
constexpr uint8_t k3DFormat = 0xE7;
constexpr uint8_t k3DInvert = 0xE8;
constexpr uint8_t kInputSource = 0xE9;
constexpr uint8_t kSupportDisplayMode = 0xEA;
constexpr uint8_t kSupportGamma = 0xEB;
constexpr uint8_t kSupport3DFunction = 0xEC;
constexpr uint8_t kSupportInputSource = 0xED;
constexpr uint8_t kIsProjectorModel = 0xEE;
constexpr uint8_t kSupportLowdraw = 0xEF;

}  // namespace vcpb::vcp
