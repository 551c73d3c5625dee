// Every feature export (the calls that need a selection), with the platform
// operation it makes and the VCP code or gain it passes, callable through
// one signature. Shared by the bad-input test and the selection fuzz
// target, so both reach every one of them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vcpbridge.h"

namespace vcpb::testing {

// Describes one export so that tests can loop over all of them. `shape` says which of the function
// pointers is set, and call() uses it to turn one common argument list into the right call.
struct FeatureExport {
    // Stands for the signature and not for the feature. The first three shapes write, the rest
    // read.
    enum class Shape {
        value,           // f(value)
        no_argument,     // f(): Projector_Set_3D_Invert writes a fixed 1
        code_value,      // f(code, value)
        two_cells,       // f(&current, &maximum)
        three_cells,     // f(&minimum, &current, &maximum)
        code_two_cells,  // f(code, &current, &maximum)
        capabilities,    // f() -> bool
    };

    // The exported name, which tests print to tell which row failed.
    const char *name;
    Shape shape;
    // Also used to pair readers with writers: the text after "Get" or "Set" names the family, so
    // the spelling must match the platform operation exactly.
    const char *operation;  // the seam operation it calls (the first, for the capabilities check)
    // Not unique by itself. Gain indexes 0 to 2 share the field with VCP codes, and -1 is shared
    // by brightness, contrast, the generic calls and the capabilities check, so a lookup has to
    // compare the operation as well.
    int code;               // VCP code, gain index for the gain operations, -1 when none is fixed

    // Exactly the pointer that belongs to `shape` must be set, because call() goes by the shape
    // alone. The others stay null.
    vcpb_result (*value)(vcpb_dword) = nullptr;
    vcpb_result (*no_argument)() = nullptr;
    vcpb_result (*code_value)(vcpb_dword, vcpb_dword) = nullptr;
    vcpb_result (*two)(vcpb_dword *, vcpb_dword *) = nullptr;
    vcpb_result (*three)(vcpb_dword *, vcpb_dword *, vcpb_dword *) = nullptr;
    vcpb_result (*code_two)(vcpb_dword, vcpb_dword *, vcpb_dword *) = nullptr;
    bool (*capabilities)() = nullptr;

    // The capabilities check counts as a reader: it takes no value and changes no setting.
    bool writes() const { return shape == Shape::value || shape == Shape::no_argument || shape == Shape::code_value; }

