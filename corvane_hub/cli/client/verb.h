// A verb of corvane-hub: its name, one line of help, and how it adds its
// options to the command line and then runs. main.cpp keeps the one table.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace corvane {

// Runs the verb once the command line is parsed; gives the exit status.
using VerbRun = std::function<int()>;

struct Verb {
    const char* name;
    const char* summary;
    // Adds the verb's options and arguments to `command` and returns what
    // runs it; the returned function owns the parsed values.
    VerbRun (*define)(CLI::App& command);
};

}  // namespace corvane
