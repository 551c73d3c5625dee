// Where the sun is, computed on the machine from latitude and longitude
// with NOAA's solar equations (the ones of its solar calculator: accurate
// to about a minute for events between latitudes 72 N and 72 S, and to
// some minutes nearer the poles). Times are Unix seconds (UTC).
#pragma once

#include <cstdint>
#include <optional>

namespace vcpctl::rules::sun {

// The elevation of the sun's centre above the horizon, in degrees, with
// the atmosphere's refraction; negative below the horizon.
double elevation(double latitude, double longitude, int64_t when);

// The apparent elevation at which the sun's upper edge meets the horizon:
// what sunrise and sunset mean.
constexpr double kHorizon = -0.833;
// Civil twilight: dawn and dusk.
constexpr double kCivilTwilight = -6.0;

enum class Crossing { rising, setting };

// The first time in [from, to) at which the sun passes `degrees` of
// elevation, rising or setting; nothing when it does not in that span
// (polar day or night, or an elevation above the day's highest). A span of
// a day or two is what the schedule asks.
std::optional<int64_t> crossing(double latitude, double longitude, double degrees, Crossing direction, int64_t from,
                                int64_t to);

// Solar noon (the sun at its highest) in [from, to), if any.
std::optional<int64_t> noon(double latitude, double longitude, int64_t from, int64_t to);

}  // namespace vcpctl::rules::sun
