/*
 * Serves the monitors of a Service over D-Bus in the form that clients of ddcutil's service
 * expect. interface() builds a table of methods whose handlers read the arguments, find the
 * display by number or EDID text, and mostly either answer at once or start work on the Service
 * and reply from its callback. A call that fails still gets an ordinary reply, with empty outputs
 * and a status at the end. In the other direction, the Service's events become signals through the
 * listener methods. Display numbers are positions in the list of opened monitors, so they can
 * shift when a monitor comes or goes.
 */
#include "service/compatible_interface.h"

#include <cstdio>
#include <map>

#include "commands/writes.h"
#include "readers/mccs_table.h"
#include "service/displays_interface.h"

namespace vcpctl::service {

namespace dbus = vcpb::platform::linux_os::door::dbus;
using dbus::Call;
using dbus::Reader;
using dbus::Writer;

namespace {

// The peer's status codes (its libddcutil's), as its clients test them.
constexpr int32_t kOk = 0;
// These numbers must agree with the keys of status_names(), where status() looks up the name that
// starts each message.
constexpr int32_t kReportedUnsupported = -3005;
constexpr int32_t kRetries = -3007;
constexpr int32_t kAllResponsesNull = -3011;
constexpr int32_t kArg = -3013;
constexpr int32_t kUnknownFeature = -3017;
constexpr int32_t kInvalidDisplay = -3020;
constexpr int32_t kVerify = -3023;
constexpr int32_t kLocked = -3025;

// Served whole as the StatusValues property too, so an entry added or changed here is seen by
// clients.
const std::map<int32_t, std::string> &status_names() {
    static const std::map<int32_t, std::string> names = {
        {0, "DDCRC_OK"},
        {-3001, "DDCRC_DDC_DATA"},
        {-3002, "DDCRC_NULL_RESPONSE"},
        {-3003, "DDCRC_MULTI_PART_READ_FRAGMENT"},
        {-3004, "DDCRC_ALL_TRIES_ZERO"},
        {-3005, "DDCRC_REPORTED_UNSUPPORTED"},
        {-3006, "DDCRC_READ_ALL_ZERO"},
        {-3007, "DDCRC_RETRIES"},
        {-3008, "DDCRC_EDID"},
        {-3009, "DDCRC_READ_EDID"},
        {-3010, "DDCRC_INVALID_EDID"},
        {-3011, "DDCRC_ALL_RESPONSES_NULL"},
        {-3012, "DDCRC_DETERMINED_UNSUPPORTED"},
        {-3013, "DDCRC_ARG"},
        {-3014, "DDCRC_INVALID_OPERATION"},
        {-3015, "DDCRC_UNIMPLEMENTED"},
        {-3016, "DDCRC_UNINITIALIZED"},
        {-3017, "DDCRC_UNKNOWN_FEATURE"},
        {-3018, "DDCRC_INTERPRETATION_FAILED"},
        {-3019, "DDCRC_MULTI_FEATURE_ERROR"},
        {-3020, "DDCRC_INVALID_DISPLAY"},
        {-3021, "DDCRC_INTERNAL_ERROR"},
        {-3022, "DDCRC_OTHER"},
        {-3023, "DDCRC_VERIFY"},
        {-3024, "DDCRC_NOT_FOUND"},
        {-3025, "DDCRC_LOCKED"},
        {-3026, "DDCRC_ALREADY_OPEN"},
        {-3027, "DDCRC_BAD_DATA"},
    };
    return names;
}

// Its flags.
constexpr uint32_t kEdidPrefix = 1;
// The flag values are written out again as literals in the ServiceFlagOptions property; a change
// here has to be made there as well.
constexpr uint32_t kReturnRawValues = 2;
constexpr uint32_t kNoVerify = 4;
constexpr uint32_t kDetectAll = 8;

// Its connectivity events.
constexpr int32_t kDpmsAwake = 0;
// DisplayEventTypes also lists 1, DPMS_ASLEEP, which has no constant because nothing here sends
// it.
constexpr int32_t kConnected = 2;
constexpr int32_t kDisconnected = 3;

constexpr const char *kErrorDomain = "com.ddcutil.DdcutilService.Error.";
// A bound on the text before it is decoded or compared. 256 blocks of 128 bytes are 32768 bytes;
// the division gives 43690 and the 4 makes up for its rounding: 43694, just above the 43692
// characters such an EDID really takes.
constexpr std::size_t kLongestEdidText = 4 * 32768 / 3 + 4;  // an EDID's 256 blocks in base64
// As many as a one-byte code has values.
constexpr std::size_t kMostCodes = 256;
// The version of the interface that is imitated; this program's own version goes into
// DdcutilVersion.
constexpr const char *kPeerInterfaceVersion = "1.0.15";

// A number missing from the table is shown as DDCRC_OTHER, though the number itself still reaches
// the client unchanged. The reference is to a static and stays valid.
const std::string &status_name(int32_t status) {
    static const std::string unknown = "DDCRC_OTHER";
    auto it = status_names().find(status);
    return it == status_names().end() ? unknown : it->second;
}

// A status and its message as the peer gives them: the code's name, with
// what went wrong after it.
struct Status {
    int32_t code = kOk;
    std::string message;
};

// Success has an empty message here, whereas status(kOk) would give the text DDCRC_OK. With a
// reason the two are joined: status(kArg, "too long") gives "DDCRC_ARG: too long".
Status ok() { return {kOk, ""}; }
Status status(int32_t code, const std::string &why = "") {
    return {code, status_name(code) + (why.empty() ? std::string() : ": " + why)};
}

// Turns the service's outcome into the peer's code. A failed exchange is told apart by its text
// alone: "null message" anywhere in it gives ALL_RESPONSES_NULL, anything else RETRIES, so
// rewording that message where it is made changes the code clients receive. The three kinds of bad
// request share ARG. The return after the switch serves a value that matches none of the cases.
Status from(const Outcome &o) {
    switch (o.failure) {
        case Failure::none: return ok();
        case Failure::unsupported: return status(kReportedUnsupported, o.message);
        case Failure::failed:
            return status(o.message.find("null message") != std::string::npos ? kAllResponsesNull : kRetries, o.message);
        case Failure::busy: return status(kLocked, o.message);
        case Failure::gone: return status(kInvalidDisplay, o.message);
        case Failure::not_listed:
        case Failure::out_of_range:
        case Failure::invalid: return status(kArg, o.message);
    }
    return status(kRetries, o.message);
}

// Every method's output signature ends in "is", which is what this writes, so it comes after the
// method's own outputs.
void put_status(Writer &w, const Status &s) {
    w.i32(s.code);
    w.string(s.message);
}

// libddcutil's text for a value: "current value = 30, max value = 100" for
// a continuous feature; the value's name and its byte for a list feature.
std::string formatted(uint8_t code, uint16_t current, uint16_t maximum) {
    const mccs::VcpCode *entry = mccs::find(code);
    char text[128];
    // A code missing from the table, or of another kind, is written as numbers. A list feature's
    // value is its low byte: 0x0111 is looked up as 0x11 and ends in "(sl=0x11)".
    if (entry && entry->kind == mccs::Kind::non_continuous) {
        const char *name = mccs::value_name(code, current & 0xFF);
        std::snprintf(text, sizeof text, "%s (sl=0x%02x)", name ? name : "Unrecognized value", current & 0xFF);
    } else {
        std::snprintf(text, sizeof text, "current value = %u, max value = %u", current, maximum);
    }
    return text;
}

// Tells for which codes a reply drops the high byte of the value. A code the table does not know
// counts as false and keeps both bytes.
bool simple_non_continuous(uint8_t code) {
    const mccs::VcpCode *entry = mccs::find(code);
    return entry && entry->kind == mccs::Kind::non_continuous;
}

// The names of the commands a capabilities string may list.
const char *command_name(uint8_t command) {
    // An unknown command falls through to an empty string rather than null, since the result is
    // written straight into a D-Bus string.
    switch (command) {
        case 0x01: return "Get VCP Feature";
        case 0x02: return "Get VCP Feature Reply";
        case 0x03: return "Set VCP Feature";
        case 0x06: return "Timing Reply";
        case 0x07: return "Timing Request";
        case 0x0C: return "Save Current Settings";
        case 0xE2: return "Table Read Reply";
        case 0xE3: return "Capabilities Reply";
        case 0xE7: return "Table Write";
        case 0xF1: return "Identification Request";
        case 0xF3: return "Capabilities Request";
        case 0xF5: return "Enable Application Report";
        case 0xE1: return "Identification Reply";
        case 0xE4: return "Table Read Request";
    }
    return "";
}

// The EDID keeps this serial in bytes 12 to 15, lowest first: 01 02 00 00 gives 0x0201, or 513.
// The bytes are widened before the shift, so a top byte above 127 does not overflow a signed int.
// An EDID too short to hold it gives 0.
uint32_t binary_serial(const std::vector<uint8_t> &edid) {
    if (edid.size() < 16) return 0;
    return uint32_t{edid[12]} | uint32_t{edid[13]} << 8 | uint32_t{edid[14]} << 16 | uint32_t{edid[15]} << 24;
}

// The EDID as the peer's clients pass it: the base block's 128 bytes.
std::string edid_text(const Served &m) {
    // The min keeps a short or empty EDID within its bounds; an empty one gives an empty text. A
    // full block of 128 bytes becomes 172 characters, the last of them a single "=".
    std::vector<uint8_t> base(m.info.edid.begin(), m.info.edid.begin() + std::min<std::size_t>(m.info.edid.size(), 128));
    return base64_encode(base);
}

}  // namespace

// Takes three bytes as one 24-bit number and cuts it into four indexes of 6 bits. Bytes missing
// from the last group count as zero bits and their characters become "=": 4D 61 gives indexes 19,
// 22 and 4, so "TWE=".
std::string base64_encode(const std::vector<uint8_t> &bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) n |= uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += table[n >> 18 & 63];
        out += table[n >> 12 & 63];
        out += i + 1 < bytes.size() ? table[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? table[n & 63] : '=';
    }
    return out;
}

