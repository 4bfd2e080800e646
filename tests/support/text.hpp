// SPDX-License-Identifier: GPL-3.0-or-later
// Small readings of program output and files shared by the tests and the fuzz targets.
#pragma once

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zk::testing {

inline std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

inline bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where `out` first holds what the console does not write to a terminal (npos: nowhere). It
// writes text, CR, LF, Backspace, and its own cursor sequences "ESC [ n X" with X one of
// A B C D G H J K.
inline std::size_t strayConsoleByte(std::string_view out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t at = i;
        const auto ch = static_cast<unsigned char>(out[i]);
        if (ch == 0x1b) {
            if (i + 1 >= out.size() || out[i + 1] != '[') return at;
            i += 2;
            while (i < out.size() &&
                   (std::isdigit(static_cast<unsigned char>(out[i])) || out[i] == ';'))
                ++i;
            if (i >= out.size() ||
                std::string_view("ABCDGHJK").find(out[i]) == std::string_view::npos)
                return at;
        } else if ((ch < 0x20 && ch != '\b' && ch != '\r' && ch != '\n') || ch == 0x7f) {
            return at;
        }
    }
    return std::string_view::npos;
}

inline bool onlyConsoleBytes(std::string_view out) {
    return strayConsoleByte(out) == std::string_view::npos;
}

// Bytes as a message shows them: control bytes and those above 0x7E in hexadecimal.
inline std::string visible(std::string_view bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string shown;
    for (char c : bytes) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 0x20 && ch < 0x7f) {
            shown += c;
        } else {
            shown += "\\x";
            shown += kDigits[ch >> 4];
            shown += kDigits[ch & 0xF];
        }
    }
    return shown;
}

}  // namespace zk::testing
