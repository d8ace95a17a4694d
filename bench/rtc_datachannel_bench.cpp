// Data channels between two processes over loopback: set-up time, "video" throughput with the
// delivered share, "input" round trips idle and under a saturated "video", and CPU per megabyte.
// The far side is this same program started with --peer (it echoes "input" and counts the rest).
// "input" is delivered promptly (on the network thread, SetPromptDelivery) on both sides; the idle
// round trip is also measured, in turns within the same run, on a second connection whose "input"
// goes through the connection's callback thread, the earlier path (callback_thread_rtt_*), and
// over the plain stack: a UDP datagram of the same size echoed by another process of this program
// on 127.0.0.1 (plain_udp_rtt_*), what the round trip costs without ICE, DTLS and SCTP.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/connection/rtc_init.h"
#include "rtc/peer_connection.h"
#include "rtc_peer.h"
#include "session_channel_options.h"

#ifndef QUENNIX_SATURATION_MS
#define QUENNIX_SATURATION_MS 40000  // longer than ICE consent's 30 s
#endif

namespace quennix::rtc::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds(pid_t pid) {
  if (pid == 0) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One connection to a peer process with the three session channels.
class Connection {
 public:
  Connection(const std::string& self, bool promptInput)
      : child_(promptInput ? std::vector<std::string>{self, "--peer", "--prompt-input"}
                           : std::vector<std::string>{self, "--peer"}) {
    Configuration config;
    config.bindAddresses = {"127.0.0.1"};
    pc_ = std::make_shared<PeerConnection>(config);
    pc_->OnLocalDescription([this](const Description& d) { child_.WriteLine("offer " + test::FlattenSdp(d.sdp)); });
    pc_->OnLocalCandidate([this](const Candidate& c) { child_.WriteLine("cand " + c.candidate); });
    pc_->OnStateChange([this](PeerConnectionState s) {
      if (s == PeerConnectionState::Disconnected || s == PeerConnectionState::Failed || s == PeerConnectionState::Closed) {
        lost_ = true;
      }
    });
    const DataChannelInit video = VideoChannelInit();
    const DataChannelInit pointer = PointerChannelInit();
    video_ = pc_->CreateDataChannel("video", video);
    input_ = pc_->CreateDataChannel("input");
    input_->SetPromptDelivery(promptInput);
    pointer_ = pc_->CreateDataChannel("pointer", pointer);
    for (auto* c : {&video_, &input_, &pointer_}) {
      (*c)->OnOpen([this] { Notify([&] { ++open_; }); });
    }
    input_->OnMessage([this](const uint8_t* data, size_t size) {
      if (size < 8) return;
      uint64_t sent = 0;
      std::memcpy(&sent, data, 8);
      const auto now = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
      Notify([&] { rtts_.push_back(static_cast<double>(now - sent) / 1e6); });
    });
    video_->SetBufferedAmountLowThreshold(kVideoCap / 2);
    video_->OnBufferedAmountLow([this] { Notify([] {}); });
    reader_ = std::thread([this] {
      while (auto line = child_.ReadLine(120s)) {
        if (line->compare(0, 7, "answer ") == 0) {
          pc_->SetRemoteDescription({"answer", test::UnflattenSdp(line->substr(7))});
        } else if (line->compare(0, 5, "cand ") == 0) {
          pc_->AddRemoteCandidate({line->substr(5), "0"});
        } else if (line->compare(0, 6, "stats ") == 0) {
          Notify([&] { stats_.push_back(line->substr(6)); });
        } else if (line->compare(0, 5, "open ") == 0) {
          Notify([&] { ++remoteOpen_; });
        }
      }
    });
  }
  ~Connection() {
    pc_->Close();
    child_.WriteLine("quit");
    child_.Wait(3s);
    reader_.join();
  }

