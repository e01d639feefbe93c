// Runs a built program on Windows: standard input, output and error are
// pipes, and the program has no console (DETACHED_PROCESS), so that what
// it writes to the console reaches standard error, as on POSIX without a
// controlling terminal.

#include "run_program.hpp"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <thread>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + " failed (Windows error " + std::to_string(::GetLastError()) +
                             ")");
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          length);
    return result;
}

// One word of a command line, quoted the way the C runtime splits it again.
void append_word(std::wstring& line, const std::wstring& word)
{
    if (!line.empty())
        line += L' ';
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only where a quote follows them.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The environment of this process, an entry of `added` replacing one of
// the same name (names compared ignoring case, as Windows does).
std::wstring environment_block(const std::vector<std::string>& added)
{
    auto name_of = [](const std::wstring& entry) {
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        for (auto& c : name)
            c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    std::vector<std::wstring> replacements;
    for (const auto& entry : added)
        replacements.push_back(wide(entry));
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        bool replaced = false;
        for (const auto& replacement : replacements)
            replaced = replaced || name_of(replacement) == name_of(entry);
        if (!replaced)
            block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
    for (const auto& replacement : replacements)
        block.append(replacement).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// A pipe of which the child inherits one end: the reading end when `child_reads`.
Pipe make_pipe(bool child_reads, DWORD size)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Pipe pipe;
    if (!::CreatePipe(&pipe.read, &pipe.write, &inheritable, size))
        fail("CreatePipe");
    ::SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

void read_to_end(HANDLE from, std::string& into)
{
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

} // namespace

RunResult run_program(const std::string& program, const std::string& directory,
                      const RunOptions& options)
{
    if (options.stdin_terminal || options.stdout_terminal || options.stderr_terminal ||
        !options.keys.empty() || !options.later_keys.empty() || options.inspect_terminal)
        throw std::invalid_argument("a run on Windows has no terminal to put a channel on");
    if (!options.ignored_signals.empty())
        throw std::invalid_argument("a run on Windows has no signals to ignore");
    if (options.stdout_to != RunOptions::Output::pipe)
        throw std::invalid_argument("a run on Windows puts standard output on a pipe only");

    std::wstring command_line;
    for (const auto& word : options.prefix)
        append_word(command_line, wide(word));
    append_word(command_line, wide(program));
    for (const auto& word : options.args)
        append_word(command_line, wide(word));
    std::wstring environment = environment_block(options.env);
    std::wstring where = wide(directory);

    // The input fits in the pipe, so that a program that reads none of it
    // cannot hold this up.
    Pipe in = make_pipe(true, static_cast<DWORD>(options.input.size() + 4096));
    Pipe out = make_pipe(false, 0);
    Pipe err = make_pipe(false, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process{};
    BOOL started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                    DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                                    environment.data(), where.c_str(), &startup, &process);
    DWORD start_error = ::GetLastError();
    // Only the child keeps its ends: the pipes end when it does.
    ::CloseHandle(in.read);
    ::CloseHandle(out.write);
    ::CloseHandle(err.write);
    if (!started) {
        ::CloseHandle(in.write);
        ::CloseHandle(out.read);
        ::CloseHandle(err.read);
        ::SetLastError(start_error);
        fail("CreateProcessW of " + program + " in " + directory);
    }
    ::CloseHandle(process.hThread);

    DWORD written = 0;
    if (!options.input.empty())
        ::WriteFile(in.write, options.input.data(), static_cast<DWORD>(options.input.size()),
                    &written, nullptr);
    ::CloseHandle(in.write);

    RunResult result;
    std::thread out_reader(read_to_end, out.read, std::ref(result.out));
    std::thread err_reader(read_to_end, err.read, std::ref(result.err));
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeout_seconds) *
                                                    1000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    out_reader.join();
    err_reader.join();
    ::CloseHandle(out.read);
    ::CloseHandle(err.read);

    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.hProcess, &exit_code))
        fail("GetExitCodeProcess");
    ::CloseHandle(process.hProcess);
    result.status = static_cast<int>(exit_code);
    return result;
}
