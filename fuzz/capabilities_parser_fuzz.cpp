// vcpctl's capabilities-string reader over arbitrary bytes. It must never
// fail; what it read, written out in its canonical form and read again, must
// be the same, read without a problem, and give the same canonical form; and
// that form stays within a small multiple of the input's length. ASan and
// UBSan see the reading itself; libFuzzer's timeout, a reader that is not
// linear.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "readers/capabilities_parser.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace caps = vcpctl::caps;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    caps::Capabilities first = caps::parse(input);
    if (first.problems.size() > caps::kMaxProblems) fail("more problems listed than the limit", "");
    for (auto &p : first.problems)
        if (p.offset > size) fail("a problem placed past the end of the input", p.message);

    std::string canonical = caps::canonical(first);
    // Text escapes to four bytes a byte at most; nothing else grows.
    if (canonical.size() > 4 * size + 16) fail("the canonical form outgrows the input", caps::printable(canonical));
    caps::Capabilities again = caps::parse(canonical);
    if (!again.same_content(first)) fail("reading the canonical form gives other content", caps::printable(canonical));
    if (!again.problems.empty())
        fail("the canonical form reads with a problem", again.problems.front().message + "\n" + caps::printable(canonical));
    if (caps::canonical(again) != canonical) fail("the canonical form is not stable", caps::printable(canonical));
    return 0;
}
