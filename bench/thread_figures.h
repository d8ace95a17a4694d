#pragma once
// Where a process's CPU goes: per thread name, the time on a CPU and the wake-ups (from
// /proc/<pid>/task/*/schedstat, in nanoseconds, so light works read far finer than clock ticks).
// Threads of one name are summed; threads that come or go between two snapshots count from zero.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quennix::bench {

struct ThreadUse {
  double cpuNs = 0;
  double wakes = 0;
};

struct ThreadSample {
  std::string name;
  ThreadUse use;
};

using ThreadSamples = std::map<std::string, ThreadSample>;  // thread id -> its name and use

inline ThreadSamples SnapshotThreads(pid_t pid) {
  ThreadSamples out;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(entry.path() / "comm"), sched(entry.path() / "schedstat");
    ThreadSample s;
    std::getline(comm, s.name);
    double waitNs = 0;
    if (!(sched >> s.use.cpuNs >> waitNs >> s.use.wakes)) continue;
    out[entry.path().filename().string()] = s;
  }
  return out;
}

// "name cpu ms/s wakes/s" for every name that used the CPU or woke, busiest first.
inline std::string ThreadLine(const ThreadSamples& before, const ThreadSamples& after, double seconds) {
  std::map<std::string, ThreadUse> byName;
  for (const auto& [tid, s] : after) {
    const auto old = before.find(tid);
    const ThreadUse base = old == before.end() ? ThreadUse{} : old->second.use;
    ThreadUse& sum = byName[s.name];
    sum.cpuNs += s.use.cpuNs - base.cpuNs;
    sum.wakes += s.use.wakes - base.wakes;
  }
  std::vector<std::pair<std::string, ThreadUse>> rows(byName.begin(), byName.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.cpuNs > b.second.cpuNs; });
  std::string line;
  char cell[96];
  for (const auto& [name, use] : rows) {
    if (use.cpuNs < 1e4 && use.wakes < 1) continue;
    std::snprintf(cell, sizeof cell, "%s%s %.2f ms/s %.0f wakes/s", line.empty() ? "" : ", ", name.c_str(),
                  use.cpuNs / 1e6 / seconds, use.wakes / seconds);
    line += cell;
  }
  return line;
}

}  // namespace quennix::bench
