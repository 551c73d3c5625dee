// An error about a file that is not of the form a command reads (vcpctl
// load of /etc/shadow under sudo) names the form and the line, and quotes
// no more of the file than a short excerpt, its controls escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "base/text.h"
#include "files/settings_file.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Parses the text under the name "saved" and hands back the error's message for the caller to
// search. The exit status is checked here, so each case also expects Exit::usage.
std::string refusal(const std::string &text) {
    try {
        vcpctl::parse_settings(text, "saved");
    } catch (const vcpctl::Error &e) {
        EXPECT_EQ(e.status(), vcpctl::Exit::usage);
        return e.message();
    }
    // Reached only when the parser threw nothing. ADD_FAILURE records the failure without
    // returning, as a function with a return value needs, and the empty string then fails the
    // caller's search too.
    ADD_FAILURE() << "accepted";
    return {};
}

}  // namespace

TEST(FileErrors, NameTheFormAndTheLineAndQuoteOnlyAnExcerpt) {
    // At 21 bytes this is longer than the 16 that the expected excerpts show, so quoting it whole
    // can be told from cutting it.
    const std::string secret = "hunter2hunter2hunter2";
    struct Case {
        const char *what;
        std::string text;
        // A part of the message is enough: the long unknown key's case stops at "(known: ", so the
        // list that follows is not pinned.
        std::string said;
    } cases[] = {
        {"a file of another form", "root:$6$abcdefgh$" + secret + ":19000:0:99999:7:::\nbin:*:1:1\n",
         "saved: line 1: not a ddcutil dumpvcp file, whose lines are 'KEY value' (TIMESTAMP_TEXT, MFG_ID, MODEL, "
         "PRODUCT_CODE, SN, EDID, VCP_VERSION) and 'VCP <hex code> <decimal value>', nor a vcpctl dump (a JSON "
         "object): it begins 'root:$6$abcdefgh...'"},
        {"a line of another form later", "MODEL x\nroot:$6$abcdefgh$" + secret + "\n",
         "saved: line 2: unknown key 'root:$6$abcdefgh...'"},
        {"JSON that is not a dump", "{\"password\": \"" + secret + "\"}",
         "saved: top level: not a vcpctl dump, which is a JSON object with the key vcpctl_dump"},
        {"a long unknown key", "{\"vcpctl_dump\": 1, \"features\": [], \"" + secret + "\": 1}",
         "saved: top level: unknown key 'hunter2hunter2hu...' (known: "},
        {"a long token where the syntax breaks", "{\"vcpctl_dump\": 1, \"features\": [\"" + secret + "\x02\"]}",
         "last read: '\"hunter2hunter2h...'"},
        {"a number too large", "{\"vcpctl_dump\": 1, \"features\": [1" + std::string(400, '0') + "]}",
         "the number 1000000000000000... is too large to hold"},
        {"a long code", "{\"vcpctl_dump\": 1, \"features\": [{\"code\": \"0x" + secret + "\", \"value\": 1}]}",
         "features[0].code: expected a VCP code from 0x00 to 0xFF, not '0xhunter2hunter2...'"},
        {"controls, escaped", "\x1b]0;" + secret + "\x07\n", "it begins '\\x1B]0;hunter2hunte...'"},
        {"a character not cut", std::string("{\"vcpctl_dump\": 1, \"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
                                            "\xA9\xC3\xA9\xC3\xA9\": 1}"),
         "unknown key '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string message = refusal(c.text);
        EXPECT_THAT(message, HasSubstr(c.said));
        // An excerpt may hold kExcerptBytes of the secret, as 'hunter2hunter2hu' does; one byte
        // more fails. The secret must stay longer than that, or substr would return all of it,
        // which a correct excerpt may contain.
        EXPECT_THAT(message, Not(HasSubstr(secret.substr(0, vcpctl::kExcerptBytes + 1))));
    }
}
