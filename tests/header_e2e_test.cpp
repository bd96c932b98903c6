// The header items end to end: how short files fail, and the prestige and turn dialogues with
// every limit, checked against the save file's bytes.
#include "editor_test.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

using namespace support;

// Feeds typed lines to the editor and compares its whole output, and mostly the file's bytes too,
// with expectations built from the dialogue helpers below and those in support. Input starts with
// the file name; at the menu 1 asks for the prestige, 2 for the turn and 9 leaves. Header writes
// one image to the workspace and derives the expected bytes from it, so a test that runs the
// editor repeatedly has to put the image back between runs.
constexpr std::string_view title = "CAMPAIGN 1   THE RIVER CROSSINGS";

class Header : public EditorTest {
protected:
  Workspace workspace;
  saveimage::Image image =
      saveimage::build({.seed = 5, .title = title, .turn = 9, .prestige = 1000});
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked for here.
    if (IsSkipped())
      return;
    workspace.put("GAME.SV1", image);
  }
  // The bytes expected after the session: the image with the changes made by f.
  template <typename F> Bytes changed(F f) const {
    // Works on a copy, because image has to stay the state that the session started from.
    saveimage::Image copy = image;
    f(copy);
    return copy.bytes;
  }
};

// Pads to five digits, so 1000 shows as 01000. With six digits the unsigned count of zeros would
// wrap round.
std::string prestigeDialogue(int current) {
  std::string shown = std::to_string(current);
  return line("CURRENT PRESTEGE:" + std::string(5 - shown.size(), '0') + shown) +
         line("ENTER NEW AMOUNT");
}

std::string turnDialogue(int current) {
  std::string shown = std::to_string(current % 100);
  return line("CURRENT TURN:" + std::string(2 - shown.size(), '0') + shown) +
         line("ENTER NEW TURN NUMBER");
}

class ShortFiles : public EditorTest {};

TEST_F(ShortFiles, TheFirstReadThatFailsEndsTheRun) {
  struct {
    std::size_t size;
    bool titleRead; // the title is on the menu when every read succeeded
  } const cases[] = {{0, false}, {44, false}, {45, true}, {3750, true}, {4133, true}};
  for (const auto &c : cases) {
    Workspace workspace;
    workspace.put("GAME.SV1", Bytes(c.size, 'A'));
    // The 9 would leave from the menu, but the run stops at the failed read, before there is a
    // menu.
    Outcome outcome = run(workspace, "GAME.SV1\n9\n");
    EXPECT_EQ(outcome.output, banner() + prompt() + line("ERROR READING FILE GAME.SV1") +
                                  line("FILE STATUS IS: +4610"))
        << c.size;
    EXPECT_EQ(outcome.exitCode, 255) << c.size;
    EXPECT_EQ(workspace.get("GAME.SV1"), Bytes(c.size, 'A')) << c.size;
  }
}

TEST_F(ShortFiles, AFileOf4134BytesHasItsTurnInTheFirstByte) {
  Workspace workspace;
  saveimage::Image image(layout::turnDistance, 'B');
  // Fields are found by their distance from the end of the file, so at exactly this size the turn
  // is byte 0. The 4133 bytes tested above are one too few.
  image.bytes[0] = 17;
  image.prestige(300);
  workspace.put("GAME.SV1", image);
  Outcome outcome = run(workspace, "GAME.SV1\n9\n");
  EXPECT_EQ(outcome.output, opened(std::string(44, 'B'), 17, 300));
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Header, PrestigeIsTwoBytesLowFirstAndOnlyThoseChange) {
  // The image's 1000 is 3 * 256 + 232.
  ASSERT_EQ(image.bytes[30000 - layout::prestigeDistance], 232);
  ASSERT_EQ(image.bytes[30000 - 3750], 3);
  Outcome outcome = run(workspace, "GAME.SV1\n1\n1000\n1\n65535\n9\n");
  EXPECT_EQ(outcome.output, opened(title, 9, 1000) + prestigeDialogue(1000) + menu(title, 9, 1000) +
                                prestigeDialogue(1000) + menu(title, 9, 65535));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")),
            differences(image.bytes, changed([](auto &i) { i.prestige(65535); })));
}

