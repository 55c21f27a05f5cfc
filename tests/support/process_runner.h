#pragma once
// Runs a program of the bundle as a test would from a shell: argv, extra
// environment, standard input; returns its exit status and both streams.
#include <map>
#include <string>
#include <vector>

namespace omra::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env = {});

// Path of an executable of the bundle (build/bundle/NAME).
std::string bundlePath(const std::string& name);

}  // namespace omra::test
