#include "rules/sun.h"

#include <cmath>

namespace vcpctl::rules::sun {

namespace {

constexpr double kPi = 3.14159265358979323846;
double rad(double d) { return d * kPi / 180.0; }
double deg(double r) { return r * 180.0 / kPi; }

// The sun's declination (degrees) and the equation of time (minutes) at a
// Unix time, as NOAA's calculator has them.
struct Position {
    double declination;
    double equation_of_time;
};

Position position(int64_t when) {
    double julian_day = static_cast<double>(when) / 86400.0 + 2440587.5;
    double t = (julian_day - 2451545.0) / 36525.0;  // Julian centuries since J2000
    double mean_longitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    double mean_anomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    double m = rad(mean_anomaly);
    double centre = std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                    std::sin(2 * m) * (0.019993 - 0.000101 * t) + std::sin(3 * m) * 0.000289;
    double omega = rad(125.04 - 1934.136 * t);
    double apparent_longitude = mean_longitude + centre - 0.00569 - 0.00478 * std::sin(omega);
    double mean_obliquity = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    double obliquity = rad(mean_obliquity + 0.00256 * std::cos(omega));
    double declination = deg(std::asin(std::sin(obliquity) * std::sin(rad(apparent_longitude))));
    double y = std::tan(obliquity / 2) * std::tan(obliquity / 2);
    double l0 = rad(mean_longitude);
    double equation = 4.0 * deg(y * std::sin(2 * l0) - 2 * eccentricity * std::sin(m) +
                                4 * eccentricity * y * std::sin(m) * std::cos(2 * l0) -
                                0.5 * y * y * std::sin(4 * l0) - 1.25 * eccentricity * eccentricity * std::sin(2 * m));
    return {declination, equation};
}

// The atmosphere lifts what is seen near the horizon (NOAA's fit).
double refraction(double elevation) {
    if (elevation > 85.0) return 0;
    double te = std::tan(rad(elevation));
    double arcseconds;
    if (elevation > 5.0)
        arcseconds = 58.1 / te - 0.07 / (te * te * te) + 0.000086 / std::pow(te, 5);
    else if (elevation > -0.575)
        arcseconds = 1735.0 + elevation * (-518.2 + elevation * (103.4 + elevation * (-12.79 + elevation * 0.711)));
    else
        arcseconds = -20.772 / te;
    return arcseconds / 3600.0;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Solar noon of the UTC day that starts at `day_start`, refined once with
// the equation of time at that noon.
int64_t noon_of_day(double longitude, int64_t day_start) {
    double minutes = 720.0 - 4.0 * longitude - position(day_start + 43200).equation_of_time;
    int64_t estimate = day_start + static_cast<int64_t>(std::llround(minutes * 60.0));
    minutes = 720.0 - 4.0 * longitude - position(estimate).equation_of_time;
    return day_start + static_cast<int64_t>(std::llround(minutes * 60.0));
}

// The hour angle (degrees) at which the sun stands at `degrees` of
// elevation on the day of `near`; nothing when it does not reach it or
// never goes below it.
std::optional<double> hour_angle(double latitude, double degrees, int64_t near) {
    double phi = rad(latitude);
    double delta = rad(position(near).declination);
    double c = (std::sin(rad(degrees)) - std::sin(phi) * std::sin(delta)) / (std::cos(phi) * std::cos(delta));
    if (!(c >= -1.0 && c <= 1.0)) return std::nullopt;
    return deg(std::acos(c));
}

}  // namespace

namespace {

double geometric_elevation(double latitude, double longitude, int64_t when) {
    Position p = position(when);
    double minutes_utc = static_cast<double>(when - floor_div(when, 86400) * 86400) / 60.0;
    double true_solar = std::fmod(minutes_utc + p.equation_of_time + 4.0 * longitude, 1440.0);
    if (true_solar < 0) true_solar += 1440.0;
    double h = true_solar / 4.0 < 0 ? true_solar / 4.0 + 180.0 : true_solar / 4.0 - 180.0;
    double phi = rad(latitude), delta = rad(p.declination);
    double cos_zenith = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(rad(h));
    cos_zenith = std::fmax(-1.0, std::fmin(1.0, cos_zenith));
    return 90.0 - deg(std::acos(cos_zenith));
}

// Where the equations of the day's noon give no hour angle but the sun
// still passes the elevation within the day around that noon (the first
// sunrise after a polar night, near the poles, where the sun's daily
// circle is flatter than its yearly climb), the crossing is found by
// halving the day, to a second.
std::optional<int64_t> bisect(double latitude, double longitude, double degrees, int64_t from, int64_t to, bool rising) {
    double a = geometric_elevation(latitude, longitude, from) - degrees;
    double b = geometric_elevation(latitude, longitude, to) - degrees;
    if (rising ? !(a < 0 && b >= 0) : !(a >= 0 && b < 0)) return std::nullopt;
    while (to - from > 1) {
        int64_t mid = from + (to - from) / 2;
        double m = geometric_elevation(latitude, longitude, mid) - degrees;
        if ((m < 0) == (a < 0))
            from = mid, a = m;
        else
            to = mid;
    }
    return to;
}

}  // namespace

double elevation(double latitude, double longitude, int64_t when) {
    double geometric = geometric_elevation(latitude, longitude, when);
    return geometric + refraction(geometric);
}

std::optional<int64_t> noon(double, double longitude, int64_t from, int64_t to) {
    for (int64_t day = floor_div(from, 86400) - 1; day * 86400 < to + 86400; ++day) {
        int64_t n = noon_of_day(longitude, day * 86400);
        if (n >= from && n < to) return n;
    }
    return std::nullopt;
}

std::optional<int64_t> crossing(double latitude, double longitude, double degrees, Crossing direction, int64_t from,
                                int64_t to) {
    // Near the poles the equations stop at the pole itself.
    if (latitude > 89.99) latitude = 89.99;
    if (latitude < -89.99) latitude = -89.99;
    // Sunrise and sunset are about the sun's apparent position; the
    // equations give the geometric one, so the apparent elevation asked
    // for is taken as it stands (the -0.833 of the horizon holds the
    // refraction already), as NOAA's calculator does.
    int sign = direction == Crossing::rising ? -1 : 1;
    for (int64_t day = floor_div(from, 86400) - 1; day * 86400 < to + 86400; ++day) {
        int64_t n = noon_of_day(longitude, day * 86400);
        // Twice refined with the sun's position at the event itself.
        int64_t at = n;
        bool found = true;
        for (int pass = 0; pass < 3; ++pass) {
            auto h = hour_angle(latitude, degrees, at);
            if (!h) {
                found = false;
                break;
            }
            at = n + sign * static_cast<int64_t>(std::llround(*h * 240.0));
        }
        if (!found) {
            auto b = bisect(latitude, longitude, degrees, n - 43200, n + 43200, direction == Crossing::rising);
            found = b.has_value();
            if (found) at = *b;
        }
        if (found && at >= from && at < to) return at;
    }
    return std::nullopt;
}

}  // namespace vcpctl::rules::sun
