// Randomised sessions, run in this process: random answers at every question (menu choices,
// numbers, names, garbage, lines longer than the console keeps, any byte but the line feed, and an
// end of input anywhere) against two save files of random bytes, whose sizes sit on and around
// every boundary of the file layout, one of them now and then a sparse file beyond 4 GiB.
//
// A small model reads every answer as the dialogue should and knows what each answer writes: the
// prestige and the turn exactly; a unit record as written, and exactly only in the entries left
// empty, since what a typed entry leaves in its field is the entry's business. After every
// session: the exit code is the one the last status calls for; the output shows the questions and
// short messages the model expects, in order, and ends with the last question or report; no
// descriptor is left open; every save file keeps its length and every byte outside the items
// written; every unit record written holds values of 0 to 99 and a name stored by the storage
// rule, and nothing else of the record changed.
//
// Every session has its own seed, printed with any failure. TSEDIT_SEED=<n> runs that session
// alone; TSEDIT_SESSIONS=<count> runs seeds 1 to count (300 by default).

#include "inprocess.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using support::escaped;
using support::trimmed;
constexpr std::size_t reportedBytes = 3000; // of an output or a script in a failure's report

// ---- The file layout, as the model knows it (tools/saveimage/layout.h) -----------------------

using layout::prestigeDistance;
using layout::recordSize;
using layout::turnDistance;
using layout::unitStride;
constexpr std::uint64_t firstUnitDistance[] = {layout::axisDistance, layout::alliedDistance};
constexpr std::size_t nameFirst = layout::at::name;
constexpr std::size_t nameLast = layout::at::name + layout::at::nameWidth - 1;
constexpr std::size_t valueBytes[] = {layout::at::tr, layout::at::am, layout::at::en,
                                      layout::at::ex, layout::at::sr, layout::at::ki};
constexpr std::size_t strengthByte = layout::at::st, strengthAtTurn0 = layout::at::st0;

// The sizes tried: every boundary of the layout and its neighbours.
constexpr std::uint64_t boundarySizes[] = {0,     1,     44,    45,    46,    3750,  3751,  3752,
                                           4133,  4134,  4135,  4455,  4456,  4504,  4505,  23956,
                                           23957, 23958, 24005, 24006, 24007, 24054, 24055, 24056};
constexpr std::uint64_t beyond4GiB = std::uint64_t{1} << 32;
constexpr std::uint64_t sparseHead = 4096, sparseTail = 32768; // the parts of a sparse file held

// ---- Random choices ----------------------------------------------------------------------

class Random {
public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t n) { return engine_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  // The index of a choice, each weighing as given.
  std::size_t weighted(std::initializer_list<unsigned> weights) {
    unsigned total = 0;
    for (unsigned w : weights)
      total += w;
    std::uint64_t roll = below(total);
    std::size_t index = 0;
    for (unsigned w : weights) {
      if (roll < w)
        return index;
      roll -= w;
      ++index;
    }
    return index - 1;
  }
  template <class T> T pick(std::initializer_list<T> choices) {
    return choices.begin()[below(choices.size())];
  }
  // Any bytes but the line feed, which would end the line.
  std::string garbage(std::size_t length) {
    std::string text;
    while (text.size() < length) {
      char c = static_cast<char>(below(256));
      if (c != '\n')
        text += c;
    }
    return text;
  }
  std::size_t length() { return chance(10) ? 255 + below(100) : below(30); }

private:
  std::mt19937_64 engine_;
};

// ---- Save files --------------------------------------------------------------------------

// A unit record the session wrote. Entries left empty come back as they went in, so those bytes
// are known exactly: the name stored by the storage rule, a value as its last two digits.
struct WrittenUnit {
  std::uint64_t offset;
  std::size_t strength;              // the strength byte in use when it was written
  std::array<int, recordSize> known; // the byte each position must hold, or -1
};

struct SaveModel {
  template <class Self> static auto &byteAt(Self &self, std::uint64_t offset) {
    for (auto &[start, bytes] : self.regions) {
      if (offset >= start && offset - start < bytes.size())
        return bytes[offset - start];
    }
    throw std::logic_error("the model holds no byte at " + std::to_string(offset));
  }