TEST_F(Header, AmountsThatTheFileCannotHoldOrOverTheLimitAreRefused) {
  // Eight digits are judged by their first seven: 12345678 is 1234567.
  for (std::string_view amount : {"65536", "99000", "99001", "100000", "12345678"}) {
    // The 42 answers the dialogue that comes back after the refusal, still showing 1000.
    Outcome outcome = run(workspace, "GAME.SV1\n1\n" + std::string(amount) + "\n42\n9\n");
    EXPECT_EQ(outcome.output, opened(title, 9, 1000) + prestigeDialogue(1000) + line("TOO LARGE") +
                                  prestigeDialogue(1000) + menu(title, 9, 42))
        << amount;
    EXPECT_EQ(workspace.get("GAME.SV1"), changed([](auto &i) { i.prestige(42); })) << amount;
    // Undoes the stored 42, or the next session would open with it instead of 1000.
    workspace.put("GAME.SV1", image);
  }
}

TEST_F(Header, ARefusedAmountLeavesTheFileAsItWas) {
  // The input ends at the repeated question, which is a normal end with exit code 0.
  Outcome outcome = run(workspace, "GAME.SV1\n1\n99001\n");
  EXPECT_EQ(outcome.output, opened(title, 9, 1000) + prestigeDialogue(1000) + line("TOO LARGE") +
                                prestigeDialogue(1000));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes);
}

TEST_F(Header, EnterAloneStoresZero) {
  Outcome outcome = run(workspace, "GAME.SV1\n1\n\n2\n\n9\n");
  EXPECT_EQ(outcome.output, opened(title, 9, 1000) + prestigeDialogue(1000) + menu(title, 9, 0) +
                                turnDialogue(9) + menu(title, 0, 0));
  EXPECT_EQ(workspace.get("GAME.SV1"), changed([](auto &i) { i.prestige(0).turn(0); }));
}

TEST_F(Header, TurnsUpTo26AreStoredInOneByte) {
  // Only two characters count, so 123 becomes 12 and passes. 27 and 99 are refused, and the 3
  // typed next is stored.
  struct {
    std::string_view typed;
    int stored;
    int refusals;
  } const cases[] = {{"26", 26, 0},  {"27", 3, 1}, {"99", 3, 1},
                     {"123", 12, 0}, {"0", 0, 0},  {" 5", 5, 0}};
  for (const auto &c : cases) {
    // The 3 is added only after a refusal; otherwise the menu would take it as a choice.
    std::string input =
        "GAME.SV1\n2\n" + std::string(c.typed) + "\n" + (c.refusals ? "3\n" : "") + "9\n";
    Outcome outcome = run(workspace, input);
    std::string expected = opened(title, 9, 1000) + turnDialogue(9);
    if (c.refusals)
      expected += line("TOO LARGE") + turnDialogue(9);
    EXPECT_EQ(outcome.output, expected + menu(title, c.stored, 1000)) << c.typed;
    int stored = c.stored;
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")),
              differences(image.bytes, changed([stored](auto &i) {
                            i.turn(static_cast<std::uint8_t>(stored));
                          })))
        << c.typed;
    workspace.put("GAME.SV1", image);
  }
}

TEST_F(Header, ATurnOver99ShowsItsLastTwoDigits) {
  // The byte can hold 123 although the dialogue stops at 26. opened() is given the 23 to show,
  // while turnDialogue reduces 123 itself.
  image.turn(123);
  workspace.put("GAME.SV1", image);
  Outcome outcome = run(workspace, "GAME.SV1\n2\n4\n9\n");
  EXPECT_EQ(outcome.output, opened(title, 23, 1000) + turnDialogue(123) + menu(title, 4, 1000));
}

} // namespace
