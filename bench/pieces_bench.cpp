// The editor's small pieces under Google Benchmark: toNumber, the listing line, and one unit read
// and one unit write through the editor's own block access on a real save file. The unit steps
// run on a file in the current folder (on its disk) and on one in /dev/shm, where fdatasync
// costs nothing and the figure is the editor's own work and the system calls.
#include "roster.h"
#include "savefile.h"
#include "saveimage.h"
#include "services.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view numberTexts[] = {"1234567", "  1,234", "12.9   ", "-5     ", "ABCDEFG"};

void toNumberBench(benchmark::State &state) {
  std::string_view text = numberTexts[state.range(0)];
  std::array<char, 7> number{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    tsedit::toNumber(text, number);
    benchmark::DoNotOptimize(number.data());
  }
  state.SetLabel(std::string(text));
}

// A save file opened through the editor's file services, with the block access, the current unit
// and a console on /dev/null around it.
class OpenSaveFile {
public:
  explicit OpenSaveFile(std::string path) : path_(std::move(path)) {
    saveimage::SaveFile file{.size = std::size_t{100} * 1024, .seed = 7, .title = "PIECES"};
    for (int n = 1; n <= 200; ++n)
      file.units.push_back(
          {saveimage::Side::axis, n, {"GRENADIER BN", 57, 12, 40, 3, 15, 2, 6, 90}});
    saveimage::build(file).write(path_);
    file_.name.fill(' ');
    std::copy(path_.begin(), path_.end(), file_.name.begin());
    tsedit::FileDetails details{};
    bool opened = tsedit::fileExists(file_.name, details) == tsedit::statusOk &&
                  tsedit::openFile(file_.name, tsedit::AccessMode::readWrite,
                                   tsedit::DenyMode::denyAll, 0, file_.handle) == tsedit::statusOk;
    if (!opened)
      throw std::runtime_error("cannot open " + path_);
    file_.size = tsedit::detailsSize(details);
    blocks_.readHeader();
  }
  ~OpenSaveFile() {
    tsedit::closeFile(file_.handle);
    std::remove(path_.c_str());
    ::close(nullFd_);
  }
  OpenSaveFile(const OpenSaveFile &) = delete;
  OpenSaveFile &operator=(const OpenSaveFile &) = delete;

  tsedit::CurrentUnit &units() { return units_; }

private:
  std::string path_;
  int nullFd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  tsedit::StatusWord status_ = tsedit::statusOk;
  tsedit::Console console_{{nullFd_, nullFd_}};
  tsedit::SaveFile file_;
  tsedit::SaveBlocks blocks_{console_, file_, status_};
  tsedit::CurrentUnit units_{blocks_};
};

std::string savePath(bool inMemory) {
  return inMemory && std::filesystem::is_directory("/dev/shm") ? "/dev/shm/tsedit-pieces.SV"
                                                               : "PIECES.SV";
}

// Unit 1's line; a strength byte of 100 shows as 00, which makes the destroyed form.
void listingLineBench(benchmark::State &state, bool destroyed) {
  OpenSaveFile save(savePath(true));
  tsedit::CurrentUnit &units = save.units();
  units.readUnit(tsedit::RosterSide::axis, 1);
  if (destroyed)
    units.strengthInUse() = 100;
  for (auto _ : state) {
    tsedit::ListingLine line = tsedit::listingLine(units, 1);
    benchmark::DoNotOptimize(line.data());
  }
}

void readUnitBench(benchmark::State &state, bool inMemory) {
  OpenSaveFile save(savePath(inMemory));
  tsedit::CurrentUnit &units = save.units();
  std::uint16_t n = 0;
  for (auto _ : state) {
    n = static_cast<std::uint16_t>(n % 200 + 1);
    units.readUnit(tsedit::RosterSide::axis, n);
    benchmark::DoNotOptimize(units.record.data());
  }
}

// The write of the unit last read: one pwrite and one fdatasync.
void writeUnitBench(benchmark::State &state, bool inMemory) {
  OpenSaveFile save(savePath(inMemory));
  tsedit::CurrentUnit &units = save.units();
  units.readUnit(tsedit::RosterSide::axis, 7);
  for (auto _ : state) {
    units.writeUnit();
    benchmark::ClobberMemory();
  }
}

} // namespace

int main(int argc, char **argv) {
  // A write is timed alone, as the sessions run it (--no-backup): no backup of the files opened
  // here, which would also be left behind.
  tsedit::setBackups(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RegisterBenchmark("toNumber", toNumberBench)->DenseRange(0, 4);
  benchmark::RegisterBenchmark("listingLine/unit", listingLineBench, false);
  benchmark::RegisterBenchmark("listingLine/destroyed", listingLineBench, true);
  benchmark::RegisterBenchmark("readUnit/disk", readUnitBench, false);
  benchmark::RegisterBenchmark("readUnit/memory", readUnitBench, true);
  benchmark::RegisterBenchmark("writeUnit/disk", writeUnitBench, false);
  benchmark::RegisterBenchmark("writeUnit/memory", writeUnitBench, true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