  std::string path;
  std::uint64_t size = 0;
  bool sparse = false;
  // What the file holds: all of it, or the head and the tail of a sparse file.
  std::vector<std::pair<std::uint64_t, Bytes>> regions;
  std::vector<WrittenUnit> units; // records the session wrote

  std::uint8_t &at(std::uint64_t offset) { return byteAt(*this, offset); }
  std::uint8_t byte(std::uint64_t offset) const { return byteAt(*this, offset); }
  bool holds(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size && count <= size - offset;
  }
  const WrittenUnit *writtenAt(std::uint64_t offset) const {
    for (const WrittenUnit &unit : units) {
      if (offset >= unit.offset && offset - unit.offset < recordSize)
        return &unit;
    }
    return nullptr;
  }
};

std::uint8_t randomByte(Random &random, bool plain) {
  if (plain)
    return static_cast<std::uint8_t>(random.below(256));
  switch (random.weighted({30, 15, 10, 10, 15, 5, 15})) {
  case 0:
    return 0;
  case 1:
    return ' ';
  case 2:
    return static_cast<std::uint8_t>(1 + random.below(31));
  case 3:
    return static_cast<std::uint8_t>('0' + random.below(10));
  case 4:
    return static_cast<std::uint8_t>('A' + random.below(26));
  case 5:
    return random.pick<std::uint8_t>({100, 200});
  default:
    return static_cast<std::uint8_t>(random.below(256));
  }
}

// A save file of random bytes: mostly uniform, or rich in NULs, spaces and control codes (empty
// slots, destroyed units).
SaveModel makeSaveFile(Random &random, const std::string &path) {
  SaveModel file;
  file.path = path;
  switch (random.weighted({40, 20, 30, 10})) {
  case 0:
    file.size = boundarySizes[random.below(std::size(boundarySizes))];
    break;
  case 1:
    file.size = random.below(30001);
    break;
  case 2: // every unit of both sides in the file
    file.size = layout::axisDistance + random.below(16000);
    break;
  default:
    file.size = beyond4GiB + random.below(1 << 20);
    file.sparse = true;
  }
  if (file.sparse) {
    file.regions.emplace_back(0, Bytes(sparseHead));
    file.regions.emplace_back(file.size - sparseTail, Bytes(sparseTail));
  } else {
    file.regions.emplace_back(0, Bytes(file.size));
  }
  bool plain = random.chance(60);
  for (auto &[start, bytes] : file.regions) {
    for (std::uint8_t &b : bytes)
      b = randomByte(random, plain);
  }

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(file.size)) != 0)
    throw std::runtime_error("cannot make " + path);
  for (const auto &[start, bytes] : file.regions) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(start)) !=
        static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot write " + path);
  }
  ::close(fd);
  return file;
}

// ---- The model of the dialogue -----------------------------------------------------------

enum class Ask { fileName, menu, prestige, turn, listTarget, listName, pause, unitNumber, entry };

// Where a typed name leads.
struct Place {
  enum Kind { saveFile, directory, listing, missingDirectory } kind;
  std::size_t file = 0; // the save file's index
};

// The lines of the dialogue that the model follows in the output: the questions and the short
// messages. Each stands on a line of its own; "CANNOT FIND FILE " begins its line.
constexpr std::string_view marks[] = {
    "OR PRESS ENTER TO QUIT",
    "CANNOT FIND FILE ",
    "  9-QUIT",
    "ENTER NEW AMOUNT",
    "ENTER NEW TURN NUMBER",
    "TOO LARGE",
    "WRITE TO A FILE Y OR N",
    "ENTER OUTPUT FILE NAME. PRN = PRINTER",
    "PRESS ENTER TO CONTINUE",
    "#### NAME                 ST AM EN SR EX KI TR",
    "ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT",
    "MUST BE BETWEEN 1 AND 200",
    "NO TROOP AT THAT NUMBER",
    "UNIT CHANGED",
};
constexpr std::string_view prompt = marks[0], notFound = marks[1], menuEnd = marks[2],
                           askAmount = marks[3], askTurn = marks[4], tooLarge = marks[5],
                           askTarget = marks[6], askListing = marks[7], pauseLine = marks[8],
                           header = marks[9], askUnit = marks[10], outOfRange = marks[11],
                           noTroop = marks[12], changed = marks[13];

