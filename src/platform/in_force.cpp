// The table in force, and the stand-in table that is in force until the
// first platform call chooses the build's default.
#include "platform/backends.h"
#include "platform/platform.h"

namespace vcpb::platform {

namespace {

const Platform &choose() {
    const Platform &chosen = default_platform();
    detail::g_in_force = &chosen;
    return chosen;
}

// One entry of the stand-in table: choose, then make the call the host made.
template <typename Field, Field Platform::*field>
struct Deferred;
template <typename R, typename... A, R (*Platform::*field)(A...)>
struct Deferred<R (*)(A...), field> {
    static R call(A... arguments) { return (choose().*field)(arguments...); }
};

#define VCPB_DEFERRED_ENTRY(op) &Deferred<decltype(Platform::op), &Platform::op>::call,
constexpr Platform kNotYetChosen = {"not yet chosen", VCPB_PLATFORM_OPERATIONS(VCPB_DEFERRED_ENTRY)};
#undef VCPB_DEFERRED_ENTRY

}  // namespace

namespace detail {
// Constant-initialised: no code of ours runs at load.
const Platform *g_in_force = &kNotYetChosen;
}  // namespace detail

void put_in_force(const Platform &table) { detail::g_in_force = &table; }

}  // namespace vcpb::platform
