#pragma once
// Stands in for the platform's input injection: records what the host would have sent, so a test
// sees exactly which keys and moves were injected without touching a real desktop.
#include <mutex>
#include <span>
#include <vector>

#include "platform/input_record.h"

namespace quennix::test {

struct FakeSendInputForTest {
  std::mutex mutex;
  std::vector<InputRecord> records;
  SendInputFn Fn() {
    return [this](std::span<const InputRecord> r) {
      std::lock_guard<std::mutex> lock(mutex);
      records.insert(records.end(), r.begin(), r.end());
      return static_cast<uint32_t>(r.size());
    };
  }
  std::vector<InputRecord> Records() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
  }
};

}  // namespace quennix::test