// The marks in the output, in order.
std::vector<std::string_view> marksIn(std::string_view output) {
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (std::string_view mark : marks) {
    std::string pattern = "\n";
    pattern += mark;
    if (mark != notFound)
      pattern += "\r\n";
    for (std::size_t at = output.find(pattern); at != std::string_view::npos;
         at = output.find(pattern, at + 1))
      found.emplace_back(at, mark);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string_view> sequence;
  sequence.reserve(found.size());
  for (const auto &[at, mark] : found)
    sequence.push_back(mark);
  return sequence;
}

std::string fieldOf(std::string_view line, std::size_t width) {
  std::string field(line.substr(0, width));
  field.resize(width, ' ');
  return field;
}

bool allSpaces(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// The name used: the text before the first space; nothing when it is empty or holds a NUL.
std::optional<std::string> usedName(std::string_view field) {
  std::string name(field.substr(0, field.find(' ')));
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

// The number in typed text: its digits up to the first period, the last `digits` of them.
std::uint64_t numberIn(std::string_view text, int digits) {
  std::uint64_t modulus = 1;
  for (int i = 0; i < digits; ++i)
    modulus *= 10;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c == '.')
      break;
    if (c >= '0' && c <= '9')
      value = (value * 10 + static_cast<std::uint64_t>(c - '0')) % modulus;
  }
  return value;
}

class Model {
public:
  Model(std::vector<SaveModel> &files, std::map<std::string, Place> places)
      : files_(files), places_(std::move(places)) {
    transcript_.push_back(prompt);
  }

  bool waiting() const { return !ended_; }
  Ask asks() const { return ask_; }
  std::optional<std::size_t> openFile() const { return open_; }

  // One typed line, as the console hands it over: without its line feed and one carriage return.
  void answer(std::string line) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    switch (ask_) {
    case Ask::fileName:
      return fileName(fieldOf(line, 64));
    case Ask::menu:
      return menu(line.empty() ? ' ' : line[0]);
    case Ask::prestige:
      return prestige(numberIn(fieldOf(line, 7), 7));
    case Ask::turn:
      return turn(numberIn(fieldOf(line, 2), 2));
    case Ask::listTarget:
      return listTarget(!line.empty() && (line[0] == 'Y' || line[0] == 'y'));
    case Ask::listName:
      return listName(fieldOf(line, 64));
    case Ask::pause:
      return pause();
    case Ask::unitNumber:
      return unitNumber(numberIn(fieldOf(line, 4), 4));
    case Ask::entry:
      return entry(line.empty());
    }
  }

  // The input ends where the session waits: the run ends with the last status.
  void inputEnds() {
    if (!ended_)
      end(tail_);
  }

  bool lost() const { return lost_; }
  int exitCode() const { return exitCode_; }
  const std::string &tail() const { return tail_; } // the output's end ("" when not known)
  // The marks the output shows, in order; when the model lost track, the first of them.
  const std::vector<std::string_view> &transcript() const { return transcript_; }

private:
  void say(std::string_view mark) { transcript_.push_back(mark); }
  void askFor(Ask ask, std::string_view question) {
    say(question);
    ask_ = ask;
    tail_ = std::string(question) + "\r\n";
  }
  void end(std::string tail) {
    ended_ = true;
    exitCode_ = status_ == 0 ? 0 : 255;
    tail_ = std::move(tail);
  }
  void fileError(std::string_view message, int status) {
    status_ = status;
    end(std::string(message) + trimmed(name_) + "\r\nFILE STATUS IS: +" +
        std::to_string(status - 10000) + "\r\n");
  }
  // The session no longer follows what the model can tell (a record it wrote is read again);
  // the model stops here and no further input is typed. Such a read cannot fail, since the
  // record was read before, and every later record lies further on in the file: so the run ends
  // at the next question, with the status of that read.
  void loseTrack() {
    lost_ = true;
    status_ = 0;
    end("");
  }
  SaveModel &file() { return files_[*open_]; }

  void fileName(const std::string &field) {
    if (allSpaces(field))
      return end(tail_);
    std::optional<std::string> name = usedName(field);
    auto place = name ? places_.find(*name) : places_.end();
    if (place != places_.end() && place->second.kind == Place::listing)
      throw std::logic_error("a listing is never named as a save file");
    if (place == places_.end() || place->second.kind == Place::missingDirectory) {
      status_ = 14596;
      say(notFound);
      return askFor(Ask::fileName, prompt);
    }
    status_ = 0;
    name_ = field;
    if (place->second.kind == Place::directory)
      return fileError("ERROR OPENING FILE ", 14613);
    open_ = place->second.file;
    SaveModel &f = file();
    if (!f.holds(1, 44) || !f.holds(f.size - prestigeDistance, 2) ||
        !f.holds(f.size - turnDistance, 1))
      return fileError("ERROR READING FILE ", 14610);
    turn_ = f.at(f.size - turnDistance);
    askFor(Ask::menu, menuEnd);
  }

  void menu(char choice) {
    switch (choice) {
    case '0':
      open_.reset();
      status_ = 0;
      return askFor(Ask::fileName, prompt);
    case '9':
      open_.reset();
      status_ = 0;
      return end(tail_);
    case '1':
      return askFor(Ask::prestige, askAmount);
    case '2':
      return askFor(Ask::turn, askTurn);
    case '3':
    case '4':
      side_ = choice == '3' ? 0 : 1;
      return askFor(Ask::listTarget, askTarget);
    case '5':
    case '6':
      side_ = choice == '5' ? 0 : 1;
      return askFor(Ask::unitNumber, askUnit);
    default:
      return askFor(Ask::menu, menuEnd);
    }
  }

  void prestige(std::uint64_t amount) {
    if (amount > 65535) {
      say(tooLarge);
      return askFor(Ask::prestige, askAmount);
    }
    SaveModel &f = file();
    f.at(f.size - prestigeDistance) = static_cast<std::uint8_t>(amount & 0xff);
    f.at(f.size - prestigeDistance + 1) = static_cast<std::uint8_t>(amount >> 8);
    askFor(Ask::menu, menuEnd);
  }

  void turn(std::uint64_t number) {
    if (number >= 27) {
      say(tooLarge);
      return askFor(Ask::turn, askTurn);
    }
    turn_ = static_cast<std::uint8_t>(number);
    SaveModel &f = file();
    f.at(f.size - turnDistance) = turn_;
    askFor(Ask::menu, menuEnd);
  }

  // Unit n of the current side: where it lies, or nothing when the file cannot hold it.
  std::optional<std::uint64_t> unitAt(std::uint64_t n) {
    SaveModel &f = file();
    std::uint64_t offset = f.size - firstUnitDistance[side_] + unitStride * (n - 1);
    if (!f.holds(offset, recordSize))
      return std::nullopt;
    return offset;
  }
  // The name as shown (from its first NUL on, spaces); a unit when its first byte that is not a
  // space is above 32.
  bool holdsUnit(std::uint64_t offset) {
    SaveModel &f = file();
    for (std::size_t i = nameFirst; i <= nameLast; ++i) {
      std::uint8_t c = f.at(offset + i);
      if (c == 0)
        return false;
      if (c != ' ')
        return c > 32;
    }
    return false;
  }
  std::size_t strengthInUse() const { return turn_ == 0 ? strengthAtTurn0 : strengthByte; }

  void listTarget(bool toFile) {
    toFile_ = toFile;
    toConsole_ = false;
    if (toFile)
      return askFor(Ask::listName, askListing);
    startListing();
  }

  void listName(const std::string &field) {
    toConsole_ = allSpaces(field);
    if (!toConsole_) {
      std::optional<std::string> name = usedName(field);
      int error = 4; // a name the system refuses
      if (name) {
        const Place &place = places_.at(*name);
        error = place.kind == Place::listing            ? 0
                : place.kind == Place::saveFile         ? 65 // held by this session
                : place.kind == Place::directory        ? 21
                : place.kind == Place::missingDirectory ? 9
                                                        : 24;
        if (place.kind == Place::saveFile && place.file != *open_)
          throw std::logic_error("only the open save file is named as a listing");
      }
      if (error != 0) {
        return end("ERROR OPENING FILE OUT " + trimmed(field) + "\r\nFILE STATUS IS: 9" +
                   static_cast<char>(error) + "\r\n");
      }
    }
    startListing();
  }

  void startListing() {
    nextUnit_ = 1;
    listed_ = 0;
    closingPause_ = false;
    walkListing();
  }

  // Reads units from nextUnit_ on until a page is full, the roster ends or a read fails. A page
  // on the screen is a header and 20 units; the console device gets a header every 100 units,
  // a listing file none on the screen.
  void walkListing() {
    while (nextUnit_ <= 200) {
      std::optional<std::uint64_t> offset = unitAt(nextUnit_++);
      if (!offset)
        return fileError("ERROR READING FILE ", 14610);
      if (file().writtenAt(*offset))
        return loseTrack();
      if (!holdsUnit(*offset))
        continue;
      if ((!toFile_ && listed_ % 20 == 0) || (toConsole_ && listed_ % 100 == 0))
        say(header);
      if (++listed_ % 20 == 0 && !toFile_)
        return askFor(Ask::pause, pauseLine);
    }
    closingPause_ = true;
    askFor(Ask::pause, pauseLine);
  }

  void pause() {
    if (closingPause_)
      return askFor(Ask::menu, menuEnd);
    walkListing();
  }

  void unitNumber(std::uint64_t n) {
    if (n == 0)
      return askFor(Ask::menu, menuEnd);
    if (n > 200) {
      say(outOfRange);
      return askFor(Ask::unitNumber, askUnit);
    }
    std::optional<std::uint64_t> offset = unitAt(n);
    if (!offset)
      return fileError("ERROR READING FILE ", 14610);
    if (file().writtenAt(*offset))
      return loseTrack();
    if (!holdsUnit(*offset)) {
      say(noTroop);
      return askFor(Ask::unitNumber, askUnit);
    }
    say(header);
    if (file().at(*offset + strengthInUse()) % 100 == 0)
      return askFor(Ask::unitNumber, askUnit); // destroyed: never offered for change
    editing_ = *offset;
    entries_ = 0;
    emptyEntries_.fill(false);
    ask_ = Ask::entry;
    tail_.clear(); // the unit's own line stands last
  }

  // The entries in order: the name, then ST, AM, EN, SR, EX, KI and TR.
  void entry(bool empty) {
    emptyEntries_[entries_] = empty;
    if (++entries_ < 8)
      return;
    WrittenUnit unit{editing_, strengthInUse(), {}};
    unit.known.fill(-1);
    if (emptyEntries_[0]) { // the name as read, then as stored
      std::array<std::uint8_t, nameLast + 1> name{};
      for (std::size_t i = nameFirst; i <= nameLast; ++i)
        name[i] = file().at(editing_ + i);
      std::fill(std::find(name.begin() + nameFirst, name.end(), 0), name.end(), ' ');
      for (std::size_t i = nameLast; i > nameFirst && name[i] <= 32; --i)
        name[i] = 0;
      std::copy(name.begin() + nameFirst, name.end(), unit.known.begin() + nameFirst);
    }
    const std::size_t values[] = {unit.strength, 37, 38, 41, 40, 47, 24};
    for (std::size_t i = 0; i < std::size(values); ++i) {
      if (emptyEntries_[i + 1])
        unit.known[values[i]] = file().at(editing_ + values[i]) % 100;
    }
    file().units.push_back(unit);
    say(changed);
    askFor(Ask::unitNumber, askUnit);
  }

  std::vector<SaveModel> &files_;
  std::map<std::string, Place> places_;
  std::vector<std::string_view> transcript_;
  Ask ask_ = Ask::fileName;
  std::string tail_ = std::string(prompt) + "\r\n";
  bool ended_ = false;
  bool lost_ = false;
  int status_ = 0;
  int exitCode_ = -1;
  std::string name_; // the save-file name field, as typed
  std::optional<std::size_t> open_;
  std::uint8_t turn_ = 0;
  int side_ = 0;
  bool toFile_ = false;
  bool toConsole_ = false;
  std::uint64_t nextUnit_ = 0;
  unsigned listed_ = 0;
  bool closingPause_ = false;
  std::uint64_t editing_ = 0;
  std::size_t entries_ = 0;
  std::array<bool, 8> emptyEntries_{};
};

