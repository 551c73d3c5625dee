/*
 * Holds the table of named monitor features and the table of support queries, and finds a row in
 * either by the name a user typed. A lookup normalises the typed name, compares it with the rows
 * in table order and returns a reference into the table. When no row matches, the names gathered
 * on the way go to suggestion(), which uses distance() to pick likely ones for the usage error.
 * The two tables are searched separately, so a name such as "gamma" can stand in both.
 */
#include "feature_table.h"

#include <algorithm>

#include "failure.h"
#include "text.h"

namespace vcpctl {

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. Each row fills one of two setter columns and one of two getter columns and leaves
// the other null, so a caller has to see which one is set. The rows with -1 in place of a code are
// the ones that use the first getter column. Names and aliases must be written in the form
// normalise_name() produces, because find_feature() normalises only the typed text.
const std::vector<Feature> &features() {
    static const std::vector<Feature> table = {
        {"brightness", "brightness", -1, Projector_SET_Brightness, nullptr, Projector_GET_Brightness, nullptr, {}},
        {"contrast", "contrast", -1, Projector_SET_Contrast, nullptr, Projector_GET_Contrast, nullptr, {}},
        {"red-gain", "red gain", -1, Projector_SET_Rgain, nullptr, Projector_GET_Rgain, nullptr, {}},
        {"green-gain", "green gain", -1, Projector_SET_Ggain, nullptr, Projector_GET_Ggain, nullptr, {}},
        {"blue-gain", "blue gain", -1, Projector_SET_Bgain, nullptr, Projector_GET_Bgain, nullptr, {}},
        {"saturation", "colour saturation", 0x8A, Projector_SET_Saturation, nullptr, nullptr, Projector_GET_Saturation, {}},
        {"saturation-red", "six-axis saturation, red", 0x59, Projector_SET_Sat_R, nullptr, nullptr, Projector_GET_Sat_R, {"sat-r"}},
        {"saturation-yellow", "six-axis saturation, yellow", 0x5A, Projector_SET_Sat_Y, nullptr, nullptr, Projector_GET_Sat_Y, {"sat-y"}},
        {"saturation-green", "six-axis saturation, green", 0x5B, Projector_SET_Sat_G, nullptr, nullptr, Projector_GET_Sat_G, {"sat-g"}},
        {"saturation-cyan", "six-axis saturation, cyan", 0x5C, Projector_SET_Sat_C, nullptr, nullptr, Projector_GET_Sat_C, {"sat-c"}},
        {"saturation-blue", "six-axis saturation, blue", 0x5D, Projector_SET_Sat_B, nullptr, nullptr, Projector_GET_Sat_B, {"sat-b"}},
        {"saturation-magenta", "six-axis saturation, magenta", 0x5E, Projector_SET_Sat_M, nullptr, nullptr, Projector_GET_Sat_M, {"sat-m"}},
        {"hue-red", "six-axis hue, red", 0x9B, Projector_SET_Hue_R, nullptr, nullptr, Projector_GET_Hue_R, {}},
        {"hue-yellow", "six-axis hue, yellow", 0x9C, Projector_SET_Hue_Y, nullptr, nullptr, Projector_GET_Hue_Y, {}},
        {"hue-green", "six-axis hue, green", 0x9D, Projector_SET_Hue_G, nullptr, nullptr, Projector_GET_Hue_G, {}},
        {"hue-cyan", "six-axis hue, cyan", 0x9E, Projector_SET_Hue_C, nullptr, nullptr, Projector_GET_Hue_C, {}},
        {"hue-blue", "six-axis hue, blue", 0x9F, Projector_SET_Hue_B, nullptr, nullptr, Projector_GET_Hue_B, {}},
        {"hue-magenta", "six-axis hue, magenta", 0xA0, Projector_SET_Hue_M, nullptr, nullptr, Projector_GET_Hue_M, {}},
        {"volume", "speaker volume", 0x62, Projector_SET_SPK_Volume, nullptr, nullptr, Projector_GET_SPK_Volume, {"speaker-volume"}},
        {"power-mode", "power mode", 0xD6, Projector_Set_PowerModeControl, nullptr, nullptr, Projector_GET_PowerMode, {"power"}},
        {"display-mode", "display mode", 0xE0, Projector_Set_DisplayMode, nullptr, nullptr, Projector_GET_DisplayMode, {"mode"}},
        {"ambitrack", "Ambitrack", 0xE1, Projector_Set_Ambitrack, nullptr, nullptr, Projector_GET_Ambitrack, {}},
        {"nightveil", "Nightveil", 0xE2, Projector_Set_Nightveil, nullptr, nullptr, Projector_GET_Nightveil, {}},
        {"color-profile", "colour profile", 0xE3, Projector_Set_ColorProfile, nullptr, nullptr, Projector_GET_ColorProfile, {"colour-profile"}},
        {"gamma", "gamma", 0xE4, Projector_Set_Gamma, nullptr, nullptr, Projector_GET_Gamma, {}},
        {"eco", "economy mode", 0xE5, Projector_Set_ECO, nullptr, nullptr, Projector_GET_ECO, {"economy"}},
        {"3d-function", "3D function", 0xE6, Projector_Set_3D_function, nullptr, nullptr, Projector_GET_3D_function, {}},
        {"3d-format", "3D format", 0xE7, Projector_Set_3D_format, nullptr, nullptr, Projector_GET_3D_format, {}},
        {"3d-invert", "3D invert (setting it always writes 1)", 0xE8, nullptr, Projector_Set_3D_Invert, nullptr, Projector_GET_3D_Invert, {}},
        {"input-source", "input source", 0xE9, Projector_Set_Source_input, nullptr, nullptr, Projector_GET_SourceInput, {"input", "source"}},
    };
    return table;
}

// These rows have no aliases, and their names too must be in normalised form, since
// find_support_query() compares them as they stand.
const std::vector<SupportQuery> &support_queries() {
    static const std::vector<SupportQuery> table = {
        {"display-mode", "display-mode support", 0xEA, Projector_Query_SupportDisplayMode},
        {"gamma", "gamma support", 0xEB, Projector_Query_SupportGamma},
        {"3d-function", "3D function support", 0xEC, Projector_Query_Support3D_Function},
        {"input-source", "input-source support", 0xED, Projector_Query_SupportInputSource},
        {"projector-model", "whether the display is a projector model", 0xEE, Projector_Query_Is_Projector_model},
        {"lowdraw", "Lowdraw support", 0xEF, Projector_Query_Support_Lowdraw},
    };
    return table;
}

namespace {

// Edit distance, for "did you mean" hints; names are short.
std::size_t distance(const std::string &a, const std::string &b) {
    // One row of the edit-distance table is reused. After round i, row[j] is the cost of turning
    // the first i characters of a into the first j of b, with each insertion, removal or
    // replacement costing 1. "gama" against "gamma" ends at 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because the next column needs this cell as its
            // diagonal.
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A name is near when it is at most two edits away or contains the typed text; the latter needs at
// least three characters, so that one or two letters do not match half the table. Hits keep table
// order and only the first four are shown: "sat" gives saturation, saturation-red, sat-r and
// saturation-yellow.
std::string suggestion(const std::string &wanted, const std::vector<std::string> &names) {
    std::vector<std::string> near;
    for (auto &n : names)
        if (distance(wanted, n) <= 2 || (wanted.size() >= 3 && n.find(wanted) != std::string::npos))
            near.push_back(n);
    // An empty result lets the callers append the hint without a test.
    if (near.empty()) return {};
    std::string out = " (did you mean ";
    for (std::size_t i = 0; i < near.size() && i < 4; ++i) out += (i ? ", " : "") + near[i];
    return out + "?)";
}

}  // namespace

const Feature &find_feature(std::string_view name) {
    std::string wanted = normalise_name(name);
    std::vector<std::string> names;
    for (auto &f : features()) {
        if (wanted == f.name) return f;
        for (auto *alias : f.aliases)
            if (wanted == alias) return f;
        // Gathered during the search, so the list is complete exactly when no row matched and the
        // hint needs it.
        names.push_back(f.name);
        for (auto *alias : f.aliases) names.push_back(alias);
    }
    // usage_error() does not return, which is why no reference has to be returned here.
    usage_error("unknown feature '" + std::string(name) + "'" + suggestion(wanted, names) +
                "; 'vcpctl features' lists them");
}

const SupportQuery &find_support_query(std::string_view name) {
    std::string wanted = normalise_name(name);
    std::vector<std::string> names;
    for (auto &q : support_queries()) {
        if (wanted == q.name) return q;
        names.push_back(q.name);
    }
    // The table is short enough for the message to give every name, whether or not a near one was
    // found.
    std::string all;
    for (auto &n : names) all += (all.empty() ? "" : ", ") + n;
    usage_error("unknown support query '" + std::string(name) + "'" + suggestion(wanted, names) + "; one of " + all);
}

}  // namespace vcpctl
