// How bytes are written into the log: text as it stands, anything else in hex.
#pragma once

#include <string>
#include <string_view>

namespace metersim {

// Printable ASCII as it stands; other bytes, a backslash and a leading "["
// as \xHH, so that a text never reads as a hex list.
std::string Printable(std::string_view bytes);

// "[68 30 30 68]".
std::string HexList(std::string_view bytes);

// Printable() when every byte is printable ASCII, else HexList().
std::string Readable(std::string_view bytes);

}  // namespace metersim
