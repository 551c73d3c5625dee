// The session service's store of the values people set, read from any text:
// taken whole or refused whole with a reason, never half; what it takes it
// writes back in a form it takes again, the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/kept_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using vcpctl::service::KeptValues;
    std::string text(reinterpret_cast<const char *>(data), size);
    KeptValues store("");
    std::string why;
    if (!store.decode(text, &why)) {
        if (why.empty()) std::abort();  // a refusal always says why
        if (!store.encode().empty() && store.encode().find("\"monitors\": []") == std::string::npos)
            std::abort();  // nothing of a refused file is kept
        return 0;
    }
    std::string once = store.encode();
    KeptValues again("");
    if (!again.decode(once, &why) || again.encode() != once) std::abort();
    return 0;
}
