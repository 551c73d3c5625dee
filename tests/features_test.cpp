// Feature setters, readers, support queries and generic VCP access.
#include "fixture.h"

namespace vcpb::testing {
namespace {

using FeaturesTest = LibraryTest;

using Setter = vcpb_result (*)(vcpb_dword);
using Reader2 = vcpb_result (*)(vcpb_dword *, vcpb_dword *);
using Reader3 = vcpb_result (*)(vcpb_dword *, vcpb_dword *, vcpb_dword *);

vcpb_result set_3d_invert(vcpb_dword) { return Projector_Set_3D_Invert(); }

// The VCP code of every named feature, with the setter that writes it (if
// any) and the reader that reads it back.
struct VcpFeature {
    const char *name;
    Setter setter;
    Reader2 reader;
    uint8_t code;
};

#define FEATURE(setter, reader, code) {#reader, setter, reader, code}
const VcpFeature kVcpFeatures[] = {
    FEATURE(Projector_SET_Saturation, Projector_GET_Saturation, 0x8A),
    FEATURE(Projector_SET_Sat_R, Projector_GET_Sat_R, 0x59),
    FEATURE(Projector_SET_Sat_G, Projector_GET_Sat_G, 0x5B),
    FEATURE(Projector_SET_Sat_B, Projector_GET_Sat_B, 0x5D),
    FEATURE(Projector_SET_Sat_C, Projector_GET_Sat_C, 0x5C),
    FEATURE(Projector_SET_Sat_Y, Projector_GET_Sat_Y, 0x5A),
    FEATURE(Projector_SET_Sat_M, Projector_GET_Sat_M, 0x5E),
    FEATURE(Projector_SET_Hue_R, Projector_GET_Hue_R, 0x9B),
    FEATURE(Projector_SET_Hue_G, Projector_GET_Hue_G, 0x9D),
    FEATURE(Projector_SET_Hue_B, Projector_GET_Hue_B, 0x9F),
    FEATURE(Projector_SET_Hue_C, Projector_GET_Hue_C, 0x9E),
    FEATURE(Projector_SET_Hue_Y, Projector_GET_Hue_Y, 0x9C),
    FEATURE(Projector_SET_Hue_M, Projector_GET_Hue_M, 0xA0),
    FEATURE(Projector_SET_SPK_Volume, Projector_GET_SPK_Volume, 0x62),
    FEATURE(Projector_Set_PowerModeControl, Projector_GET_PowerMode, 0xD6),
    FEATURE(Projector_Set_DisplayMode, Projector_GET_DisplayMode, 0xE0),
    FEATURE(Projector_Set_Ambitrack, Projector_GET_Ambitrack, 0xE1),
    FEATURE(Projector_Set_Nightveil, Projector_GET_Nightveil, 0xE2),
    FEATURE(Projector_Set_ColorProfile, Projector_GET_ColorProfile, 0xE3),
    FEATURE(Projector_Set_Gamma, Projector_GET_Gamma, 0xE4),
    FEATURE(Projector_Set_ECO, Projector_GET_ECO, 0xE5),
    FEATURE(Projector_Set_3D_function, Projector_GET_3D_function, 0xE6),
    FEATURE(Projector_Set_3D_format, Projector_GET_3D_format, 0xE7),
    FEATURE(set_3d_invert, Projector_GET_3D_Invert, 0xE8),
    FEATURE(Projector_Set_Source_input, Projector_GET_SourceInput, 0xE9),
    FEATURE(nullptr, Projector_Query_SupportDisplayMode, 0xEA),
    FEATURE(nullptr, Projector_Query_SupportGamma, 0xEB),
    FEATURE(nullptr, Projector_Query_Support3D_Function, 0xEC),
    FEATURE(nullptr, Projector_Query_SupportInputSource, 0xED),
    FEATURE(nullptr, Projector_Query_Is_Projector_model, 0xEE),
    FEATURE(nullptr, Projector_Query_Support_Lowdraw, 0xEF),
};
#undef FEATURE

// The five features with dedicated platform operations and a range.
struct RangeFeature {
    const char *name;
    Setter setter;
    Reader3 reader;
    const char *write;  // expected call for value 42
    const char *read;
};

const RangeFeature kRangeFeatures[] = {
    {"brightness", Projector_SET_Brightness, Projector_GET_Brightness, "SetMonitorBrightness(PM1, 42)",
     "GetMonitorBrightness(PM1)"},
    {"contrast", Projector_SET_Contrast, Projector_GET_Contrast, "SetMonitorContrast(PM1, 42)",
     "GetMonitorContrast(PM1)"},
    {"red gain", Projector_SET_Rgain, Projector_GET_Rgain, "SetMonitorRedGreenOrBlueGain(PM1, 0, 42)",
     "GetMonitorRedGreenOrBlueGain(PM1, 0)"},
    {"green gain", Projector_SET_Ggain, Projector_GET_Ggain, "SetMonitorRedGreenOrBlueGain(PM1, 1, 42)",
     "GetMonitorRedGreenOrBlueGain(PM1, 1)"},
    {"blue gain", Projector_SET_Bgain, Projector_GET_Bgain, "SetMonitorRedGreenOrBlueGain(PM1, 2, 42)",
     "GetMonitorRedGreenOrBlueGain(PM1, 2)"},
};

TEST_F(FeaturesTest, EachVcpFeatureWritesAndReadsItsOwnCode) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    for (const auto &f : kVcpFeatures) {
        SCOPED_TRACE(f.name);
        world.clear_log();
        pm.set_vcp(f.code, 7, 99);
        vcpb_dword expected_current = 7;
        if (f.setter) {
            EXPECT_EQ(f.setter(42), 1);
            expected_current = f.code == 0xE8 ? 1 : 42;  // 3D invert always writes 1
            EXPECT_EQ(world.log(), Lines{"SetVCPFeature(PM1, " + sim::hex(f.code) + ", " +
                                         std::to_string(expected_current) + ")"});
            world.clear_log();
        }
        vcpb_dword current = 0, maximum = 0;
        EXPECT_EQ(f.reader(&current, &maximum), 1);
        EXPECT_EQ(world.log(), Lines{"GetVCPFeatureAndVCPFeatureReply(PM1, " + sim::hex(f.code) + ", null)"});
        EXPECT_EQ(current, expected_current);
        EXPECT_EQ(maximum, 99u);
    }
}

TEST_F(FeaturesTest, RangeFeaturesUseTheirDedicatedOperations) {
    select_one();
    for (const auto &f : kRangeFeatures) {
        SCOPED_TRACE(f.name);
        world.clear_log();
        EXPECT_EQ(f.setter(42), 1);
        vcpb_dword minimum = 9, current = 9, maximum = 9;
        EXPECT_EQ(f.reader(&minimum, &current, &maximum), 1);
        EXPECT_EQ(world.log(), (Lines{f.write, f.read}));
        EXPECT_EQ(minimum, 0u);
        EXPECT_EQ(current, 42u);
        EXPECT_GT(maximum, 42u);
    }
}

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
    EXPECT_EQ(Projector_Get_VCP_code(0xFFFFFFE0u, &current, &maximum), 1);
    EXPECT_EQ(world.log(), (Lines{"SetVCPFeature(PM1, 0xE0, 3)", "SetVCPFeature(PM1, 0x8A, 5)",
                                  "GetVCPFeatureAndVCPFeatureReply(PM1, 0xE0, null)"}));
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(maximum, 4u);
}

