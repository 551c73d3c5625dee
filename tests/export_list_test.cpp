// The export list against the public header and the Windows .def file: a
// name, argument count, result kind or convention that drifts apart in one
// of them breaks the build (header) or these tests (.def).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "vcpbridge.h"

namespace {

// Takes a function pointer type apart for the compile-time checks below. The general template is
// only declared, so a type that matches no specialisation stops the build.
template <typename F>
struct Signature;
// Matches ordinary function pointers. With no arguments the fold over && yields true, so exports
// that take nothing pass the slot check.
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using result = R;
    static constexpr std::size_t arity = sizeof...(A);
    // Each argument fills one 32-bit stack slot on 32-bit Windows: a pointer
    // or a 32-bit integer.
    static constexpr bool one_slot_each = ((std::is_pointer_v<A> || (std::is_integral_v<A> && sizeof(A) == 4)) && ...);
};

using ResultOf_ZERO_ONE = vcpb_result;
using ResultOf_BYTE_BOOL = bool;
using ResultOf_INT32 = int32_t;
using ResultOf_NONE = void;

// The list is a header of macro calls, included three times with different definitions; each use
// undefines both macros so that the next can define them again. Here every row becomes three
// static assertions. `kind` is pasted onto ResultOf_, so a kind without an alias above doesn't
// compile.
#define VCPB_EXPORT(c, w, n, conv, kind)                                                                      \
    static_assert(Signature<decltype(&::c)>::arity == n, #c ": argument count differs from the list");        \
    static_assert(std::is_same_v<Signature<decltype(&::c)>::result, ResultOf_##kind>,                        \
                  #c ": result type is not the list's " #kind);                                               \
    static_assert(Signature<decltype(&::c)>::one_slot_each, #c ": an argument is not one 32-bit slot");
// Compares types only. That both names lead to one function is checked at run time, by address.
#define VCPB_ALIAS(name, target)                                                                              \
    static_assert(std::is_same_v<decltype(::name), decltype(::target)>, #name ": not the type of " #target);
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS

// One export as text. The convention and the kind are the list's own tokens turned into strings,
// so they are compared as words such as "STDCALL".
struct Row {
    std::string c_name, windows_name;
    int args;
    std::string convention, kind;
};

// VCPB_ALIAS expands to nothing here because an alias also has a VCPB_EXPORT row of its own and
// would otherwise be counted twice.
const std::vector<Row> kRows = {
#define VCPB_EXPORT(c, w, n, conv, kind) {#c, w, n, #conv, #kind},
#define VCPB_ALIAS(name, target)
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS
};

// Maps each alias to the function it stands for; the ordinary rows expand to nothing.
const std::map<std::string, std::string> kAliases = {
#define VCPB_EXPORT(c, w, n, conv, kind)
#define VCPB_ALIAS(name, target) {#name, #target},
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS
};

// A missing name is recorded as a failure, and the first row is returned so that the caller can
// carry on with a valid reference. This needs a list that is not empty.
const Row &row(const std::string &c_name) {
    for (const auto &r : kRows)
        if (r.c_name == c_name) return r;
    ADD_FAILURE() << "no row " << c_name;
    return kRows.front();
}

TEST(ExportList, HoldsTheInterfacesNamesConventionsAndDecorations) {
    EXPECT_EQ(kRows.size(), 83u);
    // An alias adds an exported name but no function: 83 names less 1 alias are 82 entry points.
    EXPECT_EQ(kRows.size() - kAliases.size(), 82u) << "entry points";
    std::set<std::string> windows_names;
    int undecorated = 0;
    for (const auto &r : kRows) {
        EXPECT_TRUE(windows_names.insert(r.windows_name).second) << r.windows_name << " twice";
        if (r.convention == "CDECL") {
            EXPECT_EQ(r.windows_name, r.c_name) << "caller-cleans exports keep their C names";
            ++undecorated;
        } else {
            ASSERT_EQ(r.convention, "STDCALL") << r.c_name;
            // Every argument takes 4 bytes, which the slot assertion above guarantees, so a
            // function f with two arguments is exported as "_f@8".
            EXPECT_EQ(r.windows_name, "_" + r.c_name + "@" + std::to_string(4 * r.args))
                << "callee-cleans exports carry the 32-bit stdcall decoration";
        }
    }
    // That leaves 83 - 81 = 2 exports with the stdcall decoration.
    EXPECT_EQ(undecorated, 81);
    for (const auto &[name, target] : kAliases) {
        // Both names need a row of their own, and the rows must agree, as a caller may use either
        // name for the same code.
        const Row &a = row(name), &t = row(target);
        EXPECT_TRUE(a.args == t.args && a.convention == t.convention && a.kind == t.kind) << name;
    }
}

TEST(ExportList, AliasIsTheSameFunction) {
    EXPECT_EQ(&Projector_Get_VCP_code_BCB, &Projector_Get_VCP_code);
}

// The .def, made from the list at build time, gives the linker each export
// as "export name [= symbol]", where a symbol is the C name as the linker
// writes it for 32-bit Windows (without the leading underscore; stdcall
// ones with their @bytes).
TEST(ExportList, WindowsDefFileExportsExactlyTheList) {
    std::ifstream def(VCPB_GENERATED_DEF);
    ASSERT_TRUE(def) << "cannot read " VCPB_GENERATED_DEF;

    std::map<std::string, std::string> symbol_of;  // export name -> symbol
    std::string line;
    bool in_exports = false;
    // Group 1 is the exported name and group 2 the optional symbol after "=". The leading blank is
    // required, so an entry that starts in the first column is rejected.
    const std::regex entry(R"(^\s+([A-Za-z0-9_@]+)(?:\s*=\s*([A-Za-z0-9_@]+))?\s*$)");
    while (std::getline(def, line)) {
        if (line.empty() || line[0] == ';') continue;
        if (line.rfind("LIBRARY", 0) == 0) {
            EXPECT_EQ(line, "LIBRARY vcpbridge.dll");
            continue;
        }
        if (line == "EXPORTS") {
            in_exports = true;
            continue;
        }
        std::smatch m;
        // Stops the test at an entry that comes before EXPORTS or has another form, since the map
        // would be incomplete from there on.
        ASSERT_TRUE(in_exports && std::regex_match(line, m, entry)) << "unexpected line: " << line;
        // Without "= symbol" the name serves as its own symbol. emplace refuses a name that is
        // already there, which shows up duplicates.
        EXPECT_TRUE(symbol_of.emplace(m[1], m[2].matched ? m[2].str() : m[1].str()).second) << m[1] << " twice";
    }

    std::set<std::string> wanted;
    for (const auto &r : kRows) {
        wanted.insert(r.windows_name);
        auto it = symbol_of.find(r.windows_name);
        if (it == symbol_of.end()) {
            ADD_FAILURE() << "the .def does not export " << r.windows_name;
            // Goes on to the next row, so one run reports every missing export.
            continue;
        }
        // An alias is exported under its own name but bound to its target's symbol. The stdcall
        // suffix is then added without the leading underscore: one argument gives "name@4".
        std::string entry_point = kAliases.count(r.c_name) ? kAliases.at(r.c_name) : r.c_name;
        std::string symbol = r.convention == "STDCALL" ? entry_point + "@" + std::to_string(4 * r.args) : entry_point;
        EXPECT_EQ(it->second, symbol) << r.windows_name;
    }
    // The reverse direction: the loop above finds exports that are missing, this one finds those
    // the list doesn't have.
    for (const auto &[name, symbol] : symbol_of) EXPECT_TRUE(wanted.count(name)) << "the .def also exports " << name;
}

}  // namespace