// Strict: spaces, line breaks and missing padding are refused. On false the output is not to be
// used, as it may be untouched or hold the groups before the bad one. An empty text succeeds with
// no bytes, which is why find() turns it away separately.
bool base64_decode(const std::string &text, std::vector<uint8_t> *bytes) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4) return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last_group = i + 4 == text.size();
            // Padding is taken only in the last group, in its fourth place, or in the third when
            // the fourth is padding too. "TQ==" passes; "T===" and "TQ=A" reach value('=') below
            // and fail.
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding || (v[k] = value(c)) < 0) return false;
        }
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        // Each padding character takes one byte off the three: "TQ==" has two and yields just
        // 0x4D. The casts keep the low 8 bits of each shift.
        bytes->push_back(static_cast<uint8_t>(n >> 16));
        if (padding < 2) bytes->push_back(static_cast<uint8_t>(n >> 8));
        if (padding < 1) bytes->push_back(static_cast<uint8_t>(n));
    }
    return true;
}

// The service is given a pointer to this object, so it must stay in place for as long as the
// service may call its listeners.
CompatibleInterface::CompatibleInterface(dbus::Server &server, Service &service) : server_(server), service_(service) {
    service_.add_listener(this);
}

// The table is built once, here. Its handlers hold this pointer and the addresses of members, so
// the object on the bus must not be used after this one is gone.
bool CompatibleInterface::start(std::string *why) {
    object_ = server_.add_object(kCompatiblePath, interface(), why);
    return object_ != nullptr;
}

