// Everything the tool writes goes through here, so that every write is
// checked: a failed or short write throws an Error (Exit::failed), and a
// command whose output was lost never ends with status 0.
//
// Text is UTF-8 and written whole, embedded NULs included. On Windows a
// console gets it as UTF-16 through WriteConsoleW, so that any name shows
// as it is whatever the console's code page; a file or a pipe gets UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vcpctl {

// Standard output, flushed at once (a report is complete when written).
void write_out(std::string_view text);
// Standard error.
void write_err(std::string_view text);

// Bytes exactly as they are, for --raw: into a file or a pipe unchanged (on
// Windows in binary mode, so that LF stays LF from then on); a Windows
// console, which shows text only, gets printable ASCII as it is and every
// other byte as \xNN (a backslash as \x5C).
void write_out_bytes(std::string_view bytes);

// While one lives, write_out, write_out_bytes and write_err append to its
// strings instead: the output of one monitor's command among several, shown
// when it is whole. Captures nest; the innermost takes the text.
class CapturedOutput {
   public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;
    std::string out, err;

   private:
    CapturedOutput *outer_;
};

// The width of the terminal that standard output shows on, in columns;
// nothing when it is no terminal (a pipe, a file).
std::optional<std::size_t> terminal_columns();

// "vcpctl: " and the message on standard error, its control characters
// shown as escapes; nothing when standard error takes nothing any more.
void report_error(const std::string &message);

// Flushes standard output; throws as the writes do. For the end of main.
void finish_output();

}  // namespace vcpctl
