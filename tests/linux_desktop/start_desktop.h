// Starts a test's desktop (an X, sway, KWin or GNOME session), or ends the
// test. Where its programs are not installed the test is skipped, saying
// which, unless the run asks for the desktop (VCPB_REQUIRE_DESKTOP=1, as
// scripts/test.sh sets it): then, as when the programs are there and the
// desktop does not come up, the test fails. A loaded machine must not
// turn these tests into silent skips.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "x_session.h"

#define START_DESKTOP(session)                                                                   \
    do {                                                                                         \
        std::string why_no_desktop_;                                                             \
        if (!(session).start(&why_no_desktop_)) {                                                \
            bool missing_ = (session).programs_missing();                                        \
            if (missing_ && !desktop_test::desktop_required())                                   \
                GTEST_SKIP() << why_no_desktop_ << " (with VCPB_REQUIRE_DESKTOP=1 this fails)";  \
            FAIL() << why_no_desktop_ << (missing_ ? " (VCPB_REQUIRE_DESKTOP: this run needs it)" : ""); \
        }                                                                                        \
    } while (0)
