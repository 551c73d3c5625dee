// Feature setters, readers, support queries and generic VCP access.
#include <string>

#include "feature_exports.h"
#include "fixture.h"

namespace vcpb::testing {
namespace {

using FeaturesTest = LibraryTest;

// The writer of the same platform operation family and code or gain as a
// reader, from the one table of feature exports: "GetVCPFeature..." pairs
// with "SetVCPFeature", "GetMonitorContrast" with "SetMonitorContrast".
const FeatureExport *writer_for(const FeatureExport &reader) {
    for (const auto &e : feature_exports()) {
        // The code has to match as well as the family: the VCP exports share one family, and so do
        // the gain exports, which differ from each other in the code.
        if (!e.writes() || e.code != reader.code) continue;
        // Skipping three letters drops "Get" or "Set". Ten is the whole length of "VCPFeature"; an
        // eleventh letter would take in the "A" of "GetVCPFeatureAndVCPFeatureReply", and no VCP
        // reader would find its writer.
        std::string read_family = std::string(reader.operation).substr(3, 10);  // "VCPFeature", "MonitorCon"
        if (std::string(e.operation).substr(3, 10) == read_family) return &e;
    }
    // A missing writer is left to the test to judge: the VCP test then skips the write, the range
    // test stops.
    return nullptr;
}

// Seeds each two-cell reader's code, writes through the paired export if there is one, then reads
// back. The exact log comparison catches an export wired to a wrong code, even if its result looks
// right.
TEST_F(FeaturesTest, EachVcpFeatureWritesAndReadsItsOwnCode) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    std::size_t readers = 0, paired = 0;
    for (const auto &f : feature_exports()) {
        if (f.shape != FeatureExport::Shape::two_cells) continue;
        SCOPED_TRACE(f.name);
        ++readers;
        world.clear_log();
        const auto code = static_cast<uint8_t>(f.code);
        // 7 differs from the zeroed cells and from both values a writer can leave (42 or 1), so
        // reading 7 means the seed itself was read.
        pm.set_vcp(code, 7, 99);
        vcpb_dword cells[3] = {0, 0, 0};
        vcpb_dword expected_current = 7;
        if (const FeatureExport *w = writer_for(f)) {
            ++paired;
            EXPECT_EQ(w->call(42, 0, cells), 1) << w->name;
            expected_current = w->shape == FeatureExport::Shape::no_argument ? 1 : 42;  // 3D invert always writes 1
            EXPECT_EQ(world.log(), Lines{"SetVCPFeature(PM1, " + sim::hex(code) + ", " +
                                         std::to_string(expected_current) + ")"});
            world.clear_log();
        }
        EXPECT_EQ(f.call(0, 0, cells), 1);
        EXPECT_EQ(world.log(), Lines{"GetVCPFeatureAndVCPFeatureReply(PM1, " + sim::hex(code) + ", null)"});
        // The reader's pair arrives in cells 1 and 2; cell 0 is the place of the minimum, which
        // this shape does not return.
        EXPECT_EQ(cells[1], expected_current);
        EXPECT_EQ(cells[2], 99u);
    }
    // Every feature read back, and all but the six support queries written.
    EXPECT_EQ(readers, 31u);
    // The fixed counts keep the loop from passing quietly when rows drop out of the table or
    // writer_for stops finding pairs.
    EXPECT_EQ(paired, 25u);
}

TEST_F(FeaturesTest, RangeFeaturesUseTheirDedicatedOperations) {
    select_one();
    std::size_t checked = 0;
    for (const auto &f : feature_exports()) {
        if (f.shape != FeatureExport::Shape::three_cells) continue;
        SCOPED_TRACE(f.name);
        const FeatureExport *w = writer_for(f);
        ASSERT_NE(w, nullptr);
        world.clear_log();
        // Starting at 9 shows that the minimum of 0 checked below was really written by the read.
        vcpb_dword cells[3] = {9, 9, 9};
        EXPECT_EQ(w->call(42, 0, cells), 1);
        EXPECT_EQ(f.call(0, 0, cells), 1);
        // A negative code marks an operation that takes no gain argument, so its logged call has
        // just the handle, and the value when writing.
        std::string gain = f.code >= 0 ? ", " + std::to_string(f.code) : "";
        EXPECT_EQ(world.log(), (Lines{std::string(w->operation) + "(PM1" + gain + ", 42)",
                                      std::string(f.operation) + "(PM1" + gain + ")"}));
        EXPECT_EQ(cells[0], 0u);
        EXPECT_EQ(cells[1], 42u);
        EXPECT_GT(cells[2], 42u);
        ++checked;
    }
    EXPECT_EQ(checked, 5u);
}

// Neither clamped nor cut to 16 bits: 0x12345678 must be logged as 305419896, and 0xFFFFFFFF as
// 4294967295 rather than -1. Results are ignored, as only the passed value matters here.
TEST_F(FeaturesTest, ValuesReachThePlatformUnchanged) {
    select_one();
    for (vcpb_dword v : {0u, 1u, 101u, 0xFFFFu, 0x12345678u, 0xFFFFFFFFu}) {
        world.clear_log();
        Projector_Set_DisplayMode(v);
        Projector_SET_Brightness(v);
        EXPECT_EQ(world.log(), (Lines{"SetVCPFeature(PM1, 0xE0, " + std::to_string(v) + ")",
                                      "SetMonitorBrightness(PM1, " + std::to_string(v) + ")"}));
    }
}

TEST_F(FeaturesTest, GenericAccessUsesOnlyTheLowByteOfTheCode) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    pm.set_vcp(0xE0, 1, 4);
    EXPECT_EQ(Projector_SET_VCP_code(0x1E0, 3), 1);
    EXPECT_EQ(Projector_SET_VCP_code(0x8A, 5), 1);
    vcpb_dword current = 0, maximum = 0;
    // 0xFFFFFFE0 and the 0x1E0 above both reduce to 0xE0, so this read finds the 3 written there
    // and the seeded maximum of 4.
    EXPECT_EQ(Projector_Get_VCP_code(0xFFFFFFE0u, &current, &maximum), 1);
    EXPECT_EQ(world.log(), (Lines{"SetVCPFeature(PM1, 0xE0, 3)", "SetVCPFeature(PM1, 0x8A, 5)",
                                  "GetVCPFeatureAndVCPFeatureReply(PM1, 0xE0, null)"}));
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(maximum, 4u);
}

