#pragma once

// Runs the real program with --headless on a fresh home folder and splits what it answered into lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::host {

class HeadlessProgram : public ::testing::Test {
 protected:
  cairn::testing::ProgramRun serve(const std::string& input) {
    return cairn::testing::run_program(
        {CAIRN_NOTE_BINARY, "--headless"}, input,
        {{"XDG_DATA_HOME", (home_ / "data").string()},
         {"XDG_CONFIG_HOME", (home_ / "config").string()},
         // A test never reaches the real model hub: the model is looked for where nothing listens.
         {"CAIRN_MODEL_HUB_BASE_URL", cairn::testing::LoopbackHttpServer::closed_port_url()}});
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }

  cairn::testing::TempDir home_;
};

}  // namespace cairn::host
