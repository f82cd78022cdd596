// The reason shown in the error box when a boot-loader driver refuses a
// firmware image (TI-TXT): the file, the line and what is wrong, in the
// program's two languages. Windows-1252, like every text of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "loaders/TiTxt.h"

namespace mu {

// `result` as the reader returned it (TiTxtError::None: the file holds no
// data); `capacity` the size of the block list it was read into; `language`
// 0 German, 1 English.
std::string ImageFailureText(std::string_view fileName, const TiTxtResult& result, int capacity,
                             int language);

// Fills a loader text: "%s" the file name, "%zu" the number (decimal), "%X"
// the address (hexadecimal).
std::string FillLoaderText(std::string_view pattern, std::string_view name, std::size_t number = 0,
                           std::uint32_t address = 0);

}  // namespace mu
