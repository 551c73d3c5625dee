/*
 * Turns the identity read from an EDID into text for people. identity_from_edid cleans the raw
 * fields and leaves unusable ones absent, and identity_lines prints what remains. Maker names come
 * from a tab-separated file that maker_names loads into a map kept for the whole process;
 * maker_name looks up one ID there, and maker_text falls back to the bare ID.
 */
#include "readers/monitor_identity.h"

#include <cstdio>
#include <fstream>
#include <map>

#include "readers/capabilities_parser.h"

namespace vcpctl {

namespace {

std::string without_trailing_spaces(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

MonitorIdentity identity_from_edid(const vcpb::edid::Identity &edid) {
    MonitorIdentity id;
    id.pnp_id = edid.manufacturer;
    id.product_code = edid.product_code;
    if (edid.serial_number) id.serial_number = edid.serial_number;
    id.serial = without_trailing_spaces(edid.serial_text.value_or(""));
    id.product_name = without_trailing_spaces(edid.product_name.value_or(""));
    // Text made up of spaces alone is dropped and leaves no empty entry in texts.
    if (edid.unspecified_text && !without_trailing_spaces(*edid.unspecified_text).empty())
        id.texts.push_back(without_trailing_spaces(*edid.unspecified_text));
    // With a model year the week field does not tell a week of manufacture, so it is ignored; so
    // is a week above 54.
    if (!edid.model_year && edid.week >= 1 && edid.week <= 54) id.week = edid.week;
    id.year = static_cast<unsigned>(edid.year);
    id.model_year = edid.model_year;
    return id;
}

const std::unordered_map<std::string, std::string> &maker_names(const std::string &pnp_ids_file) {
    // One read of each file per process: a listing of thousands of monitors
    // names each one's maker.
    static std::map<std::string, std::unordered_map<std::string, std::string>> loaded;
    auto found = loaded.find(pnp_ids_file);
    if (found != loaded.end()) return found->second;
    // This inserts an empty entry before reading, so a file that fails to load is not tried again.
    // References into a std::map survive later insertions, so callers may keep theirs.
    auto &names = loaded[pnp_ids_file];
    std::ifstream in(pnp_ids_file, std::ios::binary);
    // The extra byte tells a file of exactly the limit, which is accepted, from a larger one.
    std::string text(kLargestPnpIds + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short or missing file sets failbit but not badbit, so gcount decides how much text there
    // is.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > kLargestPnpIds) return names;
    text.resize(static_cast<std::size_t>(in.gcount()));
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + begin, end - begin);
        // Advancing here, before the checks, keeps continue from repeating the same line for ever.
        begin = end + 1;
        auto tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        std::string_view name = line.substr(tab + 1);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.remove_suffix(1);
        if (!name.empty()) names.emplace(std::string(line.substr(0, tab)), std::string(name));  // the first stands
    }
    return names;
}

std::optional<std::string> maker_name(std::string_view pnp_id, const std::string &pnp_ids_file) {
    auto &names = maker_names(pnp_ids_file);
    auto found = names.find(std::string(pnp_id));
    if (found == names.end()) return std::nullopt;
    return found->second;
}

std::string maker_text(const MonitorIdentity &id, const std::string &pnp_ids_file) {
    auto name = maker_name(id.pnp_id, pnp_ids_file);
    return name ? *name + " (" + id.pnp_id + ")" : id.pnp_id;
}

std::vector<std::string> identity_lines(const MonitorIdentity &id, const std::string &pnp_ids_file) {
    // "0xFFFF" and its terminating NUL take seven bytes.
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(id.product_code));
    std::vector<std::string> lines;
    lines.push_back("maker: " + maker_text(id, pnp_ids_file));
    lines.push_back("product: " + (id.product_name.empty() ? "" : caps::printable(id.product_name) + ", ") +
                    "product code " + code);
    // The serial string is preferred to the number, which is dereferenced just when the string is
    // empty and the number must therefore exist.
    if (!id.serial.empty() || id.serial_number)
        lines.push_back("serial: " + (id.serial.empty() ? std::to_string(*id.serial_number) : caps::printable(id.serial)));
    if (id.year)
        lines.push_back(id.model_year ? "model year: " + std::to_string(*id.year)
                                      : "made: " + (id.week ? "week " + std::to_string(*id.week) + " of " : std::string()) +
                                            std::to_string(*id.year));
    return lines;
}

}  // namespace vcpctl
