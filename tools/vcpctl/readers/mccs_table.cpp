/*
 * Holds the table of VCP codes as constant data and answers questions about it. The first lookup
 * builds an array of 256 pointers into the table, one slot per possible code; find reads that
 * array, and describe and value_name go through find. begin and end walk the table itself and need
 * no index. The remaining functions turn the two enums into words and do not touch the table.
 * Pointers handed out refer to constants that last as long as the program, so callers free
 * nothing.
 */
#include "readers/mccs_table.h"

#include <algorithm>
#include <iterator>

namespace vcpctl::mccs {

namespace {

// These aliases keep a row of kTable to one line. The anonymous namespace confines names as short
// as C and T to this file, where they cannot clash with others.
constexpr Kind C = Kind::continuous;
constexpr Kind NC = Kind::non_continuous;
constexpr Kind T = Kind::table;
constexpr Kind U = Kind::unspecified;
constexpr Access RW = Access::read_write;
constexpr Access RO = Access::read_only;
constexpr Access WO = Access::write_only;

// Names for code 0x14. The list starts at 0x01, so value_name(0x14, 0x05) gives "6500 K" while
// value 0x00 gives null.
constexpr ValueName kColorPresets[] = {
    {0x01, "sRGB"},    {0x02, "Display Native"}, {0x03, "4000 K"},  {0x04, "5000 K"},  {0x05, "6500 K"},
    {0x06, "7500 K"},  {0x07, "8200 K"},         {0x08, "9300 K"},  {0x09, "10000 K"}, {0x0A, "11500 K"},
    {0x0B, "User 1"},  {0x0C, "User 2"},         {0x0D, "User 3"},
};

// MCCS names the digital inputs "Digital video (TMDS) 1" to "4"; monitors
// use 3 and 4 for their HDMI inputs, and people know them by that name.
constexpr ValueName kInputSources[] = {
    {0x01, "VGA 1"},         {0x02, "VGA 2"},         {0x03, "DVI 1"},         {0x04, "DVI 2"},
    {0x05, "Composite 1"},   {0x06, "Composite 2"},   {0x07, "S-Video 1"},     {0x08, "S-Video 2"},
    {0x09, "Tuner 1"},       {0x0A, "Tuner 2"},       {0x0B, "Tuner 3"},       {0x0C, "Component 1"},
    {0x0D, "Component 2"},   {0x0E, "Component 3"},   {0x0F, "DisplayPort 1"}, {0x10, "DisplayPort 2"},
    {0x11, "HDMI 1"},        {0x12, "HDMI 2"},
};

// Used by code 0x8D. Just these two values have names; for another value, 0x00 included,
// value_name returns null and the caller has to show the number.
constexpr ValueName kAudioMute[] = {{0x01, "Mute"}, {0x02, "Unmute"}};

// Used by code 0xCC. The values are hexadecimal and run without a gap from 0x01 to 0x25, which
// makes 37 entries: decimal 10 is 0x0A, Spanish, while 0x10 is Bulgarian.
constexpr ValueName kOsdLanguages[] = {
    {0x01, "Chinese, traditional"}, {0x02, "English"},    {0x03, "French"},     {0x04, "German"},
    {0x05, "Italian"},               {0x06, "Japanese"},   {0x07, "Korean"},     {0x08, "Portuguese, Portugal"},
    {0x09, "Russian"},               {0x0A, "Spanish"},    {0x0B, "Swedish"},    {0x0C, "Turkish"},
    {0x0D, "Chinese, simplified"},  {0x0E, "Portuguese, Brazil"}, {0x0F, "Arabic"}, {0x10, "Bulgarian"},
    {0x11, "Croatian"},              {0x12, "Czech"},      {0x13, "Danish"},     {0x14, "Dutch"},
    {0x15, "Estonian"},              {0x16, "Finnish"},    {0x17, "Greek"},      {0x18, "Hebrew"},
    {0x19, "Hindi"},                 {0x1A, "Hungarian"},  {0x1B, "Latvian"},    {0x1C, "Lithuanian"},
    {0x1D, "Norwegian"},             {0x1E, "Polish"},     {0x1F, "Romanian"},   {0x20, "Serbian"},
    {0x21, "Slovak"},                {0x22, "Slovenian"},  {0x23, "Thai"},       {0x24, "Ukrainian"},
    {0x25, "Vietnamese"},
};

// Used by code 0xD6. Values 0x04 and 0x05 are both a way of being off, so their names must differ
// for a printed value to show which one it was.
constexpr ValueName kPowerModes[] = {
    {0x01, "On"}, {0x02, "Standby"}, {0x03, "Suspend"}, {0x04, "Off"}, {0x05, "Off, as the power button"},
};

// Used by code 0xDC. Unlike the lists above, this one starts at 0x00, and it jumps from 0x0A to
// 0xF0, the twelfth entry. A position in a list therefore says nothing about the value, and
// lookups have to compare the value field.
constexpr ValueName kDisplayApplications[] = {
    {0x00, "Standard"},     {0x01, "Productivity"},  {0x02, "Mixed"},
    {0x03, "Movie"},        {0x04, "User Defined"},  {0x05, "Games"},
    {0x06, "Sports"},       {0x07, "Professional, all signal processing off"},
    {0x08, "Standard, intermediate power"},         {0x09, "Standard, low power"},
    {0x0A, "Demonstration"}, {0xF0, "Dynamic Contrast"},
};

// Expands to two initialisers, the array's address and its length, which fill values and
// value_count of a row. Taking both from one name keeps the count right when a list grows.
// std::size accepts an array but not a bare pointer, so passing nullptr here would not compile.
#define VCPCTL_VALUES(list) list, std::size(list)

// Rows stand in ascending order of code, each code once, and begin and end expose that order. A
// row without named values carries nullptr and 0 together; value_name relies on the pair to see an
// empty list. The last field is true for exactly 0xE0 to 0xEF, which all have kind U, and it
// decides how describe words the name. The value lists must be defined above, since rows take
// their addresses.
constexpr VcpCode kTable[] = {
    {0x01, "Degauss", NC, WO, nullptr, 0, false},
    {0x02, "New Control Value", NC, RW, nullptr, 0, false},
    {0x03, "Soft Controls", NC, RW, nullptr, 0, false},
    {0x04, "Restore Factory Defaults", NC, WO, nullptr, 0, false},
    {0x05, "Restore Factory Luminance/Contrast Defaults", NC, WO, nullptr, 0, false},
    {0x06, "Restore Factory Geometry Defaults", NC, WO, nullptr, 0, false},
    {0x08, "Restore Factory Color Defaults", NC, WO, nullptr, 0, false},
    {0x0A, "Restore Factory TV Defaults", NC, WO, nullptr, 0, false},
    {0x0B, "Color Temperature Increment", NC, RO, nullptr, 0, false},
    {0x0C, "User Color Temperature", C, RW, nullptr, 0, false},
    {0x0E, "Clock", C, RW, nullptr, 0, false},
    {0x10, "Luminance", C, RW, nullptr, 0, false},
    {0x11, "Flesh Tone Enhancement", NC, RW, nullptr, 0, false},
    {0x12, "Contrast", C, RW, nullptr, 0, false},
    {0x13, "Backlight Control", C, RW, nullptr, 0, false},
    {0x14, "Select Color Preset", NC, RW, VCPCTL_VALUES(kColorPresets), false},
    {0x16, "Video Gain (Drive): Red", C, RW, nullptr, 0, false},
    {0x17, "User Vision Compensation", C, RW, nullptr, 0, false},
    {0x18, "Video Gain (Drive): Green", C, RW, nullptr, 0, false},
    {0x1A, "Video Gain (Drive): Blue", C, RW, nullptr, 0, false},
    {0x1C, "Focus", C, RW, nullptr, 0, false},
    {0x1E, "Auto Setup", NC, RW, nullptr, 0, false},
    {0x1F, "Auto Color Setup", NC, RW, nullptr, 0, false},
    {0x20, "Horizontal Position (Phase)", C, RW, nullptr, 0, false},
    {0x22, "Horizontal Size", C, RW, nullptr, 0, false},
    {0x24, "Horizontal Pincushion", C, RW, nullptr, 0, false},
    {0x26, "Horizontal Pincushion Balance", C, RW, nullptr, 0, false},
    {0x28, "Horizontal Convergence R/B", C, RW, nullptr, 0, false},
    {0x29, "Horizontal Convergence M/G", C, RW, nullptr, 0, false},
    {0x2A, "Horizontal Linearity", C, RW, nullptr, 0, false},
    {0x2C, "Horizontal Linearity Balance", C, RW, nullptr, 0, false},
    {0x2E, "Gray Scale Expansion", NC, RW, nullptr, 0, false},
    {0x30, "Vertical Position (Phase)", C, RW, nullptr, 0, false},
    {0x32, "Vertical Size", C, RW, nullptr, 0, false},
    {0x34, "Vertical Pincushion", C, RW, nullptr, 0, false},
    {0x36, "Vertical Pincushion Balance", C, RW, nullptr, 0, false},
    {0x38, "Vertical Convergence R/B", C, RW, nullptr, 0, false},
    {0x39, "Vertical Convergence M/G", C, RW, nullptr, 0, false},
    {0x3A, "Vertical Linearity", C, RW, nullptr, 0, false},
    {0x3C, "Vertical Linearity Balance", C, RW, nullptr, 0, false},
    {0x3E, "Clock Phase", C, RW, nullptr, 0, false},
    {0x40, "Horizontal Parallelogram", C, RW, nullptr, 0, false},
    {0x41, "Vertical Parallelogram", C, RW, nullptr, 0, false},
    {0x42, "Horizontal Keystone", C, RW, nullptr, 0, false},
    {0x43, "Vertical Keystone", C, RW, nullptr, 0, false},
    {0x44, "Rotation", C, RW, nullptr, 0, false},
    {0x46, "Top Corner Flare", C, RW, nullptr, 0, false},
    {0x48, "Top Corner Hook", C, RW, nullptr, 0, false},
    {0x4A, "Bottom Corner Flare", C, RW, nullptr, 0, false},
    {0x4C, "Bottom Corner Hook", C, RW, nullptr, 0, false},
    {0x52, "Active Control", NC, RO, nullptr, 0, false},
    {0x54, "Performance Preservation", NC, RW, nullptr, 0, false},
    {0x56, "Horizontal Moire", C, RW, nullptr, 0, false},
    {0x58, "Vertical Moire", C, RW, nullptr, 0, false},
    {0x59, "6 Axis Saturation Control: Red", C, RW, nullptr, 0, false},
    {0x5A, "6 Axis Saturation Control: Yellow", C, RW, nullptr, 0, false},
    {0x5B, "6 Axis Saturation Control: Green", C, RW, nullptr, 0, false},
    {0x5C, "6 Axis Saturation Control: Cyan", C, RW, nullptr, 0, false},
    {0x5D, "6 Axis Saturation Control: Blue", C, RW, nullptr, 0, false},
    {0x5E, "6 Axis Saturation Control: Magenta", C, RW, nullptr, 0, false},
    {0x60, "Input Select", NC, RW, VCPCTL_VALUES(kInputSources), false},
    {0x62, "Audio: Speaker Volume", C, RW, nullptr, 0, false},
    {0x63, "Speaker Select", NC, RW, nullptr, 0, false},
    {0x64, "Audio: Microphone Volume", C, RW, nullptr, 0, false},
    {0x66, "Ambient Light Sensor", NC, RW, nullptr, 0, false},
    {0x6B, "Backlight Level: White", C, RW, nullptr, 0, false},
    {0x6C, "Video Black Level: Red", C, RW, nullptr, 0, false},
    {0x6D, "Backlight Level: Red", C, RW, nullptr, 0, false},
    {0x6E, "Video Black Level: Green", C, RW, nullptr, 0, false},
    {0x6F, "Backlight Level: Green", C, RW, nullptr, 0, false},
    {0x70, "Video Black Level: Blue", C, RW, nullptr, 0, false},
    {0x71, "Backlight Level: Blue", C, RW, nullptr, 0, false},
    {0x72, "Gamma", NC, RW, nullptr, 0, false},
    {0x73, "LUT Size", T, RO, nullptr, 0, false},
    {0x74, "Single Point LUT Operation", T, RW, nullptr, 0, false},
    {0x75, "Block LUT Operation", T, RW, nullptr, 0, false},
    {0x76, "Remote Procedure Call", T, WO, nullptr, 0, false},
    {0x78, "Display Identification Data Operation", T, RO, nullptr, 0, false},
    {0x7A, "Adjust Focal Plane", C, RW, nullptr, 0, false},
    {0x7C, "Adjust Zoom", C, RW, nullptr, 0, false},
    {0x7E, "Trapezoid", C, RW, nullptr, 0, false},
    {0x80, "Keystone", C, RW, nullptr, 0, false},
    {0x82, "Horizontal Mirror (Flip)", NC, RW, nullptr, 0, false},
    {0x84, "Vertical Mirror (Flip)", NC, RW, nullptr, 0, false},
    {0x86, "Display Scaling", NC, RW, nullptr, 0, false},
    {0x87, "Sharpness", C, RW, nullptr, 0, false},
    {0x88, "Velocity Scan Modulation", C, RW, nullptr, 0, false},
    {0x8A, "Color Saturation", C, RW, nullptr, 0, false},
    {0x8B, "TV Channel Up/Down", NC, WO, nullptr, 0, false},
    {0x8C, "TV Sharpness", C, RW, nullptr, 0, false},
    {0x8D, "Audio Mute/Screen Blank", NC, RW, VCPCTL_VALUES(kAudioMute), false},
    {0x8E, "TV Contrast", C, RW, nullptr, 0, false},
    {0x8F, "Audio Treble", C, RW, nullptr, 0, false},
    {0x90, "Hue", C, RW, nullptr, 0, false},
    {0x91, "Audio Bass", C, RW, nullptr, 0, false},
    {0x92, "TV Black Level/Luminance", C, RW, nullptr, 0, false},
    {0x93, "Audio Balance L/R", C, RW, nullptr, 0, false},
    {0x94, "Audio Processor Mode", NC, RW, nullptr, 0, false},
    {0x95, "Window Position (TL_X)", C, RW, nullptr, 0, false},
    {0x96, "Window Position (TL_Y)", C, RW, nullptr, 0, false},
    {0x97, "Window Position (BR_X)", C, RW, nullptr, 0, false},
    {0x98, "Window Position (BR_Y)", C, RW, nullptr, 0, false},
    {0x99, "Window Control On/Off", NC, RW, nullptr, 0, false},
    {0x9A, "Window Background", C, RW, nullptr, 0, false},
    {0x9B, "6 Axis Hue Control: Red", C, RW, nullptr, 0, false},
    {0x9C, "6 Axis Hue Control: Yellow", C, RW, nullptr, 0, false},
    {0x9D, "6 Axis Hue Control: Green", C, RW, nullptr, 0, false},
    {0x9E, "6 Axis Hue Control: Cyan", C, RW, nullptr, 0, false},
    {0x9F, "6 Axis Hue Control: Blue", C, RW, nullptr, 0, false},
    {0xA0, "6 Axis Hue Control: Magenta", C, RW, nullptr, 0, false},
    {0xA2, "Auto Setup On/Off", NC, WO, nullptr, 0, false},
    {0xA4, "Window Mask Control", T, RW, nullptr, 0, false},
    {0xA5, "Change the Selected Window", NC, RW, nullptr, 0, false},
    {0xAA, "Screen Orientation", NC, RO, nullptr, 0, false},
    {0xAC, "Horizontal Frequency", C, RO, nullptr, 0, false},
    {0xAE, "Vertical Frequency", C, RO, nullptr, 0, false},
    {0xB0, "Settings", NC, WO, nullptr, 0, false},
    {0xB2, "Flat Panel Sub-Pixel Layout", NC, RO, nullptr, 0, false},
    {0xB4, "Source Timing Mode", T, RW, nullptr, 0, false},
    {0xB5, "Source Color Coding", NC, RW, nullptr, 0, false},
    {0xB6, "Display Technology Type", NC, RO, nullptr, 0, false},
    {0xB7, "Monitor Status", NC, RO, nullptr, 0, false},
    {0xB8, "Packet Count", C, RW, nullptr, 0, false},
    {0xB9, "Monitor X Origin", C, RW, nullptr, 0, false},
    {0xBA, "Monitor Y Origin", C, RW, nullptr, 0, false},
    {0xBB, "Header Error Count", C, RW, nullptr, 0, false},
    {0xBC, "Body CRC Error Count", C, RW, nullptr, 0, false},
    {0xBD, "Client ID", C, RW, nullptr, 0, false},
    {0xBE, "Link Control", NC, RW, nullptr, 0, false},
    {0xC0, "Display Usage Time", C, RO, nullptr, 0, false},
    {0xC2, "Display Descriptor Length", C, RO, nullptr, 0, false},
    {0xC3, "Transmit Display Descriptor", T, RW, nullptr, 0, false},
    {0xC4, "Enable Display of Display Descriptor", NC, RW, nullptr, 0, false},
    {0xC6, "Application Enable Key", NC, RO, nullptr, 0, false},
    {0xC8, "Display Controller Type", NC, RO, nullptr, 0, false},
    {0xC9, "Display Firmware Level", C, RO, nullptr, 0, false},
    {0xCA, "OSD/Button Control", NC, RW, nullptr, 0, false},
    {0xCC, "OSD Language", NC, RW, VCPCTL_VALUES(kOsdLanguages), false},
    {0xCD, "Status Indicators", NC, RW, nullptr, 0, false},
    {0xCE, "Auxiliary Display Size", NC, RO, nullptr, 0, false},
    {0xCF, "Auxiliary Display Data", T, WO, nullptr, 0, false},
    {0xD0, "Output Select", NC, RW, nullptr, 0, false},
    {0xD2, "Asset Tag", T, RW, nullptr, 0, false},
    {0xD4, "Stereo Video Mode", NC, RW, nullptr, 0, false},
    {0xD6, "Power Mode", NC, RW, VCPCTL_VALUES(kPowerModes), false},
    {0xD7, "Auxiliary Power Output", NC, RW, nullptr, 0, false},
    {0xDA, "Scan Mode", NC, RW, nullptr, 0, false},
    {0xDB, "Image Mode", NC, RW, nullptr, 0, false},
    {0xDC, "Display Application", NC, RW, VCPCTL_VALUES(kDisplayApplications), false},
    {0xDE, "Scratch Pad", NC, RW, nullptr, 0, false},
    {0xDF, "VCP Version", NC, RO, nullptr, 0, false},
    // The maker's features. What their values mean is the maker's monitors'
    // business; the support codes are only read.
    {0xE0, "Display Mode", U, RW, nullptr, 0, true},
    {0xE1, "Ambitrack", U, RW, nullptr, 0, true},
    {0xE2, "Nightveil", U, RW, nullptr, 0, true},
    {0xE3, "Color Profile", U, RW, nullptr, 0, true},
    {0xE4, "Gamma", U, RW, nullptr, 0, true},
    {0xE5, "Economy Mode", U, RW, nullptr, 0, true},
    {0xE6, "3D Function", U, RW, nullptr, 0, true},
    {0xE7, "3D Format", U, RW, nullptr, 0, true},
    {0xE8, "3D Invert", U, RW, nullptr, 0, true},
    {0xE9, "Input Source", U, RW, nullptr, 0, true},
    {0xEA, "Display-Mode Support", U, RO, nullptr, 0, true},
    {0xEB, "Gamma Support", U, RO, nullptr, 0, true},
    {0xEC, "3D Function Support", U, RO, nullptr, 0, true},
    {0xED, "Input-Source Support", U, RO, nullptr, 0, true},
    {0xEE, "Projector Model", U, RO, nullptr, 0, true},
    {0xEF, "Lowdraw Support", U, RO, nullptr, 0, true},
};

#undef VCPCTL_VALUES

// A lookup by code, built once from the table.
struct Index {
    // One slot for each value a uint8_t can hold. The empty braces set them all to null, which is
    // what marks a code without a row.
    const VcpCode *by_code[256] = {};
    Index() {
        // The loop variable has to be a reference: the address stored is that of the row in
        // kTable, whereas a copy would be gone after each pass. If two rows had the same code, the
        // later one would win here, though a walk from begin would still meet both.
        for (auto &entry : kTable) by_code[entry.code] = &entry;
    }
};

// The static is built on the first call and reused afterwards. The language makes simultaneous
// first calls wait for that one construction, and since the index is const, later calls just read
// it.
const Index &index() {
    static const Index built;
    return built;
}

}  // namespace

// No range check is needed, because a uint8_t cannot exceed 255, the last slot. The result may be
// null and must be tested before use.
const VcpCode *find(uint8_t code) { return index().by_code[code]; }

// The std:: qualifier matters: inside this namespace a plain begin would name this function, which
// takes no argument.
const VcpCode *begin() { return std::begin(kTable); }
// Points one past the last row, as a half-open range needs, and must not be dereferenced.
const VcpCode *end() { return std::end(kTable); }

// Always gives some text, whether or not the code has a row: 0x10 gives "Luminance" and 0x07 gives
// "not defined by MCCS 2.2".
std::string describe(uint8_t code) {
    const VcpCode *entry = find(code);
    // This test comes before the plain one because the maker's codes have rows too and would
    // otherwise lose their prefix: 0xE1 becomes "manufacturer specific; the maker's Ambitrack".
    // The explicit std::string is needed since two char pointers cannot be added.
    if (entry && entry->maker) return std::string("manufacturer specific; the maker's ") + entry->name;
    if (entry) return entry->name;
    // Codes 0xE0 to 0xEF all have rows and have returned by now, so this catches just 0xF0 to
    // 0xFF.
    if (code >= 0xE0) return "manufacturer specific";
    return "not defined by MCCS 2.2";
}

// Null covers three cases alike: a code without a row, a row without named values, and a value its
// list does not name. The text returned is a constant of the tables.
const char *value_name(uint8_t code, uint32_t value) {
    const VcpCode *entry = find(code);
    // The names are for single bytes, so a wider value is not cut down to fit: under 0x60, 0x11 is
    // "HDMI 1" but 0x0111 has no name.
    if (!entry || value > 0xFF) return nullptr;
    // For a row without names this adds 0 to a null pointer, which C++ allows. The range is then
    // empty, the search ends at once, and the result is null.
    auto *last = entry->values + entry->value_count;
    auto *it = std::find_if(entry->values, last, [&](const ValueName &v) { return v.value == value; });
    return it == last ? nullptr : it->name;
}

// The switch has no default, so a compiler that checks enum switches can point out a new Kind left
// unhandled. The unspecified case leaves the switch for the final return, which also answers a
// number outside the enum.
const char *kind_name(Kind kind) {
    switch (kind) {
        case Kind::continuous: return "continuous";
        case Kind::non_continuous: return "non-continuous";
        case Kind::table: return "table";
        case Kind::unspecified: break;
    }
    return "unspecified";
}

// Built like kind_name, with read_write as the case that falls to the final return; a new Access
// value without its own case would thus be printed as "read-write".
const char *access_name(Access access) {
    switch (access) {
        case Access::read_only: return "read-only";
        case Access::write_only: return "write-only";
        case Access::read_write: break;
    }
    return "read-write";
}

// Must be kept in step with kind_name when a Kind is added. The question mark stands for the kind
// of the maker's codes.
const char *kind_abbreviation(Kind kind) {
    switch (kind) {
        case Kind::continuous: return "C";
        case Kind::non_continuous: return "NC";
        case Kind::table: return "T";
        case Kind::unspecified: break;
    }
    return "?";
}

// The short form of access_name, with the same fallback: whatever is neither read-only nor
// write-only comes out as "RW".
const char *access_abbreviation(Access access) {
    switch (access) {
        case Access::read_only: return "RO";
        case Access::write_only: return "WO";
        case Access::read_write: break;
    }
    return "RW";
}

}  // namespace vcpctl::mccs
