/*
 * Answers one offer at a time from text lines: the stdin loop hands each line to a Peer, which
 * drives the connection, and the connection's callbacks print the results. Input and callbacks run
 * on different threads, so output goes through one lock, and the channel and counter lists through
 * another. Nothing is printed directly in reply to an offer; the answer appears when the local
 * description is reported.
 */
#include "rtc_peer.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer_connection.h"

namespace quennix::rtc::test {

// Puts an SDP on one line: "v=0\r\ns=-\r\n" becomes "v=0|s=-|". UnflattenSdp restores it as long
// as the text has no '|' of its own and its lines end in CRLF.
std::string FlattenSdp(const std::string& sdp) {
  std::string out;
  for (char c : sdp) {
    if (c == '\r') continue;
    out += c == '\n' ? '|' : c;
  }
  return out;
}

std::string UnflattenSdp(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '|') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Atomic because the message handler adds to it while "stats" reads it from the input thread.
struct Counter {
  std::atomic<uint64_t> messages{0};
  std::atomic<uint64_t> bytes{0};
};

class Peer {
 public:
  Peer(bool echoAll, bool promptInput) : echoAll_(echoAll), promptInput_(promptInput) {
    Configuration config;
    config.bindAddresses = {"127.0.0.1"};
    pc_ = std::make_shared<PeerConnection>(config);
    pc_->OnLocalDescription([this](const Description& d) { Print("answer " + FlattenSdp(d.sdp)); });
    pc_->OnLocalCandidate([this](const Candidate& c) { Print("cand " + c.candidate); });
    pc_->OnStateChange([this](PeerConnectionState s) { Print(std::string("state ") + ToString(s)); });
    pc_->OnDataChannel([this](std::shared_ptr<DataChannel> channel) { Bind(channel); });
  }
  ~Peer() { pc_->Close(); }

  void Handle(const std::string& line) {
    if (line.compare(0, 6, "offer ") == 0) {
      pc_->SetRemoteDescription({"offer", UnflattenSdp(line.substr(6))});
      // The remote offer must be set first, as this call produces the answer to it.
      pc_->SetLocalDescription();
    } else if (line.compare(0, 5, "cand ") == 0) {
      pc_->AddRemoteCandidate({line.substr(5), "0"});
    } else if (line == "stats") {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [label, counter] : counters_) {
        // Print takes the second lock while this one is held; nothing takes them in the opposite
        // order, so they cannot deadlock.
        Print("stats " + label + " " + std::to_string(counter->messages) + " " + std::to_string(counter->bytes));
      }
      Print("stats end");
    }
  }

 private:
  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(printMutex_);
    std::cout << line << std::endl;
  }

  void Bind(const std::shared_ptr<DataChannel>& channel) {
    const std::string label = channel->Label();
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      channels_.push_back(channel);
      // A later channel with the same label replaces this entry; the earlier handler still owns
      // its counter.
      counters_[label] = counter;
    }
    // The handler is kept by the channel, so a shared_ptr in it would keep the channel alive
    // through itself.
    std::weak_ptr<DataChannel> weak = channel;
    const bool echo = echoAll_ || label == "input";
    if (promptInput_ && label == "input") channel->SetPromptDelivery(true);
    channel->OnOpen([this, label] { Print("open " + label); });
    channel->OnClosed([this, label] { Print("closed " + label); });
    channel->OnMessage([weak, echo, counter](const uint8_t* data, size_t size) {
      counter->messages++;
      counter->bytes += size;
      if (!echo) return;
      if (auto c = weak.lock()) c->Send(data, size);
    });
  }

  const bool echoAll_;
  const bool promptInput_;
  std::shared_ptr<PeerConnection> pc_;
  std::mutex mutex_;
  std::mutex printMutex_;
  std::vector<std::shared_ptr<DataChannel>> channels_;
  std::map<std::string, std::shared_ptr<Counter>> counters_;
};

}  // namespace

int RunRtcPeer(int argc, char** argv) {
  bool echoAll = false, promptInput = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--echo") == 0) echoAll = true;
    if (std::strcmp(argv[i], "--prompt-input") == 0) promptInput = true;
  }
  InitLogger(LogSeverity::Warning);
  Peer peer(echoAll, promptInput);
  // End of input stops the loop just as "quit" does.
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    // A bad line is reported on stderr, which keeps stdout to the protocol, and the next line is
    // still handled.
    try {
      peer.Handle(line);
    } catch (const std::exception& e) {
      std::cerr << "rtc peer: " << e.what() << std::endl;
    }
  }
  return 0;
}

}  // namespace quennix::rtc::test