void CompatibleInterface::initialized() {
    server_.emit_signal(kCompatiblePath, kCompatibleInterface, "ServiceInitialized", [](Writer &w) { w.u32(0); });
}

// Keeps the order of service_.monitors(); position plus one is the number that Detect shows,
// find() accepts and landed() sends. The pointers are borrowed for the length of a call: callbacks
// that finish later must not rely on them.
std::vector<Served *> CompatibleInterface::usable() const {
    std::vector<Served *> out;
    for (auto &m : service_.monitors())
        if (m->engine && m->engine->opened()) out.push_back(m.get());
    return out;
}

// Any number but -1 decides alone, even when an EDID text comes with it; -1 asks for the search by
// text. On failure monitor is null and why holds the reason for the reply.
CompatibleInterface::Lookup CompatibleInterface::find(int32_t number, const std::string &text, uint32_t flags) {
    Lookup l;
    auto monitors = usable();
    if (number != -1) {
        if (number >= 1 && static_cast<std::size_t>(number) <= monitors.size()) {
            l.monitor = monitors[static_cast<std::size_t>(number) - 1];
            l.number = number;
        } else {
            l.why = "no display number " + std::to_string(number);
        }
        return l;
    }
    bool prefix = flags & kEdidPrefix;
    std::vector<uint8_t> decoded;
    // A prefix need not end on a group of four.
    if (text.empty() || (!prefix && !base64_decode(text, &decoded))) {
        l.why = text.empty() ? "no display number and no EDID" : "the EDID text is not base64";
        return l;
    }
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        std::string mine = edid_text(*monitors[i]);
        // A whole text may be that of the base block or of the full EDID with its extensions. A
        // prefix longer than mine cannot match, since compare() then takes just the characters
        // mine has.
        bool match = prefix ? mine.compare(0, text.size(), text) == 0 : mine == text || base64_encode(monitors[i]->info.edid) == text;
        if (!match) continue;
        // A second match empties the result instead of letting the first one win. This also holds
        // for whole texts, so two displays with the same EDID can only be named by number.
        if (l.monitor) {
            l = Lookup{};
            l.why = "the EDID prefix names more than one display";
            return l;
        }
        l.monitor = monitors[i];
        l.number = static_cast<int>(i + 1);
    }
    if (!l.monitor) l.why = "no attached display has this EDID";
    return l;
}