TEST_F(FeaturesTest, GenericReaderIsOneFunctionUnderTwoNames) {
    // Comparing addresses rather than results tells a true alias from a second function that
    // merely forwards.
    EXPECT_EQ(reinterpret_cast<void *>(&Projector_Get_VCP_code_BCB), reinterpret_cast<void *>(&Projector_Get_VCP_code));
}

TEST_F(FeaturesTest, ResultsAreExactlyZeroOrOne) {
    select_one();
    world.display(0).monitor(0).set_vcp(0x8A, 1, 2);
    vcpb_dword a, b, c;
    for (Fault fault : {Fault::returns_other_nonzero, Fault::fails, Fault::fails_after_writing}) {
        // A platform success other than 1 must still come out as 1; both kinds of failure must
        // give 0.
        vcpb_result expected = fault == Fault::returns_other_nonzero ? 1 : 0;
        for (auto op : {"SetVCPFeature", "GetVCPFeatureAndVCPFeatureReply", "SetMonitorBrightness",
                        "GetMonitorRedGreenOrBlueGain"})
            world.inject(op, fault);
        EXPECT_EQ(Projector_SET_Saturation(1), expected);
        EXPECT_EQ(Projector_SET_VCP_code(0x8A, 1), expected);
        EXPECT_EQ(Projector_GET_Saturation(&a, &b), expected);
        EXPECT_EQ(Projector_Get_VCP_code(0x8A, &a, &b), expected);
        EXPECT_EQ(Projector_SET_Brightness(1), expected);
        EXPECT_EQ(Projector_GET_Bgain(&a, &b, &c), expected);
        world.clear_faults();
    }
}

