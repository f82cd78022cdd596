// Helpers on 8-bit (Windows-1252) texts with 1-based positions; 0 means
// "not found". Texts are std::string; where a caller keeps the limit of a
// fixed buffer, it passes that buffer's size (NUL included) as `capacity`
// and the helpers cut the result to capacity - 1 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mu {

inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Inserts `text` before the character at 1-based `pos` (pos past the end
// appends). A result longer than capacity - 1 loses its tail.
std::string& InsertText(std::string_view text, std::string& buffer, int pos,
                        std::size_t capacity = kUnbounded);
// Removes `count` (0..255) characters from 1-based `pos`.
std::string& DeleteText(std::string& buffer, int pos, int count);
// First occurrence of `pattern` at or after 1-based `start` (0 or 1: from the
// beginning); 0 when text or pattern is empty or there is none.
int FindText(std::string_view text, std::string_view pattern, int start = 0);
// Value of up to 4 hexadecimal digits; reading stops at the first character
// that is not one, so "1A" is 26, "12345" is 0x1234 and "" is 0.
std::int32_t HexToInt(std::string_view text);
// Windows-1252 to UTF-16 and back. Bytes 0x80..0x9F map to their Windows-1252
// characters; a character without a Windows-1252 byte narrows to '?'.
std::u16string WidenText(std::string_view text);
std::string NarrowText(std::u16string_view text);
// Windows-1252 to and from UTF-8 (console output, Qt strings).
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);
// One CRC-8 step: polynomial 0x1D, MSB first, no reflection; `bits` 1..255.
std::uint8_t Crc8Update(std::uint8_t& crc, std::uint8_t data, int bits = 8);

// ASCII case-insensitive comparison and search, as the configuration uses.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view text, std::string_view pattern);

}  // namespace mu