// ---- The typist: a random answer for each question ---------------------------------------

struct Names {
  std::vector<std::vector<std::string>> spellings; // of each save file
  std::string directory;
  std::string missing;          // a prefix that names nothing
  std::string listing;          // a listing file of its own
  std::string missingDirectory; // a listing in a folder that does not exist
};

std::string typed(Random &random, const Names &names, const Model &model) {
  switch (model.asks()) {
  case Ask::fileName:
    switch (random.weighted({50, 10, 15, 10, 5})) {
    case 0: {
      const auto &spellings = names.spellings[random.below(names.spellings.size())];
      std::string name = spellings[random.below(spellings.size())];
      return random.chance(15) ? name + " " + random.garbage(random.length()) : name;
    }
    case 1:
      return random.pick<std::string>({"", "   ", "\r", std::string(64, ' ') + "IGNORED"});
    case 2:
      return names.missing + random.garbage(random.length());
    case 3: // nothing before the first space, or a NUL in the name
      return random.pick<std::string>({" ", std::string(1, '\0')}) +
             random.garbage(random.length());
    default:
      return names.directory;
    }
  case Ask::menu:
    switch (random.weighted({80, 10, 10})) {
    case 0:
      return std::string(1, "0123456789"[random.weighted({6, 12, 12, 10, 10, 15, 15, 2, 2, 4})]);
    case 1:
      return random.pick<std::string>({"", "12", "9quit", " 1", "5 "});
    default:
      return random.garbage(random.length());
    }
  case Ask::prestige:
    switch (random.weighted({50, 25, 25})) {
    case 0:
      return std::to_string(random.below(70000));
    case 1:
      return random.pick<std::string>({"65535", "65536", "99000", "99001", "0000000", "12345678",
                                       "", " 1 2", "1.5", "-5", "1,234", "000065535"});
    default:
      return random.garbage(random.length());
    }
  case Ask::turn:
    switch (random.weighted({50, 25, 25})) {
    case 0:
      return std::to_string(random.below(30));
    case 1:
      return random.pick<std::string>({"26", "27", "99", "123", "", ".5", "5 ", "-3"});
    default:
      return random.garbage(random.length());
    }
  case Ask::listTarget:
    return random.pick<std::string>({"Y", "y", "yes", "N", "n", "", " Y", "\xff"});
  case Ask::listName: {
    std::size_t open = *model.openFile();
    switch (random.weighted({35, 25, 10, 10, 10, 10})) {
    case 0:
      return names.listing;
    case 1:
      return "";
    case 2:
      return names.spellings[open][random.below(names.spellings[open].size())];
    case 3:
      return names.missingDirectory;
    case 4:
      return names.directory;
    default:
      return " " + random.garbage(random.length()); // no name before the space
    }
  }
  case Ask::pause:
    return random.chance(80) ? "" : random.garbage(random.length());
  case Ask::unitNumber:
    switch (random.weighted({60, 15, 10, 15})) {
    case 0:
      return std::to_string(1 + random.below(200));
    case 1:
      return random.pick<std::string>({"0", "00", "", "abc", "0000"});
    case 2:
      return random.pick<std::string>({"201", "999", "1000", "00012", " 12 ", "-5", "1.9"});
    default:
      return random.garbage(random.length());
    }
  case Ask::entry:
    switch (random.weighted({30, 30, 15, 25})) {
    case 0:
      return "";
    case 1:
      return std::to_string(random.below(random.chance(80) ? 100 : 1000));
    case 2:
      return random.pick<std::string>(
          {std::string(20, ' '), "NEW NAME", "ABC \x01  ", "A2345678901234567890XYZ", "-1", "9.9"});
    default:
      return random.garbage(random.length());
    }
  }
  return "";
}

