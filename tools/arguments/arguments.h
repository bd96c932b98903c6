// The command line of the project's own programs (the demo maker, the benchmark's programs), read
// the same way by each: --help shows the usage on standard output and ends the program with exit
// code 0; an argument that begins with - and is none of the program's own options, or a count of
// names that the program does not take, shows the usage on standard error and ends it with 2.
// After --, every argument is a name, so that a name may begin with -.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace arguments {

struct Option {
  std::string_view name;   // such as "--runs"
  bool takesValue = false; // the next argument is its value
};

struct Given {
  std::vector<std::pair<std::string_view, std::string_view>> options; // each with its value
  std::vector<std::string_view> names;

  bool has(std::string_view option) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto &given) { return given.first == option; });
  }
  // The value the option was last given, or otherwise when it was not given.
  std::string_view value(std::string_view option, std::string_view otherwise) const {
    for (const auto &[name, value] : options) {
      if (name == option)
        otherwise = value;
    }
    return otherwise;
  }
};

[[noreturn]] inline void endWithUsage(std::string_view usage, bool asked) {
  std::FILE *to = asked ? stdout : stderr;
  std::fwrite(usage.data(), 1, usage.size(), to);
  std::fflush(to);
  std::exit(asked ? 0 : 2);
}

// The arguments, with fewestNames to mostNames names; the program ends here, with the usage,
// where they ask for help or are not the program's.
inline Given read(int argc, char **argv, std::string_view usage, std::initializer_list<Option> own,
                  std::size_t fewestNames, std::size_t mostNames) {
  Given given;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
      continue;
    }
    if (!options || !argument.starts_with('-')) {
      given.names.push_back(argument);
      continue;
    }
    if (argument == "--help")
      endWithUsage(usage, true);
    const Option *option =
        std::find_if(own.begin(), own.end(), [&](const Option &o) { return o.name == argument; });
    if (option == own.end() || (option->takesValue && i + 1 == argc))
      endWithUsage(usage, false);
    given.options.emplace_back(argument, option->takesValue ? argv[++i] : "");
  }
  if (given.names.size() < fewestNames || given.names.size() > mostNames)
    endWithUsage(usage, false);
  return given;
}

} // namespace arguments