// The named readers stage values in the library's three cells and copy them
// out whatever the result, so a failed read shows what earlier reads left.
TEST_F(FeaturesTest, FailedTwoOutputReadRightAfterLoadGivesZeros) {
    select_one();
    world.inject("GetVCPFeatureAndVCPFeatureReply", Fault::fails);
    // 77 would survive if a failed read skipped the copy; the zeros show that the freshly reset
    // cells were handed out.
    vcpb_dword current = 77, maximum = 77;
    EXPECT_EQ(Projector_GET_Gamma(&current, &maximum), 0);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(maximum, 0u);
}

TEST_F(FeaturesTest, FailedReadShowsWhatEarlierReadsLeftInTheCells) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    // The arguments after the code are current, maximum and minimum. Reading contrast leaves 11,
    // 22, 33 in the cells; gamma then replaces the last two with 44 and 55.
    pm.set_vcp(0x12, 22, 33, 11);
    pm.set_vcp(0xE4, 44, 55);
    vcpb_dword minimum, current, maximum;
    ASSERT_EQ(Projector_GET_Contrast(&minimum, &current, &maximum), 1);
    ASSERT_EQ(Projector_GET_Gamma(&current, &maximum), 1);

    world.inject("GetMonitorBrightness", Fault::fails);
    EXPECT_EQ(Projector_GET_Brightness(&minimum, &current, &maximum), 0);
    EXPECT_EQ(minimum, 11u);  // contrast minimum: two-output reads leave it alone
    EXPECT_EQ(current, 44u);  // gamma
    EXPECT_EQ(maximum, 55u);
}

TEST_F(FeaturesTest, TwoOutputReadsNeverTouchTheMinimumCell) {
    select_one();
    world.display(0).monitor(0).set_vcp(0x62, 5, 6);
    vcpb_dword minimum = 9, current, maximum;
    ASSERT_EQ(Projector_GET_SPK_Volume(&current, &maximum), 1);
    world.inject("GetMonitorContrast", Fault::fails);
    EXPECT_EQ(Projector_GET_Contrast(&minimum, &current, &maximum), 0);
    // The 9 is overwritten with the cell's value since the reset, while 5 and 6 come from the
    // volume read.
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(current, 5u);
    EXPECT_EQ(maximum, 6u);
}

TEST_F(FeaturesTest, ReadThatFailsAfterWritingStillHandsOutWhatThePlatformWrote) {
    select_one();
    world.display(0).monitor(0).set_vcp(0xE0, 3, 4);
    // This fault fills the outputs before reporting failure, so the result is 0 although 3 and 4
    // are fresh values.
    world.inject("GetVCPFeatureAndVCPFeatureReply", Fault::fails_after_writing);
    vcpb_dword current = 0, maximum = 0;
    EXPECT_EQ(Projector_GET_DisplayMode(&current, &maximum), 0);
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(maximum, 4u);
}

TEST_F(FeaturesTest, GenericReaderBypassesTheCells) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    pm.set_vcp(0xE0, 2, 4);
    pm.set_vcp(0xE4, 8, 9);
    vcpb_dword current, maximum;
    ASSERT_EQ(Projector_GET_Gamma(&current, &maximum), 1);
    ASSERT_EQ(Projector_Get_VCP_code(0xE0, &current, &maximum), 1);
    EXPECT_EQ(current, 2u);
    // The cells still hold gamma's 8 and 9, so the generic read's 2 went straight to the caller.
    EXPECT_EQ(state().reading_current, 8u);
    EXPECT_EQ(state().reading_maximum, 9u);

    // A failed generic read leaves the caller's cells as the platform left them.
    world.inject("GetVCPFeatureAndVCPFeatureReply", Fault::fails);
    current = 123;
    maximum = 456;
    EXPECT_EQ(Projector_Get_VCP_code_BCB(0xE0, &current, &maximum), 0);
    // A named reader would have replaced 123 and 456 with the staged 8 and 9 here.
    EXPECT_EQ(current, 123u);
    EXPECT_EQ(maximum, 456u);
}

}  // namespace
}  // namespace vcpb::testing
