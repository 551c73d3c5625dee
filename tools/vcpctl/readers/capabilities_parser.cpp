/*
 * Turns a monitor's capabilities string, nested text such as "(prot(monitor)vcp(10 14(05 08)))",
 * into a Capabilities value, and writes such a value back in one fixed order. parse() runs a
 * recursive reader whose methods share one position: each consumes its own parentheses, fills its
 * part of the result, and notes malformed input as a problem instead of stopping. Words that
 * belong to no field are settled after the whole string is read, because only then is it known
 * whether a model came. canonical() escapes text in the \xNN form that the reader decodes, so the
 * two sides have to change together.
 */
#include "readers/capabilities_parser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace vcpctl::caps {

namespace {

// Doubled outer parentheses are common; four levels of groups around the
// fields are more than any monitor sends, and keep the reader's recursion
// bounded. Value lists have their own fixed two levels.
constexpr int kMaxGroupDepth = 4;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives 0 to 15, or -1 for any other byte; callers rule out -1 before they combine two digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Words (tags, codes, untagged text) run to a space, a parenthesis or a NUL.
bool is_word_byte(char c) { return !is_space(c) && c != '(' && c != ')' && c != '\0'; }

// Only ASCII letters change and the length stays the same. field() needs that: it matches on the
// lowered word and cuts the word as written at the same place.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Tags that a word glued to what comes before it can end in
// ("27UD58cmds"): the grammar's own, and those that monitors commonly add.
constexpr std::string_view kGluedTags[] = {"prot",    "type",   "model",     "cmds",    "vcp",
                                           "mccs_ver", "vcpname", "mswhql", "asset_eep", "mpu_ver", "mpu"};

// Whether text before a known tag reads as a model glued to it
// ("27UD58cmds", "34uc88cmds", "EVEcmds", "modelVG278Hcmds") rather than as
// part of a tag of its own ("subtype", "prototype", "panel_type", "xvcp"):
// a model spelt out without its parentheses, or one of letters, digits and
// dashes that holds a digit, or is capitals set against a tag in lower case.
bool looks_like_glued_model(std::string_view prefix, std::string_view tag_as_written) {
    // Longer than five, so that something is left after "model" to be the value. The rest is not
    // checked, so bytes that the loop below turns down pass here.
    if (prefix.size() > 5 && lower(prefix.substr(0, 5)) == "model") return true;
    bool digit = false, lower_case = false;
    for (char c : prefix) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c >= 'a' && c <= 'z')
            lower_case = true;
        else if (!(c >= 'A' && c <= 'Z') && c != '-')
            return false;
    }
    if (digit) return true;
    bool tag_lower = std::any_of(tag_as_written.begin(), tag_as_written.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    // With no digit, only case can tell: "EVE" before "cmds" passes, "sub" before "type" fails on
    // its lower case, and "EVE" before "CMDS" fails because nothing marks where the model ends.
    return prefix.size() >= 2 && !lower_case && tag_lower;
}

