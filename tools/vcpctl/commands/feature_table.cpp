/*
 * Holds two fixed tables, the features that can be set or read by name and the support queries,
 * together with the lookup and description of their rows. A name from the user is normalised, then
 * compared with the rows in table order, and the caller gets a reference to the row, which carries
 * the functions to call. A name that matches nothing ends in usage_error with a suggestion, so the
 * lookups have no failure value to test for. Some names occur in both tables with different codes,
 * so the two lookups are not interchangeable.
 */
#include "commands/feature_table.h"

#include <algorithm>

#include "base/failure.h"
#include "readers/mccs_table.h"
#include "base/text.h"

namespace vcpctl {

namespace {

// MCCS's own input switch, which most monitors have, beside the maker's
// input source on 0xE9: through the generic VCP exports.
vcpb_result VCPB_CDECL set_input_select(vcpb_dword value) { return Projector_SET_VCP_code(0x60, value); }
// A plain function with the code 0x60 bound in, since the table's getter column takes current and
// maximum but no code.
vcpb_result VCPB_CDECL get_input_select(vcpb_dword *current, vcpb_dword *maximum) {
    return Projector_Get_VCP_code(0x60, current, maximum);
}

}  // namespace

// Rows are positional, so their order follows Feature's members. In each row one of the two setter
// columns and one of the two getter columns is filled, the other being nullptr: brightness uses
// the first getter column, saturation the second, and 3d-invert alone the second setter column.
// The first number is -1 in the rows done by the platform's own operation. The table is built at
// the first call and lives until the program ends, so references into it stay valid.
const std::vector<Feature> &features() {
    static const std::vector<Feature> table = {
        {"brightness", -1, 0x10, "by the platform's own operation", Projector_SET_Brightness, nullptr, Projector_GET_Brightness, nullptr, {}},
        {"contrast", -1, 0x12, "by the platform's own operation", Projector_SET_Contrast, nullptr, Projector_GET_Contrast, nullptr, {}},
        {"red-gain", -1, 0x16, "by the platform's own operation", Projector_SET_Rgain, nullptr, Projector_GET_Rgain, nullptr, {}},
        {"green-gain", -1, 0x18, "by the platform's own operation", Projector_SET_Ggain, nullptr, Projector_GET_Ggain, nullptr, {}},
        {"blue-gain", -1, 0x1A, "by the platform's own operation", Projector_SET_Bgain, nullptr, Projector_GET_Bgain, nullptr, {}},
        {"saturation", 0x8A, 0x8A, nullptr, Projector_SET_Saturation, nullptr, nullptr, Projector_GET_Saturation, {}},
        {"saturation-red", 0x59, 0x59, nullptr, Projector_SET_Sat_R, nullptr, nullptr, Projector_GET_Sat_R, {"sat-r"}},
        {"saturation-yellow", 0x5A, 0x5A, nullptr, Projector_SET_Sat_Y, nullptr, nullptr, Projector_GET_Sat_Y, {"sat-y"}},
        {"saturation-green", 0x5B, 0x5B, nullptr, Projector_SET_Sat_G, nullptr, nullptr, Projector_GET_Sat_G, {"sat-g"}},
        {"saturation-cyan", 0x5C, 0x5C, nullptr, Projector_SET_Sat_C, nullptr, nullptr, Projector_GET_Sat_C, {"sat-c"}},
        {"saturation-blue", 0x5D, 0x5D, nullptr, Projector_SET_Sat_B, nullptr, nullptr, Projector_GET_Sat_B, {"sat-b"}},
        {"saturation-magenta", 0x5E, 0x5E, nullptr, Projector_SET_Sat_M, nullptr, nullptr, Projector_GET_Sat_M, {"sat-m"}},
        {"hue-red", 0x9B, 0x9B, nullptr, Projector_SET_Hue_R, nullptr, nullptr, Projector_GET_Hue_R, {}},
        {"hue-yellow", 0x9C, 0x9C, nullptr, Projector_SET_Hue_Y, nullptr, nullptr, Projector_GET_Hue_Y, {}},
        {"hue-green", 0x9D, 0x9D, nullptr, Projector_SET_Hue_G, nullptr, nullptr, Projector_GET_Hue_G, {}},
        {"hue-cyan", 0x9E, 0x9E, nullptr, Projector_SET_Hue_C, nullptr, nullptr, Projector_GET_Hue_C, {}},
        {"hue-blue", 0x9F, 0x9F, nullptr, Projector_SET_Hue_B, nullptr, nullptr, Projector_GET_Hue_B, {}},
        {"hue-magenta", 0xA0, 0xA0, nullptr, Projector_SET_Hue_M, nullptr, nullptr, Projector_GET_Hue_M, {}},
        {"volume", 0x62, 0x62, nullptr, Projector_SET_SPK_Volume, nullptr, nullptr, Projector_GET_SPK_Volume, {"speaker-volume"}},
        {"power-mode", 0xD6, 0xD6, nullptr, Projector_Set_PowerModeControl, nullptr, nullptr, Projector_GET_PowerMode, {"power"}},
        {"display-mode", 0xE0, 0xE0, nullptr, Projector_Set_DisplayMode, nullptr, nullptr, Projector_GET_DisplayMode, {"mode"}},
        {"ambitrack", 0xE1, 0xE1, nullptr, Projector_Set_Ambitrack, nullptr, nullptr, Projector_GET_Ambitrack, {}},
        {"nightveil", 0xE2, 0xE2, nullptr, Projector_Set_Nightveil, nullptr, nullptr, Projector_GET_Nightveil, {}},
        {"color-profile", 0xE3, 0xE3, nullptr, Projector_Set_ColorProfile, nullptr, nullptr, Projector_GET_ColorProfile, {"colour-profile"}},
        {"gamma", 0xE4, 0xE4, nullptr, Projector_Set_Gamma, nullptr, nullptr, Projector_GET_Gamma, {}},
        {"eco", 0xE5, 0xE5, nullptr, Projector_Set_ECO, nullptr, nullptr, Projector_GET_ECO, {"economy"}},
        {"3d-function", 0xE6, 0xE6, nullptr, Projector_Set_3D_function, nullptr, nullptr, Projector_GET_3D_function, {}},
        {"3d-format", 0xE7, 0xE7, nullptr, Projector_Set_3D_format, nullptr, nullptr, Projector_GET_3D_format, {}},
        {"3d-invert", 0xE8, 0xE8, "setting it always writes 1", nullptr, Projector_Set_3D_Invert, nullptr, Projector_GET_3D_Invert, {}},
        {"input-source", 0xE9, 0xE9, nullptr, Projector_Set_Source_input, nullptr, nullptr, Projector_GET_SourceInput, {"source"}},
        {"input-select", 0x60, 0x60, "by the generic VCP operations", set_input_select, nullptr, nullptr, get_input_select, {"input"}},
    };
    return table;
}

// Kept apart from features(), as names repeat: "gamma" is 0xE4 there and 0xEB here.
const std::vector<SupportQuery> &support_queries() {
    static const std::vector<SupportQuery> table = {
        {"display-mode", 0xEA, Projector_Query_SupportDisplayMode},
        {"gamma", 0xEB, Projector_Query_SupportGamma},
        {"3d-function", 0xEC, Projector_Query_Support3D_Function},
        {"input-source", 0xED, Projector_Query_SupportInputSource},
        {"projector-model", 0xEE, Projector_Query_Is_Projector_model},
        {"lowdraw", 0xEF, Projector_Query_Support_Lowdraw},
    };
    return table;
}

// The names of vcp get and caps, so that a code reads the same everywhere.
std::string describe(const Feature &f) {
    // The note follows a comma and is left out when null: the text for contrast ends in ", by the
    // platform's own operation", while gamma gets no addition.
    return mccs::describe(static_cast<uint8_t>(f.mccs_code)) + (f.note ? std::string(", ") + f.note : "");
}

std::string describe(const SupportQuery &q) { return mccs::describe(static_cast<uint8_t>(q.vcp_code)); }

const Feature &find_feature(std::string_view name) {
    // The user's text is normalised but the table's names are not, so a new name or alias has to
    // be entered in normalised form, or it cannot be found.
    std::string wanted = normalise_name(name);
    std::vector<std::string> names;
    for (auto &f : features()) {
        if (wanted == f.name) return f;
        for (auto *alias : f.aliases)
            if (wanted == alias) return f;
        // Gathered from the rows passed over, so by the end of the loop the list is complete,
        // aliases included, for did_you_mean.
        names.push_back(f.name);
        for (auto *alias : f.aliases) names.push_back(alias);
    }
    // Does not return, which is why no reference follows it. The message quotes the name as typed,
    // while the suggestion is sought for the normalised form.
    usage_error("unknown feature '" + std::string(name) + "'" + did_you_mean(wanted, names) +
                "; 'vcpctl features' lists them");
}

const SupportQuery &find_support_query(std::string_view name) {
    std::string wanted = normalise_name(name);
    std::vector<std::string> names;
    for (auto &q : support_queries()) {
        if (wanted == q.name) return q;
        names.push_back(q.name);
    }
    std::string all;
    for (auto &n : names) all += (all.empty() ? "" : ", ") + n;
    // A miss ends here as in find_feature. These rows have no aliases, so the names listed are all
    // that would match.
    usage_error("unknown support query '" + std::string(name) + "'" + did_you_mean(wanted, names) + "; one of " + all);
}

}  // namespace vcpctl