// ---- Checks ------------------------------------------------------------------------------

Bytes readAt(int fd, std::uint64_t start, std::size_t count) {
  Bytes bytes(count);
  if (::pread(fd, bytes.data(), count, static_cast<off_t>(start)) != static_cast<ssize_t>(count))
    bytes.clear();
  return bytes;
}

// What a written record must hold, against the record as it was.
std::string recordProblems(const Bytes &before, const Bytes &after, const WrittenUnit &unit) {
  std::string problems;
  auto note = [&](std::size_t at, const std::string &what) {
    problems += "  record byte " + std::to_string(at) + " (" + std::to_string(before[at]) + " -> " +
                std::to_string(after[at]) + "): " + what + "\n";
  };
  for (std::size_t at = 0; at < recordSize; ++at) {
    bool name = at >= nameFirst && at <= nameLast;
    bool value =
        std::find(std::begin(valueBytes), std::end(valueBytes), at) != std::end(valueBytes) ||
        at == unit.strength;
    if (unit.known[at] >= 0 && after[at] != unit.known[at])
      note(at, "an entry left empty, expected " + std::to_string(unit.known[at]));
    if (value && after[at] > 99)
      note(at, "a value above 99");
    if (!name && !value && after[at] != before[at])
      note(at, "not an item of the record, changed");
  }
  // Stored by the name storage rule: from position 20 down to 2, the bytes of 32 or less at the
  // end are NULs, so the last byte there that is not NUL is above 32.
  for (std::size_t at = nameLast; at > nameFirst; --at) {
    if (after[at] == 0)
      continue;
    if (after[at] <= 32)
      note(at, "a trailing name byte of 32 or less that is not NUL");
    break;
  }
  return problems;
}

