#pragma once
#include <string>

namespace quennix::test {

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort(bool udp = false);

// A new empty folder under the system's temporary folder; removed with its contents by the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quennix::test
