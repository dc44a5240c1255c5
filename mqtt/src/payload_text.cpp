// SPDX-License-Identifier: MIT
#include "payload_text.h"

#include <cstdint>
#include <cstdio>

namespace krm5830mqtt {

// Checks and renders text that may hold any bytes. isUtf8() decodes strictly, sequence by
// sequence; escaped() and quote() turn a limited part of the text into printable ASCII through the
// same two helpers, and jsonText() writes JSON on one line.
bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
        const uint8_t lead = byte(i);
        size_t length;
        uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07u;
        } else {
            // Not a lead byte: 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only
            // start overlong forms, and 0xF5 upwards would exceed U+10FFFF.
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, below 0x800 for three
        // bytes, and ED A0 80 to 0xD800.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

namespace {

std::string escapedBytes(std::string_view shown) {
    std::string out;
    for (const char c : shown) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string cutNote(std::string_view text, size_t limit) {
    return text.size() > limit ? "... (" + std::to_string(text.size()) + " bytes)" : "";
}

}  // namespace

// The limit counts input bytes before escaping, so the output can be longer. A cut inside a UTF-8
// character does no harm, as its bytes are escaped one by one.
std::string escaped(std::string_view text, size_t limit) {
    return escapedBytes(text.substr(0, limit)) + cutNote(text, limit);
}

std::string quote(std::string_view text, size_t limit) {
    return "'" + escapedBytes(text.substr(0, limit)) + "'" + cutNote(text, limit);
}

// With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
// throw.
std::string jsonText(const krm5830ctl::Json& value) {
    return value.dump(-1, ' ', false, krm5830ctl::Json::error_handler_t::replace);
}

}  // namespace krm5830mqtt