// The small lambdas defined along the way are shared by the handlers, which capture them by value
// because they run long after this function has returned.
std::shared_ptr<const dbus::Interface> CompatibleInterface::interface() {
    auto i = std::make_shared<dbus::Interface>();
    i->name = kCompatibleInterface;

    // Writes the outputs that Detect and ListDetected share. The monitors are gathered before
    // anything is written because their count goes ahead of the array. With all set, those that
    // are not opened are listed too.
    auto detected = [this](bool all, Writer &w) {
        auto monitors = usable();
        std::vector<Served *> shown;
        for (auto &m : service_.monitors())
            if (all || (m->engine && m->engine->opened())) shown.push_back(m.get());
        w.i32(static_cast<int32_t>(shown.size()));
        w.open('a', "(iiisssqsu)");
        for (Served *m : shown) {
            int32_t number = -1;  // a display that cannot be used has none
            // Looked up among the usable monitors and not in the list being shown, so a display
            // has the same number in both forms. Of three with the second not opened, the numbers
            // are 1, -1 and 2.
            for (std::size_t k = 0; k < monitors.size(); ++k)
                if (monitors[k] == m) number = static_cast<int32_t>(k + 1);
            // Without an identity the texts are empty and the product code is 0; the EDID text and
            // the binary serial come from the raw bytes and are sent all the same.
            auto *id = m->info.identity ? &*m->info.identity : nullptr;
            w.open('r', "iiisssqsu");
            w.i32(number);
            w.i32(0);  // usb_bus, usb_device: I2C monitors
            w.i32(0);
            w.string(id ? id->pnp_id : "");
            w.string(id ? id->product_name : "");
            w.string(id ? id->serial : "");
            w.u16(id ? id->product_code : 0);
            w.string(edid_text(*m));
            w.u32(binary_serial(m->info.edid));
            w.close();
        }
        w.close();
        put_status(w, ok());
    };
    const std::vector<std::string> detect_out{"number_of_displays", "detected_displays", "error_status",
                                              "error_message"};
    i->methods.push_back({"Detect", "u", "ia(iiisssqsu)is", {"flags"}, detect_out,
                          [this, detected](Call call, Reader &args) {
                              uint32_t flags = 0;
                              args.u32(&flags);
                              // The difference between the two calls: ListDetected answers from
                              // the list as it stands, without a refresh.
                              service_.refresh();
                              // Bit 1 also asks for all: an old mistake of the interface, kept.
                              bool all = flags & (kDetectAll | kEdidPrefix);
                              call.reply([&](Writer &w) { detected(all, w); });
                          }});
    i->methods.push_back({"ListDetected", "u", "ia(iiisssqsu)is", {"flags"}, detect_out,
                          [detected](Call call, Reader &args) {
                              uint32_t flags = 0;
                              args.u32(&flags);
                              call.reply([&](Writer &w) { detected(flags & kDetectAll, w); });
                          }});

    // The reply of a call that failed: its outputs empty, then the status.
    auto failed = [](Call &call, const std::function<void(Writer &)> &empty, const Status &s) {
        // Serves successes as well, for methods whose only outputs are the status and its message:
        // with no empty writer and ok(), this is their whole reply.
        call.reply([&](Writer &w) {
            if (empty) empty(w);
            put_status(w, s);
        });
    };
    // The display a call names, or its failure told: null then.
    auto display = [this, failed](Call &call, bool args_ok, int32_t number, const std::string &text, uint32_t flags,
                                  const std::function<void(Writer &)> &empty) -> Served * {
        // When this returns null the reply has already gone out, so the handler has only to
        // return; a second reply must not follow. The arguments are checked first because number
        // and text mean nothing if reading them failed.
        if (!args_ok) {
            failed(call, empty, status(kArg, "an argument beyond its bounds"));
            return nullptr;
        }
        Lookup l = find(number, text, flags);
        if (!l.monitor) failed(call, empty, status(kInvalidDisplay, l.why));
        return l.monitor;
    };

    // The empty outputs of a failed call must follow the method's signature exactly, here "qqs",
    // or the reply would not have the types it declares. The other writers of this kind keep to
    // the same rule.
    auto no_value = [](Writer &w) {
        w.u16(0);
        w.u16(0);
        w.string("");
    };
    i->methods.push_back(
        {"GetVcp", "isyu", "qqsis", {"display_number", "edid_txt", "vcp_code", "flags"},
         {"vcp_current_value", "vcp_max_value", "vcp_formatted_value", "error_status", "error_message"},
         [this, display, failed, no_value](Call call, Reader &args) {
             int32_t number = 0;
             std::string text;
             uint8_t code = 0;
             uint32_t flags = 0;
             // The arguments are read in the order of the signature, and the chain stops at the
             // first one that fails. The text's length is bounded here, before find() works on it.
             bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.byte(&code) && args.u32(&flags);
             Served *m = display(call, read, number, text, flags, no_value);
             if (!m) return;
             // The callback holds copies and no pointer to the monitor, so it does not depend on
             // this handler's variables still being there when the read ends.
             service_.read(*m, code, [call, code, flags, failed, no_value](const Outcome &o) mutable {
                 if (!o) return failed(call, no_value, from(o));
                 uint16_t current = o.value;
                 // A list feature's value is its low byte, so 0x0111 is returned as 0x11 unless
                 // the caller asked for raw values. The formatted text gets the full value and
                 // does its own masking.
                 if (simple_non_continuous(code) && !(flags & kReturnRawValues)) current &= 0xFF;
                 call.reply([&](Writer &w) {
                     w.u16(current);
                     w.u16(o.maximum);
                     w.string(formatted(code, o.value, o.maximum));
                     put_status(w, ok());
                 });
             });
         }});
    i->methods.push_back(
        {"GetMultipleVcp", "isayu", "a(yqqs)is", {"display_number", "edid_txt", "vcp_codes", "flags"},
         {"vcp_current_value", "error_status", "error_message"},
         [this, display, failed](Call call, Reader &args) {
             int32_t number = 0;
             std::string text;
             std::vector<uint8_t> codes;
             uint32_t flags = 0;
             bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.bytes(&codes, kMostCodes) &&
                         args.u32(&flags);
             auto none = [](Writer &w) {
                 w.open('a', "(yqqs)");
                 w.close();
             };
             Served *m = display(call, read, number, text, flags, none);
             if (!m) return;
             // Shared by the callbacks of one call. Each result goes into the slot of its request,
             // so the reply keeps the order asked for, whatever order the reads finish in; a code
             // asked for twice has two slots.
             struct Gathered {
                 std::size_t left;
                 std::vector<std::pair<uint8_t, Outcome>> results;
             };
             auto gathered = std::make_shared<Gathered>(Gathered{codes.size(), {}});
             // Sized before the first read is started, so that a callback running at once finds
             // its slot.
             gathered->results.resize(codes.size());
             // Without codes no callback would run and the call would stay unanswered, so it is
             // answered here as a success with an empty list.
             if (codes.empty()) return failed(call, none, ok());
             for (std::size_t k = 0; k < codes.size(); ++k) {
                 uint8_t code = codes[k];
                 service_.read(*m, code, [call, gathered, k, code, flags](const Outcome &o) mutable {
                     gathered->results[k] = {code, o};
                     // The last read to finish sends the reply. With two codes, left goes from 2
                     // to 1 and the first callback returns; the second brings it to 0 and goes on.
                     if (--gathered->left) return;
                     // The status is that of the first failure in the order asked for. Codes that
                     // failed are left out of the array while the others are still sent, so a
                     // reply can carry both values and an error.
                     Status first = ok();
                     for (auto &[c, r] : gathered->results)
                         if (!r && first.code == kOk) first = from(r);
                     call.reply([&](Writer &w) {
                         w.open('a', "(yqqs)");
                         for (auto &[c, r] : gathered->results) {
                             if (!r) continue;
                             uint16_t current = r.value;
                             if (simple_non_continuous(c) && !(flags & kReturnRawValues)) current &= 0xFF;
                             w.open('r', "yqqs");
                             w.byte(c);
                             w.u16(current);
                             w.u16(r.maximum);
                             w.string(formatted(c, r.value, r.maximum));
                             w.close();
                         }
                         w.close();
                         put_status(w, first);
                     });
                 });
             }
         }});

    // SetVcp and SetVcpWithContext: the service's write path, read back
    // unless NO_VERIFY (as the peer does by default), and told by
    // VcpValueChanged with the caller's own arguments.
    auto set = [this, failed](Call call, Served &m, int32_t number, const std::string &text, uint8_t code,
                              uint16_t value, const std::string &context, uint32_t flags) {
        // The last field is what landed() compares to leave out writes made here. The two texts
        // must stay equal, or such a write would be signalled twice.
        Origin origin{context, call.sender(), "ddcutil"};
        std::string sender = call.sender();
        // The id is kept instead of a reference, since the monitor may have been removed by the
        // time the write ends; it is looked up again before the read back.
        std::string id = m.info.id;
        service_.set(m, code, value, origin, 0, [this, call, id, number, text, code, context, sender, flags,
                                                 failed](const Outcome &o) mutable {
            if (!o) return failed(call, nullptr, from(o));
            // The signal and the check below use the value the outcome carries, which is not taken
            // to be the one asked for.
            uint16_t landed = o.value;
            // Number and text go out as the caller gave them, so the number is -1 when the display
            // was named by its EDID. Clients have to be ready for either form.
            auto told = [this, number, text, code, landed, sender, context] {
                server_.emit_signal(kCompatiblePath, kCompatibleInterface, "VcpValueChanged", [&](Writer &w) {
                    w.i32(number);
                    w.string(text);
                    w.byte(code);
                    w.u16(landed);
                    w.string(sender);
                    w.string(context);
                    w.u32(0);
                });
            };
            // An input switch or a power change takes the monitor away, and a
            // write-only code has nothing to read: not read back, as the
            // peer's own tool does not.
            if ((flags & kNoVerify) || unverifiable(code)) {
                // The caller gets its reply before the signal goes out, here and after a read back
                // alike.
                failed(call, nullptr, ok());
                return told();
            }
            Served *m = service_.find(id);
            if (!m) return failed(call, nullptr, status(kInvalidDisplay, "the monitor went away"));
            service_.read(*m, code, [call, landed, told, failed](const Outcome &back) mutable {
                if (!back) return failed(call, nullptr, from(back));
                // Compared as full 16-bit values. After writing 80 and reading back 75 the caller
                // gets DDCRC_VERIFY with both numbers, and no VcpValueChanged is sent from here.
                if (back.value != landed)
                    return failed(call, nullptr,
                                  status(kVerify, "wrote " + std::to_string(landed) + ", read back " +
                                                      std::to_string(back.value)));
                failed(call, nullptr, ok());
                told();
            });
        });
    };
    i->methods.push_back({"SetVcp", "isyqu", "is", {"display_number", "edid_txt", "vcp_code", "vcp_new_value", "flags"},
                          {"error_status", "error_message"},
                          [display, set](Call call, Reader &args) {
                              int32_t number = 0;
                              std::string text;
                              uint8_t code = 0;
                              uint16_t value = 0;
                              uint32_t flags = 0;
                              bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.byte(&code) &&
                                          args.u16(&value) && args.u32(&flags);
                              Served *m = display(call, read, number, text, flags, nullptr);
                              // The same path as SetVcpWithContext, with an empty context, which
                              // the signal then carries.
                              if (m) set(call, *m, number, text, code, value, "", flags);
                          }});
    i->methods.push_back(
        {"SetVcpWithContext", "isyqsu", "is",
         {"display_number", "edid_txt", "vcp_code", "vcp_new_value", "client_context", "flags"},
         {"error_status", "error_message"},
         [display, set](Call call, Reader &args) {
             int32_t number = 0;
             std::string text, context;
             uint8_t code = 0;
             uint16_t value = 0;
             uint32_t flags = 0;
             bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.byte(&code) &&
                         args.u16(&value) && args.string(&context, kLongestText) && args.u32(&flags);
             Served *m = display(call, read, number, text, flags, nullptr);
             if (m) set(call, *m, number, text, code, value, context, flags);
         }});

    auto no_metadata = [](Writer &w) {
        w.string("");
        w.string("");
        for (int k = 0; k < 5; ++k) w.boolean(false);
    };
    i->methods.push_back(
        {"GetVcpMetadata", "isyu", "ssbbbbbis", {"display_number", "edid_txt", "vcp_code", "flags"},
         {"feature_name", "feature_description", "is_read_only", "is_write_only", "is_rw", "is_complex",
          "is_continuous", "error_status", "error_message"},
         [display, failed, no_metadata](Call call, Reader &args) {
             int32_t number = 0;
             std::string text;
             uint8_t code = 0;
             uint32_t flags = 0;
             bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.byte(&code) && args.u32(&flags);
             // The display need only be found: the answer comes from the standard table and says
             // nothing about whether this monitor has the feature.
             if (!display(call, read, number, text, flags, no_metadata)) return;
             const mccs::VcpCode *entry = mccs::find(code);
             if (!entry) return failed(call, no_metadata, status(kUnknownFeature, mccs::describe(code)));
             call.reply([&](Writer &w) {
                 w.string(entry->name);
                 w.string(std::string(mccs::kind_name(entry->kind)) + ", " + mccs::access_name(entry->access));
                 w.boolean(entry->access == mccs::Access::read_only);
                 w.boolean(entry->access == mccs::Access::write_only);
                 w.boolean(entry->access == mccs::Access::read_write);
                 // A list feature shows as false in both this and the next value; the description
                 // above names its kind.
                 w.boolean(entry->kind == mccs::Kind::table);
                 w.boolean(entry->kind == mccs::Kind::continuous);
                 put_status(w, ok());
             });
         }});

    auto no_text = [](Writer &w) { w.string(""); };
    i->methods.push_back({"GetCapabilitiesString", "isu", "sis", {"display_number", "edid_txt", "flags"},
                          {"capabilities_text", "error_status", "error_message"},
                          [this, display, failed, no_text](Call call, Reader &args) {
                              int32_t number = 0;
                              std::string text;
                              uint32_t flags = 0;
                              bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.u32(&flags);
                              Served *m = display(call, read, number, text, flags, no_text);
                              if (!m) return;
                              // The string is passed on as the service gives it, without parsing,
                              // so even one that GetCapabilitiesMetadata could make little of can
                              // be seen here.
                              service_.capabilities(*m, [call, failed, no_text](const Outcome &o, const std::string &caps) mutable {
                                  if (!o) return failed(call, no_text, from(o));
                                  call.reply([&](Writer &w) {
                                      w.string(caps);
                                      put_status(w, ok());
                                  });
                              });
                          }});
    auto no_caps = [](Writer &w) {
        w.string("");
        w.byte(0);
        w.byte(0);
        // An empty dictionary is still opened with its signature and closed, because a D-Bus array
        // carries the type of its elements even when it has none.
        w.open('a', "{ys}");
        w.close();
        w.open('a', "{y(ssa{ys})}");
        w.close();
    };
    i->methods.push_back(
        {"GetCapabilitiesMetadata", "isu", "syya{ys}a{y(ssa{ys})}is", {"display_number", "edid_txt", "flags"},
         {"model_name", "mccs_major", "mccs_minor", "commands", "capabilities", "error_status", "error_message"},
         [this, display, failed, no_caps](Call call, Reader &args) {
             int32_t number = 0;
             std::string text;
             uint32_t flags = 0;
             bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.u32(&flags);
             Served *m = display(call, read, number, text, flags, no_caps);
             if (!m) return;
             service_.capabilities(*m, [call, failed, no_caps](const Outcome &o, const std::string &raw) mutable {
                 if (!o) return failed(call, no_caps, from(o));
                 // Parts missing from the string do not fail the call: the model becomes an empty
                 // text, the version 0 and 0, and an absent list of commands or features an empty
                 // dictionary.
                 caps::Capabilities c = caps::parse(raw);
                 auto version = c.mccs_ver ? caps::version(*c.mccs_ver) : std::nullopt;
                 call.reply([&](Writer &w) {
                     w.string(c.model.value_or(""));
                     w.byte(static_cast<uint8_t>(version ? version->major : 0));
                     w.byte(static_cast<uint8_t>(version ? version->minor : 0));
                     w.open('a', "{ys}");
                     if (c.cmds)
                         for (uint8_t command : *c.cmds) {
                             w.open('e', "ys");
                             w.byte(command);
                             w.string(command_name(command));
                             w.close();
                         }
                     w.close();
                     w.open('a', "{y(ssa{ys})}");
                     if (c.vcp)
                         for (auto &f : *c.vcp) {
                             const mccs::VcpCode *entry = mccs::find(f.code);
                             w.open('e', "y(ssa{ys})");
                             w.byte(f.code);
                             w.open('r', "ssa{ys}");
                             w.string(entry ? entry->name : "");
                             w.string(mccs::describe(f.code));
                             w.open('a', "{ys}");
                             // A feature listed without values gets an empty dictionary. A value
                             // the table has no name for is kept with an empty one, so the client
                             // still learns that the monitor lists it.
                             if (f.values)
                                 for (auto &v : *f.values) {
                                     const char *name = mccs::value_name(f.code, v.value);
                                     w.open('e', "ys");
                                     w.byte(v.value);
                                     w.string(name ? name : "");
                                     w.close();
                                 }
                             // Closes from the inside out: the dictionary of values, the
                             // structure, then this feature's entry. An open added above needs its
                             // own close at the matching depth.
                             w.close();
                             w.close();
                             w.close();
                         }
                     w.close();
                     put_status(w, ok());
                 });
             });
         }});

    i->methods.push_back({"GetDisplayState", "isu", "is", {"display_number", "edid_txt", "flags"},
                          {"status", "message"},
                          [display, failed](Call call, Reader &args) {
                              int32_t number = 0;
                              std::string text;
                              uint32_t flags = 0;
                              bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.u32(&flags);
                              // Tells only that the display is among the opened ones; nothing is
                              // asked of the monitor itself.
                              if (display(call, read, number, text, flags, nullptr)) failed(call, nullptr, ok());
                          }});
    // The waits are the standard's, never scaled: the multiplier is kept
    // per display and reported, and changes nothing.
    auto no_multiplier = [](Writer &w) { w.real(0); };
    i->methods.push_back({"GetSleepMultiplier", "isu", "dis", {"display_number", "edid_txt", "flags"},
                          {"current_multiplier", "error_status", "error_message"},
                          [this, display, no_multiplier](Call call, Reader &args) {
                              int32_t number = 0;
                              std::string text;
                              uint32_t flags = 0;
                              bool read = args.i32(&number) && args.string(&text, kLongestEdidText) && args.u32(&flags);
                              Served *m = display(call, read, number, text, flags, no_multiplier);
                              if (!m) return;
                              // Tested with count() first, because operator[] alone would add an
                              // entry of 0 for a display that was merely asked about. The key is
                              // the monitor's id, so the setting stays with it when display
                              // numbers shift.
                              double multiplier = multipliers_.count(m->info.id) ? multipliers_[m->info.id] : 1.0;
                              call.reply([&](Writer &w) {
                                  w.real(multiplier);
                                  put_status(w, ok());
                              });
                          }});
    i->methods.push_back({"SetSleepMultiplier", "isdu", "is", {"display_number", "edid_txt", "new_multiplier", "flags"},
                          {"error_status", "error_message"},
                          [this, display, failed](Call call, Reader &args) {
                              int32_t number = 0;
                              std::string text;
                              double multiplier = 0;
                              uint32_t flags = 0;
                              bool read = args.i32(&number) && args.string(&text, kLongestEdidText) &&
                                          args.real(&multiplier) && args.u32(&flags);
                              Served *m = display(call, read, number, text, flags, nullptr);
                              if (!m) return;
                              // Written as a negated range so that NaN, for which both comparisons
                              // are false, is refused as well. 0 and 10 themselves are accepted.
                              if (!(multiplier >= 0 && multiplier <= 10))
                                  return failed(call, nullptr, status(kArg, "a multiplier from 0 to 10"));
                              multipliers_[m->info.id] = multiplier;
                              failed(call, nullptr, ok());
                          }});
    i->methods.push_back({"Restart", "suu", "is", {"text_options", "syslog_level", "flags"},
                          {"error_status", "error_message"},
                          [failed](Call call, Reader &args) {
                              std::string options;
                              uint32_t level = 0, flags = 0;
                              if (!(args.string(&options, kLongestText) && args.u32(&level) && args.u32(&flags)))
                                  return failed(call, nullptr, status(kArg, "an argument beyond its bounds"));
                              // Nothing to restart with: the service has no library options.
                              failed(call, nullptr, ok());
                          }});

    // Each signature must match what the emitting code writes. VcpValueChanged is written in two
    // places, after a set call and in landed(), and both have to follow a change made here.
    i->signals = {{"VcpValueChanged", "isyqssu",
                   {"display_number", "edid_txt", "vcp_code", "vcp_new_value", "source_client_name",
                    "source_client_context", "flags"}},
                  {"ConnectedDisplaysChanged", "siu", {"edid_txt", "event_type", "flags"}},
                  {"ServiceInitialized", "u", {"flags"}}};

    // For properties that clients can read but not set: no setter is passed, unlike those further
    // down.
    auto constant = [i](const char *name, const char *signature, std::function<void(Writer &)> get) {
        i->properties.push_back({name, signature, true, std::move(get)});
    };
    // The entries are copied into the returned writer, because it runs at each later read of the
    // property, when the list passed in is long gone.
    auto code_map = [](const std::vector<std::pair<int32_t, const char *>> &entries) {
        return [entries](Writer &w) {
            w.open('a', "{is}");
            for (auto &[code, name] : entries) {
                w.open('e', "is");
                w.i32(code);
                w.string(name);
                w.close();
            }
            w.close();
        };
    };
    // These are the nine members of the structure "iiisssqsu" that detected() writes, in the same
    // order; the two must be changed together.
    constant("AttributesReturnedByDetect", "as", [](Writer &w) {
        w.open('a', "s");
        for (const char *name : {"display_number", "usb_bus", "usb_device", "manufacturer_id", "model_name",
                                 "serial_number", "product_code", "edid_txt", "binary_serial_number"})
            w.string(name);
        w.close();
    });
    constant("StatusValues", "a{is}", [](Writer &w) {
        w.open('a', "{is}");
        for (auto &[code, name] : status_names()) {
            w.open('e', "is");
            w.i32(code);
            w.string(name);
            w.close();
        }
        w.close();
    });
    constant("DdcutilVersion", "s", [](Writer &w) { w.string("vcpbridge " VCPCTL_VERSION); });
    constant("ServiceInterfaceVersion", "s", [](Writer &w) { w.string(kPeerInterfaceVersion); });
    constant("DisplayEventTypes", "a{is}",
             code_map({{0, "DPMS_AWAKE"}, {1, "DPMS_ASLEEP"}, {2, "DISPLAY_CONNECTED"}, {3, "DISPLAY_DISCONNECTED"}}));
    constant("ServiceFlagOptions", "a{is}",
             code_map({{1, "EDID_PREFIX"}, {2, "RETURN_RAW_VALUES"}, {4, "NO_VERIFY"}, {8, "DETECT_ALL"}}));
    constant("ServiceParametersLocked", "b", [](Writer &w) { w.boolean(false); });

    using Refusal = dbus::Property::Refusal;
    // Getter and setter work on the member itself through its address. The member is assigned only
    // after a boolean was read, so a refused value leaves the old one in place.
    auto flag = [i](const char *name, bool *value) {
        i->properties.push_back({name, "b", false, [value](Writer &w) { w.boolean(*value); },
                                 [value](Reader &r) -> std::optional<Refusal> {
                                     bool v = false;
                                     if (!r.boolean(&v)) return Refusal{"org.freedesktop.DBus.Error.InvalidArgs", "a boolean"};
                                     *value = v;
                                     return std::nullopt;
                                 }});
    };
    flag("DdcutilDynamicSleep", &dynamic_sleep_);
    flag("ServiceInfoLogging", &info_logging_);
    flag("ServiceEmitConnectivitySignals", &emit_connectivity_);
    // Both names share one member: setting either changes what the other reports, and both decide
    // whether connectivity() sends its signal.
    flag("ServiceEmitSignals", &emit_connectivity_);  // its former name
    i->properties.push_back({"DdcutilOutputLevel", "u", false, [this](Writer &w) { w.u32(output_level_); },
                             [this](Reader &r) -> std::optional<Refusal> {
                                 uint32_t v = 0;
                                 if (!r.u32(&v)) return Refusal{"org.freedesktop.DBus.Error.InvalidArgs", "a number"};
                                 output_level_ = v;
                                 return std::nullopt;
                             }});
    i->properties.push_back({"ServicePollInterval", "u", false, [this](Writer &w) { w.u32(poll_interval_); },
                             [this](Reader &r) -> std::optional<Refusal> {
                                 uint32_t v = 0;
                                 // 0 and anything from 10 up are stored; 1 to 9 are refused under
                                 // the peer's own error name, and the interval stays as it was.
                                 if (!r.u32(&v) || (v != 0 && v < 10))
                                     return Refusal{std::string(kErrorDomain) + "InvalidPollSeconds",
                                                    "the poll interval is 0 (off) or at least 10 seconds"};
                                 poll_interval_ = v;
                                 return std::nullopt;
                             }});
    i->properties.push_back({"ServicePollCascadeInterval", "d", false, [this](Writer &w) { w.real(poll_cascade_interval_); },
                             [this](Reader &r) -> std::optional<Refusal> {
                                 double v = 0;
                                 // The negated form also refuses NaN, which a plain test for less
                                 // than 0.1 would let through.
                                 if (!r.real(&v) || !(v >= 0.1))
                                     return Refusal{std::string(kErrorDomain) + "InvalidPollCascadeSeconds",
                                                    "the cascade interval is at least 0.1 seconds"};
                                 poll_cascade_interval_ = v;
                                 return std::nullopt;
                             }});
    return i;
}

