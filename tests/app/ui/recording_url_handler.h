#pragma once
// The desktop's URL handler for a test: a small program (named in DEFAULT_BROWSER, which Qt's
// desktop services use first) that writes down what it was asked to open.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/x_tool.h"

namespace quennix::test {

class RecordingUrlHandler {
 public:
  explicit RecordingUrlHandler(const std::string& outputFolder) {
    const std::filesystem::path dir = TestOutputDir(outputFolder);
    seen_ = dir / "opened.txt";
    const std::filesystem::path handler = dir / "browser.sh";
    std::filesystem::remove(seen_);
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen_.string() << "'\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    setenv("DEFAULT_BROWSER", handler.c_str(), 1);
  }
  // What it was asked to open, or "" while nothing.
  std::string Opened() const {
    std::string url;
    if (std::filesystem::exists(seen_)) std::getline(std::ifstream(seen_), url);
    return url;
  }

 private:
  std::filesystem::path seen_;
};

}  // namespace quennix::test