  // From the offer to the three channels open on both sides, in seconds.
  double Open() {
    const auto start = Clock::now();
    pc_->SetLocalDescription();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, 20s, [&] { return open_ == 3 && remoteOpen_ == 3; });
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Received messages and bytes on a channel of the peer, counted since it started.
  std::pair<uint64_t, uint64_t> PeerCount(const std::string& label) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stats_.clear();
    }
    child_.WriteLine("stats");
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, 5s, [&] { return !stats_.empty() && stats_.back() == "end"; });
    for (const auto& s : stats_) {
      std::istringstream in(s);
      std::string name;
      uint64_t messages = 0, bytes = 0;
      in >> name >> messages >> bytes;
      if (name == label) return {messages, bytes};
    }
    return {0, 0};
  }

  // Sends on "video" as fast as it takes for the given time; returns messages and bytes sent.
  std::pair<uint64_t, uint64_t> Saturate(size_t size, std::chrono::milliseconds duration, const std::atomic<bool>* stop = nullptr) {
    std::vector<uint8_t> message(size, 0x5A);
    uint64_t messages = 0;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end && !(stop && *stop) && !lost_) {
      if (video_->BufferedAmount() >= kVideoCap) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, 5ms, [&] { return video_->BufferedAmount() < kVideoCap; });
        continue;
      }
      if (!video_->Send(message)) break;
      ++messages;
    }
    return {messages, messages * size};
  }

  // Round trips of one 8-byte ping on "input" at a time, in milliseconds.
  std::vector<double> Pings(int count, std::chrono::milliseconds gap) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rtts_.clear();
    }
    for (int i = 0; i < count && !lost_; ++i) {
      const auto now = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
      std::vector<uint8_t> ping(8);
      std::memcpy(ping.data(), &now, 8);
      input_->Send(ping);
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, 2s, [&] { return rtts_.size() == static_cast<size_t>(i + 1); });
      lock.unlock();
      std::this_thread::sleep_for(gap);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return rtts_;
  }

  bool Lost() const { return lost_; }
  pid_t PeerPid() const { return child_.Pid(); }

 private:
  static constexpr size_t kVideoCap = 1 << 20;

  template <typename F>
  void Notify(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    cv_.notify_all();
  }

  test::ChildProcess child_;
  std::shared_ptr<PeerConnection> pc_;
  std::shared_ptr<DataChannel> video_, input_, pointer_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int open_ = 0;
  int remoteOpen_ = 0;
  std::vector<std::string> stats_;
  std::vector<double> rtts_;
  std::atomic<bool> lost_{false};
  std::thread reader_;
};

// The plain stack: 8-byte datagrams to a process that sends each one back.
class UdpEcho {
 public:
  explicit UdpEcho(const std::string& self) : child_({self, "--udp-echo"}) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const auto line = child_.ReadLine(10s);
    peer_.sin_family = AF_INET;
    peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (line && line->compare(0, 5, "port ") == 0) peer_.sin_port = htons(static_cast<uint16_t>(std::stoi(line->substr(5))));
  }
  ~UdpEcho() {
    child_.WriteLine("quit");
    child_.Wait(3s);
    if (fd_ >= 0) close(fd_);
  }
  std::vector<double> Pings(int count, std::chrono::milliseconds gap) {
    std::vector<double> rtts;
    for (int i = 0; i < count && peer_.sin_port != 0; ++i) {
      uint8_t ping[8] = {}, back[64];
      std::memcpy(ping, &i, sizeof i);
      const auto start = Clock::now();
      sendto(fd_, ping, sizeof ping, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 2000) == 1 && recv(fd_, back, sizeof back, 0) == sizeof ping) {
        rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::this_thread::sleep_for(gap);
    }
    return rtts;
  }

 private:
  test::ChildProcess child_;
  int fd_ = -1;
  sockaddr_in peer_{};
};

// The far side of UdpEcho, until "quit" or the end of its input.
int RunUdpEcho() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 1;
  }
  std::cout << "port " << ntohs(local.sin_port) << std::endl;
  std::atomic<bool> stop{false};
  std::thread quit([&stop] {
    for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    }
    stop = true;
  });
  uint8_t buffer[2048];
  while (!stop) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) != 1) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n > 0) sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
  quit.join();
  close(fd);
  return 0;
}

std::string g_self;
std::unique_ptr<Connection> g_connection;

