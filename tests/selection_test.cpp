// Monitor selection and release.
#include "fixture.h"

namespace vcpb::testing {
namespace {

using SelectionTest = LibraryTest;

TEST_F(SelectionTest, LoadTimeStateIsUntouched) {
    EXPECT_EQ(Ovri_get_Monitor_index(), -1);
    EXPECT_TRUE(world.calls().empty());
}

}  // namespace
}  // namespace vcpb::testing
