#include "screens.h"

#include "text.h"

#include <algorithm>
#include <regex>

namespace support {

std::string clear() { return "\x1b[2J"; }

std::string line(std::string_view text) { return std::string(text) + "\r\n"; }

std::string banner() {
  return clear() + line("") + line("        TORVASKMELDRIN SAVE FILE EDITOR") +
         line("                  VERSION 2.0") + line("                BY IVAR KOLBERG") +
         line("") + line("  If you find this program of use and would") +
         line("like to support future programs such as this") + line("please send $4.00 to:") +
         line("") + line("                  IVAR KOLBERG") +
         line("                  P.O. BOX 417") + line("                  NOWHERE, MN 56999") +
         line("") + line("Thank You. And remember to pass this progam") +
         line("on to fellow Torvaskmeldrins.");
}

std::string prompt() {
  return line("") + line("TYPE IN A SAVED FILE (GAME.SV#) NAME") + line("OR PRESS ENTER TO QUIT");
}

namespace {

std::string digits(long value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value /= 10)
    text[static_cast<std::size_t>(i)] = char('0' + value % 10);
  return text;
}

} // namespace

std::string menu(std::string_view title, int turn, int prestige) {
  std::string padded(title);
  padded.resize(44, ' ');
  return clear() + line(trimmed(std::string_view(padded).substr(0, 14))) +
         line(trimmed(std::string_view(padded).substr(14))) + "TURN #  :" + line(digits(turn, 2)) +
         "PRESTEGE:" + line(digits(prestige, 5)) + line("") + line("ENTER CHOICE") +
         line("  0-NEW FILE") + line("  1-CHANGE PRESTEGE") + line("  2-CHANGE TURN") +
         line("  3-DISPLAY AXIS") + line("  4-DISPLAY ALLIES") + line("  5-CHANGE  AXIS") +
         line("  6-CHANGE  ALLIES") + line("  9-QUIT");
}

std::string notFound(std::string_view name) {
  std::string padded(name);
  padded.resize(64, ' ');
  return line("CANNOT FIND FILE " + padded + " TRY AGAIN");
}

std::string opened(std::string_view title, int turn, int prestige) {
  return banner() + prompt() + menu(title, turn, prestige);
}

std::string withoutStamps(const std::string &output) {
  return std::regex_replace(output, std::regex(R"(\.\d{8}-\d{6}(-\d+)?\.BAK)"),
                            ".YYYYMMDD-HHMMSS.BAK");
}

std::string differences(const std::vector<std::uint8_t> &before,
                        const std::vector<std::uint8_t> &after) {
  std::string report;
  if (before.size() != after.size()) {
    report +=
        "size " + std::to_string(before.size()) + " -> " + std::to_string(after.size()) + "\n";
  }
  std::size_t common = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (before[i] != after[i]) {
      report += std::to_string(i) + ": " + std::to_string(before[i]) + " -> " +
                std::to_string(after[i]) + "\n";
    }
  }
  return report;
}

} // namespace support