std::string fileProblems(const SaveModel &file) {
  std::string problems;
  int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0)
    return file.path + ": cannot be read\n";
  if (static_cast<std::uint64_t>(info.st_size) != file.size) {
    problems += file.path + ": size " + std::to_string(file.size) + " became " +
                std::to_string(info.st_size) + "\n";
  }
  if (file.sparse && info.st_blocks * 512 > (1 << 20))
    problems += file.path + ": no longer sparse\n";
  int shown = 0;
  for (const auto &[start, expected] : file.regions) {
    Bytes actual = readAt(fd, start, expected.size());
    if (actual.size() != expected.size()) {
      problems += file.path + ": cannot read " + std::to_string(start) + "\n";
      continue;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (actual[i] != expected[i] && !file.writtenAt(start + i) && shown++ < 10) {
        problems += file.path + ": byte " + std::to_string(start + i) + " " +
                    std::to_string(expected[i]) + " -> " + std::to_string(actual[i]) + "\n";
      }
    }
  }
  for (const WrittenUnit &unit : file.units) {
    Bytes before(recordSize);
    for (std::size_t i = 0; i < recordSize; ++i)
      before[i] = file.byte(unit.offset + i);
    std::string record = recordProblems(before, readAt(fd, unit.offset, recordSize), unit);
    if (!record.empty())
      problems += file.path + ": unit record at " + std::to_string(unit.offset) + "\n" + record;
  }
  ::close(fd);
  return problems;
}