Connection& Shared() {
  if (!g_connection) {
    g_connection = std::make_unique<Connection>(g_self, true);
    g_connection->Open();
  }
  return *g_connection;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

void BM_OfferToThreeChannelsOpen(benchmark::State& state) {
  for (auto _ : state) {
    Connection connection(g_self, true);
    state.SetIterationTime(connection.Open());
  }
}
BENCHMARK(BM_OfferToThreeChannelsOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VideoThroughput(benchmark::State& state) {
  Connection& c = Shared();
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    const auto before = c.PeerCount("video");
    const double selfCpu = CpuSeconds(0);
    const double peerCpu = CpuSeconds(c.PeerPid());
    const auto start = Clock::now();
    const auto sent = c.Saturate(size, 3s);
    std::this_thread::sleep_for(300ms);  // what is still on its way arrives or expires
    const auto after = c.PeerCount("video");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 0.3;
    const double mb = static_cast<double>(after.second - before.second) / 1e6;
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = mb / seconds;
    state.counters["delivered"] = sent.first ? static_cast<double>(after.first - before.first) / sent.first : 0;
    state.counters["sender_cpu_ms_per_MB"] = (CpuSeconds(0) - selfCpu) * 1000 / mb;
    state.counters["receiver_cpu_ms_per_MB"] = (CpuSeconds(c.PeerPid()) - peerCpu) * 1000 / mb;
    state.counters["still_connected"] = c.Lost() ? 0 : 1;
  }
}
BENCHMARK(BM_VideoThroughput)->Arg(1200)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InputRttIdle(benchmark::State& state) {
  Connection& c = Shared();
  Connection hop(g_self, false);
  hop.Open();
  UdpEcho udp(g_self);
  for (auto _ : state) {
    std::vector<double> prompt, queued, plain;
    for (int round = 0; round < 4; ++round) {  // in turns: a drift of the machine touches all
      for (double v : c.Pings(100, 2ms)) prompt.push_back(v);
      for (double v : hop.Pings(100, 2ms)) queued.push_back(v);
      for (double v : udp.Pings(100, 2ms)) plain.push_back(v);
    }
    state.counters["plain_udp_rtt_median_ms"] = Percentile(plain, 0.5);
    state.counters["plain_udp_rtt_p99_ms"] = Percentile(plain, 0.99);
    state.counters["prompt_to_plain_median_ratio"] = Percentile(prompt, 0.5) / std::max(1e-9, Percentile(plain, 0.5));
    state.counters["rtt_median_ms"] = Percentile(prompt, 0.5);
    state.counters["rtt_p99_ms"] = Percentile(prompt, 0.99);
    state.counters["callback_thread_rtt_median_ms"] = Percentile(queued, 0.5);
    state.counters["callback_thread_rtt_p99_ms"] = Percentile(queued, 0.99);
  }
}
BENCHMARK(BM_InputRttIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pings while "video" (1200-byte messages) takes everything it can; the saturation lasts 40 s so
// that ICE consent (30 s without an answer ends the pair) is tested as well.
void BM_InputRttVideoSaturated(benchmark::State& state) {
  Connection& c = Shared();
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::pair<uint64_t, uint64_t> sent;
    std::thread saturate([&] { sent = c.Saturate(1200, std::chrono::milliseconds(state.range(0)), &stop); });
    std::this_thread::sleep_for(500ms);
    const auto rtts = c.Pings(400, 20ms);
    saturate.join();
    state.counters["rtt_median_ms"] = Percentile(rtts, 0.5);
    state.counters["rtt_p99_ms"] = Percentile(rtts, 0.99);
    state.counters["still_connected"] = c.Lost() ? 0 : 1;
    state.counters["video_MB_sent"] = static_cast<double>(sent.second) / 1e6;
  }
}
BENCHMARK(BM_InputRttVideoSaturated)->Arg(QUENNIX_SATURATION_MS)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quennix::rtc::bench

int main(int argc, char** argv) {
  // Both processes take the SCTP settings as the sessions do (QUENNIX_SCTP_SENDBUF, default 128 KB).
  const quennix::SctpEnvSettings env = quennix::ReadSctpEnvSettings();
  quennix::rtc::SctpSettings sctp;
  sctp.sendBufferSize = size_t{env.sendBufferKb} * 1024;
  if (env.delayedSackMs) sctp.delayedSackTime = std::chrono::milliseconds(*env.delayedSackMs);
  quennix::rtc::SetSctpSettings(sctp);
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return quennix::rtc::test::RunRtcPeer(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--udp-echo") == 0) return quennix::rtc::bench::RunUdpEcho();
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  quennix::rtc::bench::g_self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  quennix::rtc::bench::g_connection.reset();
  benchmark::Shutdown();
  return 0;
}