TEST_F(FeaturesTest, GenericReaderIsOneFunctionUnderTwoNames) {
    EXPECT_EQ(reinterpret_cast<void *>(&Projector_Get_VCP_code_BCB), reinterpret_cast<void *>(&Projector_Get_VCP_code));
}

TEST_F(FeaturesTest, ResultsAreExactlyZeroOrOne) {
    select_one();
    world.display(0).monitor(0).set_vcp(0x8A, 1, 2);
    vcpb_dword a, b, c;
    for (Fault fault : {Fault::returns_other_nonzero, Fault::fails, Fault::fails_after_writing}) {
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
    vcpb_dword current = 77, maximum = 77;
    EXPECT_EQ(Projector_GET_Gamma(&current, &maximum), 0);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(maximum, 0u);
}

TEST_F(FeaturesTest, FailedReadShowsWhatEarlierReadsLeftInTheCells) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    pm.contrast = {11, 22, 33};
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
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(current, 5u);
    EXPECT_EQ(maximum, 6u);
}

TEST_F(FeaturesTest, ReadThatFailsAfterWritingStillHandsOutWhatThePlatformWrote) {
    select_one();
    world.display(0).monitor(0).set_vcp(0xE0, 3, 4);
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
    EXPECT_EQ(state().reading_current, 8u);
    EXPECT_EQ(state().reading_maximum, 9u);

    // A failed generic read leaves the caller's cells as the platform left them.
    world.inject("GetVCPFeatureAndVCPFeatureReply", Fault::fails);
    current = 123;
    maximum = 456;
    EXPECT_EQ(Projector_Get_VCP_code_BCB(0xE0, &current, &maximum), 0);
    EXPECT_EQ(current, 123u);
    EXPECT_EQ(maximum, 456u);
}

}  // namespace
}  // namespace vcpb::testing
