#include "loaders/ImageErrors.h"

#include <array>
#include <cstdio>

#include "core/TextPair.h"

namespace mu {

namespace {

// %s the file name, %zu the line (or the block capacity), %X the address.
struct ImageText {
  TiTxtError error;
  TextPair text;
};

constexpr ImageText kImageTexts[] = {
    {TiTxtError::None,
     {"Firmwaredatei %s enth\xE4lt keine Daten!", "The firmware file %s holds no data!"}},
    {TiTxtError::TooManyBlocks,
     {"Firmwaredatei %s ist zu gro\xDF f\xFCr den Bootloader (h\xF6"
      "chstens %zu Bl\xF6"
      "cke)!",
      "The firmware file %s is too large for the boot loader (at most %zu blocks)!"}},
    {TiTxtError::AddressOutOfRange,
     {"Firmwaredatei %s, Zeile %zu: Adresse 0x%X liegt au\xDF"
      "erhalb des Adressbereichs des "
      "Bootloaders!",
      "Firmware file %s, line %zu: address 0x%X lies beyond the boot loader's address range!"}},
    {TiTxtError::LowAfterHigh,
     {"Firmwaredatei %s, Zeile %zu: Abschnitt bei 0x%X unter 64 KB folgt auf Speicher \xFC"
      "ber "
      "64 KB!",
      "Firmware file %s, line %zu: the section at 0x%X below 64 KB follows memory above 64 KB!"}},
    {TiTxtError::NoVectorBlock,
     {"Firmwaredatei %s: Speicher \xFC"
      "ber 64 KB, aber keine Interrupt-Vektoren!",
      "Firmware file %s: memory above 64 KB but no interrupt vectors!"}},
    {TiTxtError::BadToken,
     {"Firmwaredatei %s, Zeile %zu: ung\xFCltige Daten (erwartet: Bytes aus zwei "
      "Hexadezimalziffern)!",
      "Firmware file %s, line %zu: invalid data (expected bytes of two hexadecimal digits)!"}},
    {TiTxtError::BadAddress,
     {"Firmwaredatei %s, Zeile %zu: ung\xFCltige Adresszeile (erwartet: @ und 4 bis 6 "
      "Hexadezimalziffern)!",
      "Firmware file %s, line %zu: invalid address line (expected @ and 4 to 6 hexadecimal "
      "digits)!"}},
    {TiTxtError::DataBeforeAddress,
     {"Firmwaredatei %s, Zeile %zu: Daten vor der ersten Adresszeile!",
      "Firmware file %s, line %zu: data before the first address line!"}},
    {TiTxtError::NoEnd,
     {"Firmwaredatei %s ist unvollst\xE4ndig (das abschlie\xDF"
      "ende \"q\" fehlt)!",
      "The firmware file %s is incomplete (the closing \"q\" is missing)!"}},
    {TiTxtError::Overlap,
     {"Firmwaredatei %s, Zeile %zu: Adresse 0x%X wird zweimal beschrieben (Abschnitte "
      "\xFC"
      "berlappen)!",
      "Firmware file %s, line %zu: address 0x%X is written twice (sections overlap)!"}},
    {TiTxtError::NoResetVector,
     {"Firmwaredatei %s enth\xE4lt keinen Reset-Vektor (0xFFFE)!",
      "The firmware file %s holds no reset vector (0xFFFE)!"}},
    {TiTxtError::OddAddress,
     {"Firmwaredatei %s, Zeile %zu: Abschnitt bei der ungeraden Adresse 0x%X grenzt an Daten "
      "eines anderen Abschnitts!",
      "Firmware file %s, line %zu: the section at the odd address 0x%X adjoins data of another "
      "section!"}},
};

}  // namespace

std::string FillLoaderText(std::string_view pattern, std::string_view name, std::size_t number,
                           std::uint32_t address) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "%s") {
      out += name;
      ++i;
    } else if (pattern.substr(i, 3) == "%zu") {
      out += std::to_string(number);
      i += 2;
    } else if (pattern.substr(i, 2) == "%X") {
      char hex[12];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(address));
      out += hex;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string ImageFailureText(std::string_view fileName, const TiTxtResult& result, int capacity,
                             int language) {
  const std::size_t l = language == 1 ? 1 : 0;
  const std::size_t number = result.Error == TiTxtError::TooManyBlocks
                                 ? static_cast<std::size_t>(capacity)
                                 : result.ErrorLine;
  for (const ImageText& row : kImageTexts)
    if (row.error == result.Error)
      return FillLoaderText(row.text[l], fileName, number, result.ErrorAddress);
  return std::string(to_string(result.Error));  // a new error without its text
}

}  // namespace mu
