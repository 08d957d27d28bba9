// Windows' UTF-16 and the tools' UTF-8, and the system's words for an error code. Windows only.
#ifndef MACHCTL_TOOLS_HOST_WIDETEXTWIN32_H
#define MACHCTL_TOOLS_HOST_WIDETEXTWIN32_H

#include <windows.h>

#include <string>

namespace machctl_host {

// Asks for the length first, then fills a string of that size. The flags are 0, so malformed UTF-8
// does not fail the call but comes out as replacement characters.
inline std::wstring Widen(const std::string& text) {
    // The API takes a size of 0 as an error, so empty text never reaches it.
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    }
    return wide;
}

// The same two passes the other way: a lone é is one UTF-16 unit and gives a length of 2.
inline std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &text[0], length, nullptr, nullptr);
    }
    return text;
}

// "Access is denied", as strerror(3) words it: no closing full stop or line end.
inline std::string SystemMessage(DWORD code) {
    wchar_t* words = nullptr;
    // The system allocates the buffer and stores its address in words, hence the cast; the text is
    // copied before LocalFree releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::wstring text = length > 0 && words != nullptr ? std::wstring(words, length) : L"";
    LocalFree(words);
    // "Access is denied.\r\n" loses \n, then \r, then the stop.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(code) : Narrow(text);
}

}  // namespace machctl_host

#endif
