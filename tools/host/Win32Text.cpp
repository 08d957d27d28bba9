/*
 * Converts in two passes, one call for the length and one to fill the string. An empty result from
 * non-empty text means the conversion failed, and the callers build on that: strict UTF-8 is tried
 * first, and its failure selects a legacy code page.
 */
#include "tools/host/Win32Text.h"

#include <windows.h>

#include <string>

namespace machctl_host {
namespace {

// With MB_ERR_INVALID_CHARS in flags a single malformed sequence makes the length 0, so the whole
// text is refused.
std::wstring Converted(UINT codePage, DWORD flags, const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), size, &wide[0], length);
    return wide;
}

}  // namespace

std::wstring WideText(const std::string& text) {
    const std::wstring utf8 = Converted(CP_UTF8, MB_ERR_INVALID_CHARS, text);
    // The byte E9 alone is not valid UTF-8, so it is read again in the ANSI code page, where 1252
    // makes it é.
    return utf8.empty() ? Converted(CP_ACP, 0, text) : utf8;
}

std::string Utf8Text(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

std::string ConsoleOutputText(const std::string& text) {
    // The conversion serves only as a validity test; its result is dropped.
    if (text.empty() || !Converted(CP_UTF8, MB_ERR_INVALID_CHARS, text).empty()) {
        return text;
    }
    // The system's OEM code page as its locale gives it: this process's own (GetOEMCP) is
    // UTF-8, as its manifest asks, and a console's is not.
    DWORD codePage = CP_OEMCP;
    // LOCALE_RETURN_NUMBER writes a DWORD instead of digits, but the size is still counted in
    // wchar_t: 4 / 2 = 2.
    GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t));
    const std::string converted = Utf8Text(Converted(codePage, 0, text));
    // Text that cannot be converted is returned in its raw bytes, so the output is not lost.
    return converted.empty() ? text : converted;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&words),
        0, nullptr);
    // Copied with its length before the system's buffer is freed.
    std::wstring text = length > 0 && words != nullptr ? std::wstring(words, length) : L"";
    if (words != nullptr) {
        LocalFree(words);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    // A code without a message, or one trimmed to nothing, is given as its number.
    return text.empty() ? "system error " + std::to_string(code) : Utf8Text(text);
}

}  // namespace machctl_host