std::uint64_t fromEnvironment(const char *name, std::uint64_t otherwise) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

// A session that never ends would hold up the whole run; the guard names its seed and stops.
char hangReport[96];
std::size_t hangReportLength = 0;

extern "C" void reportHang(int) {
  [[maybe_unused]] ssize_t written = ::write(2, hangReport, hangReportLength);
  ::_exit(70);
}

void guard(std::uint64_t seed) {
  std::string report =
      "a random session did not end; re-run it alone with TSEDIT_SEED=" + std::to_string(seed) +
      "\n";
  hangReportLength = std::min(report.size(), sizeof hangReport);
  std::memcpy(hangReport, report.data(), hangReportLength);
  ::signal(SIGALRM, reportHang);
  ::alarm(120);
}

// ---- One session -------------------------------------------------------------------------

// Runs the session of one seed; returns what went wrong ("" when nothing did).
std::string runSession(std::uint64_t seed) {
  Random random(seed);
  support::Workspace workspace;
  const std::string &dir = workspace.dir();
  if (dir.size() + std::string_view("/no-such-folder/listing.txt").size() > 64)
    return "the temporary folder " + dir + " is too long a name for the editor's 64 characters";
  Names names;
  names.directory = dir;
  names.missing = dir + "/no-such-";
  names.listing = dir + "/listing.txt";
  names.missingDirectory = dir + "/no-such-folder/listing.txt";
  std::map<std::string, Place> places{
      {names.directory, {Place::directory}},
      {names.listing, {Place::listing}},
      {names.missingDirectory, {Place::missingDirectory}},
  };
  std::vector<SaveModel> files;
  for (std::size_t i = 0; i < 2; ++i) {
    std::string base = "GAME.SV" + std::to_string(i + 1);
    files.push_back(makeSaveFile(random, dir + "/" + base));
    names.spellings.push_back({dir + "/" + base, dir + "//" + base, dir + "/./" + base});
    for (const std::string &spelling : names.spellings.back())
      places[spelling] = {Place::saveFile, i};
  }

  Model model(files, places);
  std::string script;
  for (std::uint64_t answers = random.below(60); model.waiting() && answers > 0; --answers) {
    std::string line = typed(random, names, model);
    bool last = answers == 1 && !line.empty() && random.chance(30); // without its line feed
    script += last ? line : line + "\n";
    model.answer(line);
  }
  bool endsByItself = !model.waiting();
  model.inputEnds();
  if (endsByItself && (script.empty() || script.back() == '\n') && random.chance(30))
    script += "9\nUNREAD\n"; // input the session never reads

  int descriptors = inprocess::openDescriptors();
  guard(seed);
  inprocess::Outcome outcome = inprocess::run(script);
  ::alarm(0);

  std::string problems;
  if (outcome.exitCode != model.exitCode()) {
    problems += "exit code " + std::to_string(outcome.exitCode) + ", expected " +
                std::to_string(model.exitCode()) + "\n";
  }
  const std::string &tail = model.tail();
  if (outcome.output.size() < tail.size() ||
      outcome.output.compare(outcome.output.size() - tail.size(), tail.size(), tail) != 0) {
    problems +=
        "the output does not end with: " + escaped(tail, reportedBytes) + "\nlast output: " +
        escaped(
            std::string_view(outcome.output)
                .substr(outcome.output.size() - std::min<std::size_t>(outcome.output.size(), 300)),
            reportedBytes) +
        "\n";
  }
  std::vector<std::string_view> shown = marksIn(outcome.output);
  const std::vector<std::string_view> &expected = model.transcript();
  std::size_t agree = 0;
  while (agree < shown.size() && agree < expected.size() && shown[agree] == expected[agree])
    ++agree;
  if (agree < expected.size() || (!model.lost() && agree < shown.size())) {
    problems += "the dialogue went another way after " + std::to_string(agree) +
                " of its lines; expected next: ";
    problems += agree < expected.size() ? expected[agree] : "nothing";
    problems += "; shown next: ";
    problems += agree < shown.size() ? shown[agree] : "nothing";
    problems += "\n";
  }
  if (inprocess::openDescriptors() != descriptors)
    problems += "descriptors left open\n";
  for (const SaveModel &file : files)
    problems += fileProblems(file);
  if (problems.empty())
    return "";
  std::ostringstream report;
  report << "seed " << seed << " (re-run alone with TSEDIT_SEED=" << seed << "), save-file sizes";
  for (const SaveModel &file : files)
    report << " " << file.size;
  report << "\n" << problems << "script:\n" << escaped(script, reportedBytes) << "\n";
  return report.str();
}

TEST(RandomSessions, KeepEveryByteOutsideTheItemsWrittenAndEndWithTheLastStatus) {
  std::uint64_t only = fromEnvironment("TSEDIT_SEED", 0);
  std::uint64_t first = only != 0 ? only : 1;
  std::uint64_t last = only != 0 ? only : fromEnvironment("TSEDIT_SESSIONS", 300);
  int failures = 0;
  for (std::uint64_t seed = first; seed <= last && failures < 3; ++seed) {
    std::string problems = runSession(seed);
    if (!problems.empty()) {
      ADD_FAILURE() << problems;
      ++failures;
    }
  }
}

} // namespace
