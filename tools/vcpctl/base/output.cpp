/*
 * Sends text to one of three places, tried in a fixed order: the innermost live capture, then a
 * Windows console as UTF-16, then the C stream, which is flushed after each write. A write that
 * fails on a console or stream ends in an Error with Exit::failed, which report_error alone
 * swallows. Captures form a stack linked through outer_, with its top in g_capture, so they must
 * end in the reverse order of their creation, as scopes do.
 */
#include "base/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/failure.h"
#include "readers/capabilities_parser.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "common/utf.h"
#include "platform/win32/sdk.h"
#include "readers/capabilities_parser.h"
#endif

namespace vcpctl {

namespace {

CapturedOutput *g_capture = nullptr;

// An error of 0 means the failure left no errno, as with a console write.
[[noreturn]] void lost(const char *stream, int error) {
    throw Error(Exit::failed, std::string("cannot write to ") + stream + ": " +
                                  (error ? std::strerror(error) : "the write failed"));
}

#ifdef _WIN32
// The console behind a standard handle, or null when the handle is a file,
// a pipe or nothing.
HANDLE console(DWORD which) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode succeeds for console handles only, which is what tells them from files and
    // pipes.
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

bool write_console(HANDLE h, std::string_view text) {
    std::wstring wide = vcpb::utf::to_utf16<wchar_t>(text);
    const wchar_t *next = wide.data();
    std::size_t left = wide.size();
    while (left) {
        DWORD chunk = static_cast<DWORD>(left < 4096 ? left : 4096);
        // A surrogate pair stays in one call.
        if (chunk < left && next[chunk - 1] >= 0xD800 && next[chunk - 1] < 0xDC00) --chunk;
        DWORD written = 0;
        // A call may take less than the chunk, so the loop goes on from what was written; zero
        // counts as failure, or the loop would never end.
        if (!WriteConsoleW(h, next, chunk, &written, nullptr) || written == 0) return false;
        next += written;
        left -= written;
    }
    return true;
}
#endif

void write(std::FILE *stream, const char *name, std::string_view text) {
    if (g_capture) {
        (stream == stdout ? g_capture->out : g_capture->err).append(text);
        return;
    }
#ifdef _WIN32
    if (HANDLE h = console(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)) {
        if (!write_console(h, text)) lost(name, 0);
        return;
    }
#endif
    // Cleared so that a stale errno is not reported as the cause.
    errno = 0;
    // fwrite may only fill the buffer; the flush brings out errors such as a full disk.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0 ||
        std::ferror(stream))
        lost(name, errno);
}

}  // namespace

void write_out(std::string_view text) { write(stdout, "standard output", text); }

void write_err(std::string_view text) { write(stderr, "standard error", text); }

CapturedOutput::CapturedOutput() : outer_(g_capture) { g_capture = this; }

CapturedOutput::~CapturedOutput() { g_capture = outer_; }

void write_out_bytes(std::string_view bytes) {
#ifdef _WIN32
    // Tested before the console, which would otherwise get the text past the capture.
    if (g_capture) return write_out(bytes);
    if (HANDLE h = console(STD_OUTPUT_HANDLE)) {
        if (!write_console(h, caps::printable(bytes))) lost("standard output", 0);
        return;
    }
    errno = 0;
    // Text still buffered must leave under the old mode before the stream turns binary.
    if (std::fflush(stdout) != 0) lost("standard output", errno);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    write_out(bytes);
}

void finish_output() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) lost("standard output", errno);
}

std::optional<std::size_t> terminal_columns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
    if (HANDLE h = console(STD_OUTPUT_HANDLE); h && GetConsoleScreenBufferInfo(h, &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return std::nullopt;
}

void report_error(const std::string &message) {
    try {
        write_err("vcpctl: " + caps::printable_text(message, true) + "\n");
    } catch (const Error &) {
    }
}

}  // namespace vcpctl
