// The turn and prestige dialogues of the main menu. Each asks until a value passes its limit,
// then stores it in memory and writes it to the save file at once.

#include "savefile.h"

namespace tsedit {

namespace {

// The highest amount accepted. The dialogue takes up to 99000, but the file holds 16 bits: a larger
// amount would be stored as another number, so it is refused like one over the limit.
constexpr std::string_view prestigeLimit = "0065535";
constexpr std::string_view turnLimit = "27"; // the lowest turn refused

// Shows the label and the current value, asks with the prompt, and converts the answer to N
// digits.
template <std::size_t Shown, std::size_t N>
std::array<char, N> ask(Console &console, std::string_view label, std::uint32_t current,
                        std::string_view prompt) {
  std::array<char, Shown> shown{};
  putDigits(current, shown);
  console.show(label);
  console.showLine(textOf(shown));
  console.showLine(prompt);
  std::array<char, N> answer{};
  console.acceptField(answer);
  std::array<char, N> number{};
  toNumber(textOf(answer), number);
  return number;
}

} // namespace

void changePrestige(SaveBlocks &blocks, Console &console) {
  for (;;) {
    std::array<char, 7> amount =
        ask<5, 7>(console, "CURRENT PRESTEGE:", blocks.prestige, "ENTER NEW AMOUNT");
    // Digit texts of equal width compare as their numbers.
    if (textOf(amount) > prestigeLimit) {
      console.showLine("TOO LARGE");
      continue;
    }
    blocks.prestige = static_cast<std::uint16_t>(valueOf(textOf(amount)));
    blocks.writePrestige();
    return;
  }
}

void changeTurn(SaveBlocks &blocks, Console &console) {
  for (;;) {
    std::array<char, 2> number =
        ask<2, 2>(console, "CURRENT TURN:", blocks.turn, "ENTER NEW TURN NUMBER");
    if (textOf(number) >= turnLimit) {
      console.showLine("TOO LARGE");
      continue;
    }
    blocks.turn = static_cast<std::uint8_t>(valueOf(textOf(number)));
    blocks.writeTurn();
    return;
  }
}

} // namespace tsedit