// The common end of the three listeners below. The setting governs this signal alone;
// VcpValueChanged is sent whatever it says. The display is named by its EDID text and not by a
// number, as the signal has no field for one.
void CompatibleInterface::connectivity(Served &m, int32_t event) {
    if (!emit_connectivity_) return;
    std::string text = edid_text(m);
    server_.emit_signal(kCompatiblePath, kCompatibleInterface, "ConnectedDisplaysChanged", [&](Writer &w) {
        w.string(text);
        w.i32(event);
        w.u32(0);
    });
}

void CompatibleInterface::added(Served &m) { connectivity(m, kConnected); }
void CompatibleInterface::removed(Served &m) { connectivity(m, kDisconnected); }
void CompatibleInterface::woke(Served &m) { connectivity(m, kDpmsAwake); }

void CompatibleInterface::landed(Served &m, uint8_t code, uint16_t value, const Origin &origin) {
    // A write through this interface is told by its own call, with the
    // caller's arguments; writes from elsewhere (our own interface, a rule)
    // are told as well, so that these clients hear every change.
    if (origin.via == "ddcutil") return;
    // The number is found by looking for this very object among the usable monitors. If it is not
    // there the signal carries -1, and the EDID text is what names the display.
    auto monitors = usable();
    int32_t number = -1;
    for (std::size_t k = 0; k < monitors.size(); ++k)
        if (monitors[k] == &m) number = static_cast<int32_t>(k + 1);
    std::string text = edid_text(m);
    server_.emit_signal(kCompatiblePath, kCompatibleInterface, "VcpValueChanged", [&](Writer &w) {
        w.i32(number);
        w.string(text);
        w.byte(code);
        w.u16(value);
        w.string(origin.sender);
        w.string(origin.context);
        w.u32(0);
    });
}

}  // namespace vcpctl::service
