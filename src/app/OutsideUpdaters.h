// The argument vectors of the outside updater programs. Each program gets its
// arguments as separate strings (no shell, no quoting): a file name with
// blanks stays one argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mu {

inline constexpr std::string_view kHexProgram = "ZEZIdoz_8O1.exe";
inline constexpr std::string_view kPic32Program = "PIC32_Serial_Bootloader.exe";

// ZEZIdoz_8O1.exe <file> -com<N> -baudrate9600|38400 -auto -exit;
// 9600 when the main file was marked with "@" (the meter keeps 9600 baud).
std::vector<std::string> HexProgramArguments(const std::string& fileName, int comNumber,
                                             bool keep9600);
// PIC32_Serial_Bootloader.exe -f<file> -c<N> -b7 -a; N in decimal.
std::vector<std::string> Pic32ProgramArguments(const std::string& fileName, int comNumber);

}  // namespace mu
