// The texts that the editor shows on a plain console, so that an expected screen is written as a
// sequence of its parts, with the times of backups' names left out; and a readable difference of
// two save-file images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

std::string clear();
std::string line(std::string_view text); // text, CR LF
std::string banner();                    // the cleared screen and the 15 banner lines
std::string prompt();                    // the empty line and the two prompt lines
std::string menu(std::string_view title, int turn, int prestige); // cleared screen and menu
std::string notFound(std::string_view name);                      // the 91-character line

// The start of every session that opens a file: banner, prompt, menu.
std::string opened(std::string_view title, int turn, int prestige);

// The output with the local time of each backup's name, and its number if it has one, as
// YYYYMMDD-HHMMSS (GAME.SV1.YYYYMMDD-HHMMSS.BAK), to compare with a screen written beforehand.
std::string withoutStamps(const std::string &output);

// The bytes of two images that differ, as "offset: before -> after" lines ("" when equal).
std::string differences(const std::vector<std::uint8_t> &before,
                        const std::vector<std::uint8_t> &after);

} // namespace support