    // Calls the export. `argument` is the value, or the code for the generic
    // calls, whose value is `second`; `cells` are minimum, current, maximum,
    // of which the two-cell shapes use current and maximum.
    int32_t call(vcpb_dword argument, vcpb_dword second, vcpb_dword (&cells)[3]) const {
        // There is no default case, so a compiler that warns about unhandled enumerators will
        // point here when a shape is added.
        switch (shape) {
            case Shape::value: return value(argument);
            // `argument` is dropped, so a caller that passes 42 must still expect the fixed value
            // to be written.
            case Shape::no_argument: return no_argument();
            case Shape::code_value: return code_value(argument, second);
            case Shape::two_cells: return two(&cells[1], &cells[2]);
            case Shape::three_cells: return three(&cells[0], &cells[1], &cells[2]);
            case Shape::code_two_cells: return code_two(argument, &cells[1], &cells[2]);
            // The bool becomes 1 or 0, so all shapes report success in the same way.
            case Shape::capabilities: return capabilities() ? 1 : 0;
        }
        // Reached only with a value outside the enumeration, and distinct from the 0 and 1 that
        // the exports return.
        return -1;
    }
};

namespace feature_rows {
using S = FeatureExport::Shape;
// Takes the operation as a parameter because brightness, contrast and the gains have dedicated
// ones, while other setters share SetVCPFeature.
inline FeatureExport setter(const char *n, vcpb_result (*f)(vcpb_dword), const char *op, int code) {
    // Fills the first four members by position, so their order in the struct matters. The function
    // pointers keep their null defaults until the matching one is assigned.
    FeatureExport e{n, S::value, op, code};
    e.value = f;
    return e;
}
// The operation is fixed, because every two-cell reader goes through the same VCP read.
inline FeatureExport reader2(const char *n, vcpb_result (*f)(vcpb_dword *, vcpb_dword *), int code) {
    FeatureExport e{n, S::two_cells, "GetVCPFeatureAndVCPFeatureReply", code};
    e.two = f;
    return e;
}
// `gain` lands in the `code` member: 0, 1 or 2 for red, green and blue, and -1 for brightness and
// contrast, which have no index.
inline FeatureExport reader3(const char *n, vcpb_result (*f)(vcpb_dword *, vcpb_dword *, vcpb_dword *),
                             const char *op, int gain) {
    FeatureExport e{n, S::three_cells, op, gain};
    e.three = f;
    return e;
}
}  // namespace feature_rows

// The name is made from the function's own token, so text and pointer can't drift apart. Both
// macros are undefined at the end of the header and don't reach the files that include it.
#define VCPB_SETTER(f, code) feature_rows::setter(#f, f, "SetVCPFeature", code)
#define VCPB_READER(f, code) feature_rows::reader2(#f, f, code)

// 70 exports: 30 named setters and the generic writer, 30 named readers,
// 6 support queries, the generic reader under both names, the capabilities
// check.
inline const std::vector<FeatureExport> &feature_exports() {
    using namespace feature_rows;
    // Built once, on the first call, and shared by all files that include this header. The vector
    // doesn't change afterwards, so pointers to its rows stay valid for the rest of the run.
    static const std::vector<FeatureExport> rows = [] {
        // 65 of the 70 rows: 29 setters, 5 three-cell readers and 31 two-cell readers. The rest
        // have other signatures and are appended below.
        std::vector<FeatureExport> r = {
            setter("Projector_SET_Brightness", Projector_SET_Brightness, "SetMonitorBrightness", -1),
            setter("Projector_SET_Contrast", Projector_SET_Contrast, "SetMonitorContrast", -1),
            setter("Projector_SET_Rgain", Projector_SET_Rgain, "SetMonitorRedGreenOrBlueGain", 0),
            setter("Projector_SET_Ggain", Projector_SET_Ggain, "SetMonitorRedGreenOrBlueGain", 1),
            setter("Projector_SET_Bgain", Projector_SET_Bgain, "SetMonitorRedGreenOrBlueGain", 2),
            VCPB_SETTER(Projector_SET_Saturation, 0x8A),
            VCPB_SETTER(Projector_SET_Sat_R, 0x59),
            VCPB_SETTER(Projector_SET_Sat_G, 0x5B),
            VCPB_SETTER(Projector_SET_Sat_B, 0x5D),
            VCPB_SETTER(Projector_SET_Sat_C, 0x5C),
            VCPB_SETTER(Projector_SET_Sat_Y, 0x5A),
            VCPB_SETTER(Projector_SET_Sat_M, 0x5E),
            VCPB_SETTER(Projector_SET_Hue_R, 0x9B),
            VCPB_SETTER(Projector_SET_Hue_G, 0x9D),
            VCPB_SETTER(Projector_SET_Hue_B, 0x9F),
            VCPB_SETTER(Projector_SET_Hue_C, 0x9E),
            VCPB_SETTER(Projector_SET_Hue_Y, 0x9C),
            VCPB_SETTER(Projector_SET_Hue_M, 0xA0),
            VCPB_SETTER(Projector_SET_SPK_Volume, 0x62),
            VCPB_SETTER(Projector_Set_PowerModeControl, 0xD6),
            VCPB_SETTER(Projector_Set_DisplayMode, 0xE0),
            VCPB_SETTER(Projector_Set_Ambitrack, 0xE1),
            VCPB_SETTER(Projector_Set_Nightveil, 0xE2),
            VCPB_SETTER(Projector_Set_ColorProfile, 0xE3),
            VCPB_SETTER(Projector_Set_Gamma, 0xE4),
            VCPB_SETTER(Projector_Set_ECO, 0xE5),
            VCPB_SETTER(Projector_Set_3D_function, 0xE6),
            VCPB_SETTER(Projector_Set_3D_format, 0xE7),
            VCPB_SETTER(Projector_Set_Source_input, 0xE9),
            reader3("Projector_GET_Brightness", Projector_GET_Brightness, "GetMonitorBrightness", -1),
            reader3("Projector_GET_Contrast", Projector_GET_Contrast, "GetMonitorContrast", -1),
            reader3("Projector_GET_Rgain", Projector_GET_Rgain, "GetMonitorRedGreenOrBlueGain", 0),
            reader3("Projector_GET_Ggain", Projector_GET_Ggain, "GetMonitorRedGreenOrBlueGain", 1),
            reader3("Projector_GET_Bgain", Projector_GET_Bgain, "GetMonitorRedGreenOrBlueGain", 2),
            VCPB_READER(Projector_GET_Saturation, 0x8A),
            VCPB_READER(Projector_GET_SPK_Volume, 0x62),
            VCPB_READER(Projector_GET_Sat_R, 0x59),
            VCPB_READER(Projector_GET_Sat_G, 0x5B),
            VCPB_READER(Projector_GET_Sat_B, 0x5D),
            VCPB_READER(Projector_GET_Sat_C, 0x5C),
            VCPB_READER(Projector_GET_Sat_Y, 0x5A),
            VCPB_READER(Projector_GET_Sat_M, 0x5E),
            VCPB_READER(Projector_GET_Hue_R, 0x9B),
            VCPB_READER(Projector_GET_Hue_G, 0x9D),
            VCPB_READER(Projector_GET_Hue_B, 0x9F),
            VCPB_READER(Projector_GET_Hue_C, 0x9E),
            VCPB_READER(Projector_GET_Hue_Y, 0x9C),
            VCPB_READER(Projector_GET_Hue_M, 0xA0),
            VCPB_READER(Projector_GET_PowerMode, 0xD6),
            VCPB_READER(Projector_GET_DisplayMode, 0xE0),
            VCPB_READER(Projector_GET_Ambitrack, 0xE1),
            VCPB_READER(Projector_GET_Nightveil, 0xE2),
            VCPB_READER(Projector_GET_ColorProfile, 0xE3),
            VCPB_READER(Projector_GET_Gamma, 0xE4),
            VCPB_READER(Projector_GET_ECO, 0xE5),
            VCPB_READER(Projector_GET_3D_function, 0xE6),
            VCPB_READER(Projector_GET_3D_format, 0xE7),
            VCPB_READER(Projector_GET_3D_Invert, 0xE8),
            VCPB_READER(Projector_GET_SourceInput, 0xE9),
            VCPB_READER(Projector_Query_SupportDisplayMode, 0xEA),
            VCPB_READER(Projector_Query_SupportGamma, 0xEB),
            VCPB_READER(Projector_Query_Support3D_Function, 0xEC),
            VCPB_READER(Projector_Query_SupportInputSource, 0xED),
            VCPB_READER(Projector_Query_Is_Projector_model, 0xEE),
            VCPB_READER(Projector_Query_Support_Lowdraw, 0xEF),
        };
        // Takes no value, so setter() doesn't fit. Its code 0xE8 is the one left out between 0xE7
        // and 0xE9 among the setters above, and it pairs with Projector_GET_3D_Invert.
        FeatureExport invert{"Projector_Set_3D_Invert", S::no_argument, "SetVCPFeature", 0xE8};
        invert.no_argument = Projector_Set_3D_Invert;
        r.push_back(invert);
        // The code is -1 because the caller chooses it: `argument` of call() is the code here and
        // `second` the value.
        FeatureExport generic_writer{"Projector_SET_VCP_code", S::code_value, "SetVCPFeature", -1};
        generic_writer.code_value = Projector_SET_VCP_code;
        r.push_back(generic_writer);
        using GenericReader = vcpb_result (*)(vcpb_dword, vcpb_dword *, vcpb_dword *);
        // The pair type is spelled out because a braced list needs elements of one known type for
        // the loop to deduce. Both names get a row although they share one function, so each
        // exported name is exercised.
        for (auto [name, fn] : {std::pair<const char *, GenericReader>{"Projector_Get_VCP_code", Projector_Get_VCP_code},
                                std::pair<const char *, GenericReader>{"Projector_Get_VCP_code_BCB",
                                                                       Projector_Get_VCP_code_BCB}}) {
            FeatureExport generic_reader{name, S::code_two_cells, "GetVCPFeatureAndVCPFeatureReply", -1};
            generic_reader.code_two = fn;
            r.push_back(generic_reader);
        }
        // Only the first operation of the check is named, which is enough to make it fail through
        // an injected fault.
        FeatureExport caps{"Projector_Get_VCP_Support_List", S::capabilities, "GetCapabilitiesStringLength", -1};
        caps.capabilities = Projector_Get_VCP_Support_List;
        r.push_back(caps);
        return r;
    }();
    return rows;
}
#undef VCPB_SETTER
#undef VCPB_READER

}  // namespace vcpb::testing