// Expects a lowered tag. A bare "window" passes too, since all_of is true for an empty range;
// "windows" does not.
bool is_window_tag(std::string_view lowered) {
    if (lowered.substr(0, 6) != "window") return false;
    return std::all_of(lowered.begin() + 6, lowered.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// \xNN, as vcpname writes a space inside a name; anything else stands.
std::string decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape takes four bytes, so i + 3 must lie inside the text; a cut-off "\x2" is copied
        // as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') && hex_digit(s[i + 2]) >= 0 &&
            hex_digit(s[i + 3]) >= 0) {
            // "\x20" gives 2 * 16 + 0 = 32, a space. Three bytes are skipped below and the loop's
            // own step takes the fourth.
            out.push_back(static_cast<char>(hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string hex_byte(unsigned b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", b & 0xFFu);
    return buf;
}

std::string escaped(unsigned char c) { return "\\x" + hex_byte(c); }

// Text for the canonical string: what the reader would trim, split or
// stop at is escaped, and so is every byte that is not printable ASCII.
std::string escape(std::string_view s, bool escape_inner_spaces) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // char may be signed, and bytes from 0x80 up would then compare as negative without the
        // cast.
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The reader trims text before it decodes it, so a space at either end survives only as
        // \x20.
        bool edge = i == 0 || i + 1 == s.size();
        // The backslash is escaped as well; otherwise a literal "\x41" in a value would be read
        // back as "A".
        if (c < 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '\\' ||
            (c == ' ' && (edge || escape_inner_spaces)))
            out += escaped(c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// The limit counts bytes before escaping, so the result can be longer: each unprintable byte takes
// four characters.
std::string quote(std::string_view s) {
    constexpr std::size_t kShown = 24;
    return "'" + printable(s.substr(0, kShown)) + (s.size() > kShown ? "...'" : "'");
}

// Field methods are entered with pos_ on the '(' or, where they take its offset as open, just
// behind it. They leave pos_ behind the matching ')' or at the end of the string. A new method
// must keep to this, or the fields after it are read at the wrong level.
class Reader {
   public:
    explicit Reader(std::string_view s) : s_(s) {
        // -1 means a code not seen yet, since 0 is a valid index. The two arrays have no
        // initializer of their own.
        std::fill(std::begin(feature_at_), std::end(feature_at_), -1);
        std::fill(std::begin(name_at_), std::end(name_at_), -1);
    }

    Capabilities run() {
        fields(0);
        if (pos_ < s_.size()) {  // stopped at a NUL
            std::size_t after = 0;
            // Only bytes other than NUL count, so plain NUL padding is not reported.
            for (std::size_t i = pos_; i < s_.size(); ++i) after += s_[i] != '\0';
            if (after)
                problem(pos_, std::to_string(s_.size() - pos_ - 1) + " bytes after the NUL that ends the string; ignored");
        }
        // Has to follow fields(), when a model field anywhere in the string has been read, and
        // precede the sort, since it adds problems with earlier offsets.
        settle_untagged();
        // Problems are not found in order of offset: an unclosed group is noted at the end of the
        // string, but with the offset of its '('. The summary of dropped problems is added after
        // the sort so that it stays last.
        std::stable_sort(out_.problems.begin(), out_.problems.end(),
                         [](const Problem &a, const Problem &b) { return a.offset < b.offset; });
        if (dropped_)
            out_.problems.push_back({s_.size(), "and " + std::to_string(dropped_) + " more problems"});
        // out_ is a member and would be copied without the move. The Reader is used up after one
        // run().
        return std::move(out_);
    }

   private:
    struct Untagged {
        std::size_t offset;
        std::string_view text;
        bool glued;  // written right before a tag, as in "27UD58cmds("
    };

    bool at_end() const { return pos_ >= s_.size() || s_[pos_] == '\0'; }
    // False at the end, so callers need no bounds check before testing for a character.
    bool at(char c) const { return !at_end() && s_[pos_] == c; }
    void skip_spaces() {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    }

    void problem(std::size_t offset, std::string message) {
        // One place is held back for the summary that run() adds: with a limit of 10, nine
        // problems are kept and later ones are only counted. The ones dropped are the last found,
        // not those furthest along in the string.
        if (out_.problems.size() + 1 >= kMaxProblems)
            ++dropped_;
        else
            out_.problems.push_back({offset, std::move(message)});
    }

    // Past the ')' that closes `depth` open parentheses, or to the end.
    void skip_to_close(std::size_t depth) {
        // Reaching the end first is not reported here; the caller's loop meets at_end() next.
        while (!at_end() && depth > 0) {
            if (s_[pos_] == '(') ++depth;
            if (s_[pos_] == ')') --depth;
            ++pos_;
        }
    }

    // At '(': the whole group, skipped.
    void skip_group(const std::string &why) {
        problem(pos_, why + "; skipped");
        ++pos_;
        skip_to_close(1);
    }

    // Empty on a parenthesis or a NUL. Loops that call this test for those first, which also
    // ensures that each pass moves forward.
    std::string_view word() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_word_byte(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // After '(': up to the matching ')', which is consumed. Inner
    // parentheses are counted, so the value holds them as they stand; when
    // the string ends first, the value is closed so that it stays balanced.
    std::string balanced(std::size_t open, std::string_view tag, bool close_unfinished) {
        std::size_t begin = pos_;
        std::size_t depth = 0;
        while (!at_end()) {
            char c = s_[pos_];
            if (c == ')' && depth == 0) {
                std::string value(s_.substr(begin, pos_ - begin));
                ++pos_;
                return value;
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            ++pos_;
        }
        problem(open, quote(tag) + " is not closed before the end of the string");
        std::string value(s_.substr(begin, pos_ - begin));
        // "a(b(c" stops at depth 2 and becomes "a(b(c))". canonical() writes such values back
        // unescaped, where a missing ')' would swallow the fields behind them.
        if (close_unfinished) value.append(depth, ')');
        return value;
    }

    // A run of hex digits, two to a byte. Anything else in the run is a
    // problem, and the whole run is skipped.
    bool hex_run(std::vector<uint8_t> &bytes, std::string_view where) {
        std::size_t start = pos_;
        std::string_view run = word();
        // An odd count rejects the whole run, as there is no telling which digit is missing: "101"
        // is not read as 10 and 1. "0x10" fails on its x.
        bool hex = run.size() % 2 == 0 && std::all_of(run.begin(), run.end(), [](char c) { return hex_digit(c) >= 0; });
        if (!hex) {
            problem(start, quote(run) + " in " + std::string(where) + " is not hex bytes; skipped");
            // bytes still holds the previous run here, so callers must not use it after a false.
            return false;
        }
        bytes.clear();
        // "1012" gives 10 and 12, the same as "10 12".
        for (std::size_t i = 0; i < run.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(hex_digit(run[i]) * 16 + hex_digit(run[i + 1])));
        return true;
    }

    // ---- The fields --------------------------------------------------------

    void fields(int depth) {
        // A nested call stops on its ')' without consuming it. The level above does that, and so
        // tells a closed group from one cut off by the end.
        for (;;) {
            skip_spaces();
            if (at_end()) break;
            char c = s_[pos_];
            // Reported once, but reading goes on: in "(prot(monitor))vcp(10)" the vcp field still
            // counts.
            if (depth == 0 && outer_closed_ && !reported_after_end_) {
                reported_after_end_ = true;
                problem(pos_, "the string goes on after its closing parenthesis");
            }
            if (c == ')') {
                if (depth > 0) break;
                flush_pending();
                problem(pos_, "a ')' that closes nothing; skipped");
                ++pos_;
                continue;
            }
            if (c == '(') {
                flush_pending();
                // Depth 0 is outside all parentheses, so groups are entered at depths 1 to 4 and a
                // fifth level is skipped whole.
                if (depth + 1 > kMaxGroupDepth) {
                    skip_group("parentheses nested too deep");
                    continue;
                }
                std::size_t open = pos_++;
                fields(depth + 1);
                if (at(')')) {
                    ++pos_;
                    if (depth == 0) outer_closed_ = true;
                } else {
                    problem(open, "this '(' is not closed before the end of the string");
                }
                continue;
            }
            std::size_t start = pos_;
            std::string_view w = word();
            // Spaces may stand between a tag and its '(', so "vcp (10)" is a field too.
            skip_spaces();
            if (at('(')) {
                field(w, start);
            } else {
                flush_pending();
                // Held back for one step, because the word may name a bin field that follows, as
                // in "edid bin(128(...))". Whatever else follows flushes it.
                pending_ = Untagged{start, w, false};
            }
        }
        // A word right before the ')' or the end is still waiting here.
        flush_pending();
    }

    // A word and its '(' : which field it is.
    void field(std::string_view w, std::size_t start) {
        std::string tag = lower(w);
        // Has to come before the flush below: bin is the one field that claims the waiting word,
        // which would otherwise be treated as text without a tag.
        if (tag == "bin") {
            std::string_view name = pending_ ? pending_->text : std::string_view();
            pending_.reset();
            binary(name);
            return;
        }
        flush_pending();
        for (auto known : kGluedTags)
            if (tag == known) return known_field(known, w, start);
        if (is_window_tag(tag)) return window(tag);
        // The longest known tag the word ends in, with a model glued before
        // it; any other word is a tag of its own, kept as it stands.
        std::string_view best;
        for (auto known : kGluedTags)
            if (tag.size() > known.size() && ends_with(tag, known) && known.size() > best.size()) best = known;
        // "27UD58cmds" has 10 characters and "cmds" 4, so the cut is at 6: "27UD58" goes to
        // untagged() and "cmds" is read as the field. When no tag matched, best is empty and the
        // test below fails at once.
        std::size_t cut = w.size() - best.size();
        if (!best.empty() && looks_like_glued_model(w.substr(0, cut), w.substr(cut))) {
            untagged({start, w.substr(0, cut), true});
            return known_field(best, w.substr(cut), start + cut);
        }
        std::size_t open = pos_++;
        out_.others.push_back({std::string(w), balanced(open, w, true)});
    }

    void known_field(std::string_view tag, std::string_view as_written, std::size_t start) {
        std::size_t open = pos_++;
        // The value is read before text_field() looks at the slot, so a repeated field is consumed
        // as well and reading goes on behind it.
        if (tag == "prot") return text_field(out_.prot, tag, balanced(open, as_written, false), start);
        if (tag == "type") return text_field(out_.type, tag, balanced(open, as_written, false), start);
        if (tag == "model") return text_field(out_.model, tag, balanced(open, as_written, false), start);
        if (tag == "mccs_ver") return text_field(out_.mccs_ver, tag, balanced(open, as_written, false), start);
        if (tag == "cmds") return commands(open);
        if (tag == "vcp") return features(open);
        if (tag == "vcpname") return names(open);
        // The tags left over, such as mswhql and mpu, are kept raw like unknown ones; listing them
        // in kGluedTags only serves to split off a model glued before them.
        out_.others.push_back({std::string(as_written), balanced(open, as_written, true)});
    }

    void text_field(std::optional<std::string> &slot, std::string_view tag, const std::string &raw, std::size_t start) {
        if (slot) {
            problem(start, "a second " + std::string(tag) + " field, " + quote(raw) + "; the first is kept");
            return;
        }
        // Trimming comes first: after decoding, a "\x20" at an edge would be a plain space and be
        // cut off.
        slot = decode(trim(raw));
    }

    // ---- Words that are not fields -----------------------------------------

    void flush_pending() {
        if (pending_) untagged(*pending_);
        pending_.reset();
    }

    // "modelVG278H" is model(VG278H) without its parentheses; other text is
    // kept for the end, when it may turn out to be the model.
    void untagged(const Untagged &u) {
        if (u.text.empty()) return;
        for (std::string_view known : {"model", "type", "prot"}) {
            // Strictly longer, so that a bare "model" is not read as a field with an empty value.
            if (u.text.size() > known.size() && lower(u.text.substr(0, known.size())) == known) {
                std::string value(u.text.substr(known.size()));
                problem(u.offset, "read " + quote(u.text) + " as " + std::string(known) + "(" + printable(value) +
                                      "): its parentheses are missing");
                // text_field() keeps the first value, so a model read this way also stands against
                // a model(...) later in the string.
                auto &slot = known == "model" ? out_.model : known == "type" ? out_.type : out_.prot;
                text_field(slot, known, value, u.offset);
                return;
            }
        }
        untagged_.push_back(u);
    }

    // Text glued before a tag, when no model field came, is what a careful
    // reader takes for the model ("27UD58cmds(" from a monitor of model
    // 27UD58). Everything else without a tag is reported.
    void settle_untagged() {
        for (auto &u : untagged_) {
            bool printable_ascii =
                std::all_of(u.text.begin(), u.text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
            // The first such word fills the slot, so a later one takes the other branch and is
            // reported as skipped.
            if (!out_.model && u.glued && printable_ascii) {
                out_.model = std::string(u.text);
                problem(u.offset, quote(u.text) + " has no tag; read as the model");
            } else {
                problem(u.offset, "text without a tag, " + quote(u.text) + "; skipped");
            }
        }
    }

    // ---- cmds and vcp ------------------------------------------------------

    // Lists are kept as the monitor gives them, repeats included; a second
    // listing of the same thing adds only what the first did not have.
    void commands(std::size_t open) {
        // Read before emplace(), after which the optional is set in either case. "cmds()" leaves
        // an empty list, which is not the same as having no cmds field.
        bool merging = out_.cmds.has_value();
        if (merging) problem(open, "a second cmds field; the two are merged");
        if (!out_.cmds) out_.cmds.emplace();
        std::vector<uint8_t> bytes;
        for (;;) {
            skip_spaces();
            if (at_end()) return problem(open, "'cmds' is not closed before the end of the string");
            if (at(')')) {
                ++pos_;
                return;
            }
            if (at('(')) {
                skip_group("a list inside cmds");
                continue;
            }
            if (!hex_run(bytes, "cmds")) continue;
            for (uint8_t b : bytes) {
                // "cmds(01 02 02)cmds(02 03 03)" gives 01 02 02 03: the first field keeps its
                // repeat, the second adds 03 once.
                if (merging && command_seen_[b]) continue;
                command_seen_[b] = true;
                out_.cmds->push_back(b);
            }
        }
    }

    int add_feature(uint8_t code, std::size_t offset) {
        // A repeated code gives back the index of its first entry, so a value list after it is
        // merged there.
        if (feature_at_[code] >= 0) {
            problem(offset, "VCP " + hex_byte(code) + " is listed twice; the lists are merged");
            return feature_at_[code];
        }
        feature_at_[code] = static_cast<int>(out_.vcp->size());
        out_.vcp->push_back({code, std::nullopt});
        // Grows in step with out_.vcp, so that one index serves both. The new array is all zeros,
        // which means no value listed yet.
        value_seen_.emplace_back();
        return feature_at_[code];
    }

    void features(std::size_t open) {
        if (out_.vcp) problem(open, "a second vcp field; the two are merged");
        if (!out_.vcp) out_.vcp.emplace();
        int last = -1;  // the feature a '(' belongs to
        std::vector<uint8_t> bytes;
        for (;;) {
            skip_spaces();
            if (at_end()) return problem(open, "'vcp' is not closed before the end of the string");
            if (at(')')) {
                ++pos_;
                return;
            }
            if (at('(')) {
                if (last < 0)
                    skip_group("a value list with no VCP code before it");
                else
                    values((*out_.vcp)[static_cast<std::size_t>(last)], value_seen_[static_cast<std::size_t>(last)]);
                // The list is used up, so another '(' directly after it has no owner and is
                // skipped.
                last = -1;
                continue;
            }
            std::size_t start = pos_;
            // Cleared before the run is checked, so that a list behind an unreadable code is
            // skipped instead of landing on the code before it.
            last = -1;
            if (!hex_run(bytes, "vcp")) continue;
            // In "1012(05)" both codes are added and the value list goes to 12, the last one.
            for (uint8_t b : bytes) last = add_feature(b, start);
        }
    }

    // At '(' after a code: its values, each maybe with a list of its own.
    // seen: by value, 1 + where in f.values it was first listed; 0 if not.
    void values(Feature &f, std::array<int, 256> &seen) {
        // f and seen refer to vector elements. They stay valid because nothing in here adds a
        // feature.
        std::size_t open = pos_++;
        // What counts is an earlier value list, not an earlier listing of the code: in "14 14(05
        // 05)" the second 14 brings the first list, so its repeats are kept.
        bool merging = f.values.has_value();
        if (!f.values) f.values.emplace();
        int last = -1;
        bool last_listed_before = false;  // the value came in an earlier listing of the code
        std::vector<uint8_t> bytes;
        std::string where = "the values of VCP " + hex_byte(f.code);
        for (;;) {
            skip_spaces();
            if (at_end()) return problem(open, "the values of VCP " + hex_byte(f.code) + " are not closed");
            if (at(')')) {
                ++pos_;
                return;
            }
            if (at('(')) {
                if (last < 0)
                    skip_group("a list with no value before it in " + where);
                else
                    sub_values((*f.values)[static_cast<std::size_t>(last)], f.code, last_listed_before);
                last = -1;
                continue;
            }
            last = -1;
            if (!hex_run(bytes, where)) continue;
            for (uint8_t b : bytes) {
                // A value the first listing gave: a list after it belongs to it.
                last_listed_before = merging && seen[b];
                // In "14(05 08) 14(08 0B)" the second 08 finds seen at 2 and sets last to index 1.
                // 0B is new, goes in at index 2 and is noted as 3.
                if (last_listed_before) {
                    last = seen[b] - 1;
                    continue;
                }
                f.values->push_back({b, {}});
                last = static_cast<int>(f.values->size() - 1);
                // A repeat inside the first listing does not move the note, so a later listing
                // merges into the first occurrence.
                if (!seen[b]) seen[b] = last + 1;
            }
        }
    }

    // merging: the value was listed before, maybe with a list; this one adds
    // what that did not have, and the value's list is kept once each.
    void sub_values(Value &v, uint8_t code, bool merging) {
        std::size_t open = pos_++;
        std::vector<uint8_t> bytes;
        // Filled only when merging; otherwise it stays all false and repeats go in as they come.
        std::array<bool, 256> have{};
        if (merging) {
            // A first list of "01 01 02" shrinks to "01 02" before the new one is read; "02 03"
            // then adds only 03.
            std::vector<uint8_t> once;
            for (uint8_t b : v.sub_values)
                if (!have[b]) {
                    have[b] = true;
                    once.push_back(b);
                }
            v.sub_values = std::move(once);
        }
        std::string where = "the list of value " + hex_byte(v.value) + " of VCP " + hex_byte(code);
        for (;;) {
            skip_spaces();
            if (at_end()) return problem(open, where + " is not closed");
            if (at(')')) {
                ++pos_;
                return;
            }
            if (at('(')) {
                skip_group("a list nested deeper than values of values, in " + where);
                continue;
            }
            if (!hex_run(bytes, where)) continue;
            for (uint8_t b : bytes) {
                if (merging && have[b]) continue;
                have[b] = merging;
                v.sub_values.push_back(b);
            }
        }
    }

    // ---- vcpname -----------------------------------------------------------

    void names(std::size_t open) {
        std::vector<uint8_t> bytes;
        for (;;) {
            skip_spaces();
            if (at_end()) return problem(open, "'vcpname' is not closed before the end of the string");
            if (at(')')) {
                ++pos_;
                return;
            }
            if (at('(')) {
                skip_group("a name with no VCP code before it in vcpname");
                continue;
            }
            std::size_t start = pos_;
            if (!hex_run(bytes, "vcpname")) continue;
            // A name belongs to the last code of a run: in "E1E2(Foo)" E1 is reported and E2 is
            // named.
            for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
                problem(start, "VCP " + hex_byte(bytes[i]) + " in vcpname has no name");
            skip_spaces();
            if (!at('(')) {
                // back() needs a byte to be there: the checks above leave at least one character
                // for the run, and an even count of digits then makes at least one byte.
                problem(start, "VCP " + hex_byte(bytes.back()) + " in vcpname has no name");
                continue;
            }
            name(bytes.back(), start);
        }
    }

    // At '(' after a code: the name, then maybe the names of its values.
    void name(uint8_t code, std::size_t start) {
        std::size_t open = pos_++;
        FeatureName entry{code, {}, {}};
        // The name runs to a parenthesis and may hold spaces, while value names are split at them:
        // "F0(Picture Mode(Movie Game))" gives "Picture Mode" and two value names.
        std::size_t begin = pos_;
        while (!at_end() && !at('(') && !at(')')) ++pos_;
        entry.name = decode(trim(s_.substr(begin, pos_ - begin)));
        if (at('(')) {
            ++pos_;
            for (;;) {
                skip_spaces();
                if (at_end() || at(')')) break;
                if (at('(')) {
                    skip_group("a list inside the value names of VCP " + hex_byte(code));
                    continue;
                }
                // Decoded after the split, so a \x20 inside a value name does not break it in two.
                entry.value_names.push_back(decode(word()));
            }
            if (at(')')) ++pos_;
            skip_spaces();
        }
        if (at(')')) {
            ++pos_;
        } else if (at_end()) {
            problem(open, "the name of VCP " + hex_byte(code) + " is not closed");
        } else {
            problem(pos_, "unexpected text in the name of VCP " + hex_byte(code) + "; skipped");
            // Only the '(' before the name is open at this point, hence a depth of 1.
            skip_to_close(1);
        }
        // Tested only after the whole entry is consumed, so that a duplicate leaves pos_ behind
        // its ')'.
        if (name_at_[code] >= 0) {
            problem(start, "VCP " + hex_byte(code) + " is named twice in vcpname; the first is kept");
            return;
        }
        name_at_[code] = static_cast<int>(out_.vcp_names.size());
        out_.vcp_names.push_back(std::move(entry));
    }

    // ---- window and bin ----------------------------------------------------

    void window(const std::string &tag) {
        std::size_t open = pos_++;
        Window w{tag, {}};
        for (;;) {
            skip_spaces();
            if (at_end()) {
                problem(open, quote(tag) + " is not closed before the end of the string");
                break;
            }
            if (at(')')) {
                ++pos_;
                break;
            }
            if (at('(')) {
                skip_group("a list with no tag in " + tag);
                continue;
            }
            std::size_t at_word = pos_;
            std::string_view sub = word();
            skip_spaces();
            if (!at('(')) {
                // Nothing more is consumed: pos_ is already on the next word, the ')' or the end,
                // which the loop handles.
                problem(at_word, quote(sub) + " in " + tag + " has no value; skipped");
                continue;
            }
            std::size_t sub_open = pos_++;
            w.fields.push_back({lower(sub), decode(trim(balanced(sub_open, sub, false)))});
        }
        // Both breaks lead here, so a window cut off by the end keeps the fields read so far.
        out_.windows.push_back(std::move(w));
    }

    // At '(' after bin: a decimal length, then that many bytes in
    // parentheses, whatever they are.
    void binary(std::string_view name) {
        std::size_t open = pos_++;
        skip_spaces();
        std::size_t length = 0;
        bool digits = false;
        while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            digits = true;
            // The cap, one more than the whole string, keeps a long run of digits from overflowing
            // and still exceeds whatever is left. In a string of 100 bytes, "99999" stops at 101.
            length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(s_[pos_] - '0'), s_.size() + 1);
            ++pos_;
        }
        skip_spaces();
        if (!digits || !at('(')) {
            problem(open, "bin( without a length and '('; skipped");
            skip_to_close(1);
            return;
        }
        ++pos_;
        // Taken by count alone, so the bytes may hold parentheses and NULs: "bin(3(a)b))" yields
        // "a)b", then one ')' closes the bytes and another the field.
        std::size_t take = std::min(length, s_.size() - pos_);
        Binary b{std::string(name), std::string(s_.substr(pos_, take))};
        pos_ += take;
        if (take < length) {
            problem(open, "binary field cut short: " + std::to_string(take) + " of " + std::to_string(length) + " bytes");
        } else {
            skip_spaces();
            if (at(')')) {
                ++pos_;
                skip_spaces();
                if (at(')'))
                    ++pos_;
                else
                    problem(pos_, "binary field not closed after its bytes");
            } else {
                problem(pos_, "binary field longer than its length of " + std::to_string(length) + "; the rest is skipped");
                // Two are open here: the one around the bytes and the one after bin.
                skip_to_close(2);
            }
        }
        out_.binaries.push_back(std::move(b));
    }

    // The text has to outlive the Reader, since pending_ and untagged_ hold views into it.
    std::string_view s_;
    std::size_t pos_ = 0;
    Capabilities out_;
    std::size_t dropped_ = 0;
    std::optional<Untagged> pending_;
    std::vector<Untagged> untagged_;
    bool outer_closed_ = false;
    bool reported_after_end_ = false;
    // By code, the index of its entry in out_.vcp; name_at_ does the same for out_.vcp_names.
    int feature_at_[256];
    int name_at_[256];
    bool command_seen_[256] = {};
    std::vector<std::array<int, 256>> value_seen_;  // by feature: values listed so far, as values() keeps them
};

}  // namespace

// Problems are left out, so strings that differ only in spacing or in reported faults are equal
// when they yield the same fields.
bool Capabilities::same_content(const Capabilities &o) const {
    return prot == o.prot && type == o.type && model == o.model && mccs_ver == o.mccs_ver && cmds == o.cmds &&
           vcp == o.vcp && vcp_names == o.vcp_names && windows == o.windows && binaries == o.binaries &&
           others == o.others;
}

// Null both when there is no vcp field and when the code is not in it. The pointer leads into vcp,
// so it holds only while that list is unchanged. A parsed value has each code once, as
// add_feature() merges repeats.
const Feature *Capabilities::feature(uint8_t code) const {
    if (!vcp) return nullptr;
    for (auto &f : *vcp)
        if (f.code == code) return &f;
    return nullptr;
}

// The pointer leads into vcp_names and holds only while that list is unchanged.
const FeatureName *Capabilities::name_of(uint8_t code) const {
    for (auto &n : vcp_names)
        if (n.code == code) return &n;
    return nullptr;
}

std::optional<Version> version(const std::string &mccs_ver) {
    std::string v = trim(mccs_ver);
    auto digits = [](std::string_view s) {
        // At most three digits, so std::stoul below can neither overflow nor throw.
        return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto dot = v.find('.');
    // "2.1" gives 2 and 1. Only the first dot splits, so "2.1.3" leaves "1.3" as the minor part,
    // which is not all digits, and no version comes back. Text with a dot is not tried as hex.
    if (dot != std::string::npos) {
        std::string_view major(v.data(), dot), minor(v.data() + dot + 1, v.size() - dot - 1);
        if (digits(major) && digits(minor))
            return Version{static_cast<unsigned>(std::stoul(std::string(major))),
                           static_cast<unsigned>(std::stoul(std::string(minor)))};
        return std::nullopt;
    }
    // Two bytes in hex, as in mccs_ver(0201).
    if (v.size() == 4 && std::all_of(v.begin(), v.end(), [](char c) { return hex_digit(c) >= 0; }))
        return Version{static_cast<unsigned>(hex_digit(v[0]) * 16 + hex_digit(v[1])),
                       static_cast<unsigned>(hex_digit(v[2]) * 16 + hex_digit(v[3]))};
    return std::nullopt;
}

Capabilities parse(std::string_view text) { return Reader(text).run(); }

std::string canonical(const Capabilities &c) {
    std::string out = "(";
    auto text = [&](const char *tag, const std::optional<std::string> &v) {
        if (v) out += std::string(tag) + "(" + escape(*v, false) + ")";
    };
    text("prot", c.prot);
    text("type", c.type);
    text("model", c.model);
    if (c.cmds) {
        out += "cmds(";
        for (std::size_t i = 0; i < c.cmds->size(); ++i) out += (i ? " " : "") + hex_byte((*c.cmds)[i]);
        out += ")";
    }
    if (c.vcp) {
        out += "vcp(";
        for (std::size_t i = 0; i < c.vcp->size(); ++i) {
            const Feature &f = (*c.vcp)[i];
            out += (i ? " " : "") + hex_byte(f.code);
            // "14" stops here, while "14()" has a list, though an empty one, and is written with
            // its parentheses.
            if (!f.values) continue;
            out += "(";
            for (std::size_t k = 0; k < f.values->size(); ++k) {
                const Value &v = (*f.values)[k];
                out += (k ? " " : "") + hex_byte(v.value);
                // An empty list after a value is not kept apart from none, so "05()" is written as
                // "05".
                if (v.sub_values.empty()) continue;
                out += "(";
                for (std::size_t j = 0; j < v.sub_values.size(); ++j) out += (j ? " " : "") + hex_byte(v.sub_values[j]);
                out += ")";
            }
            out += ")";
        }
        out += ")";
    }
    text("mccs_ver", c.mccs_ver);
    if (!c.vcp_names.empty()) {
        out += "vcpname(";
        for (std::size_t i = 0; i < c.vcp_names.size(); ++i) {
            const FeatureName &n = c.vcp_names[i];
            out += (i ? " " : "") + hex_byte(n.code) + "(" + escape(n.name, false);
            if (!n.value_names.empty()) {
                out += "(";
                // Inner spaces are escaped here, because the reader splits value names at them.
                for (std::size_t k = 0; k < n.value_names.size(); ++k)
                    out += (k ? " " : "") + escape(n.value_names[k], true);
                out += ")";
            }
            out += ")";
        }
        out += ")";
    }
    for (auto &w : c.windows) {
        out += w.tag + "(";
        for (std::size_t i = 0; i < w.fields.size(); ++i)
            out += (i ? " " : "") + w.fields[i].tag + "(" + escape(w.fields[i].value, false) + ")";
        out += ")";
    }
    // The bytes go out raw; the length in front tells the reader where they end. A name stands
    // before bin as a word of its own, where field() picks it up.
    for (auto &b : c.binaries)
        out += (b.tag.empty() ? "" : b.tag + " ") + "bin(" + std::to_string(b.bytes.size()) + "(" + b.bytes + "))";
    // Also raw: the value was kept undecoded and with its parentheses balanced, so escaping it
    // here would change it.
    for (auto &f : c.others) out += f.tag + "(" + f.value + ")";
    return out + ")";
}

// The backslash is escaped too, so a \xNN in the result stands for one byte, not for text that
// happened to look like it. Parentheses are left alone, unlike in escape().
std::string printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '\\')
            out += escaped(c);
        else
            out.push_back(ch);
    }
    return out;
}

// For UTF-8 text, where printable() would escape every byte of a character outside ASCII. Here
// those pass, except C1 controls, and a backslash stands, so an escape cannot be told from the
// same text in the input.
std::string printable_text(std::string_view utf8, bool keep_newlines) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
        bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                  static_cast<unsigned char>(utf8[i + 1]) >= 0x80;
        if (c1) {
            // Both bytes are escaped and i moves past the second: U+0085 becomes "\xC2\x85", while
            // U+00A0, 0xC2 0xA0, passes unchanged.
            out += escaped(c) + escaped(static_cast<unsigned char>(utf8[++i]));
        } else if ((c < 0x20 && !(keep_newlines && c == '\n')) || c == 0x7F) {
            out += escaped(c);
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

}  // namespace vcpctl::caps
