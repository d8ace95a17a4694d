#include "rtc/peer_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <numeric>

#include "loopback_pair.h"

namespace quennix::rtc::test {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return data;
}

DataChannelInit Video() {
  DataChannelInit init;
  init.ordered = false;
  init.maxPacketLifeTime = 150ms;
  return init;
}
DataChannelInit Pointer() {
  DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 0;
  return init;
}

struct Inbox {
  Waiter* waiter;
  std::vector<std::vector<uint8_t>> messages;
  bool open = false;
  bool closed = false;
};

void Watch(const std::shared_ptr<DataChannel>& channel, Inbox& inbox) {
  channel->OnOpen([&inbox] { inbox.waiter->Notify([&] { inbox.open = true; }); });
  channel->OnClosed([&inbox] { inbox.waiter->Notify([&] { inbox.closed = true; }); });
  channel->OnMessage([&inbox](const uint8_t* data, size_t size) {
    inbox.waiter->Notify([&] { inbox.messages.emplace_back(data, data + size); });
  });
}

TEST(PeerConnectionTest, ThreeChannelsOpenAndCarryEverySizeBothWays) {
  InitLogger(LogSeverity::Warning);
  LoopbackPair pair;
  std::map<std::string, std::shared_ptr<DataChannel>> local;
  std::map<std::string, Inbox> localInbox, remoteInbox;
  local["video"] = pair.offerer->CreateDataChannel("video", Video());
  local["input"] = pair.offerer->CreateDataChannel("input");
  local["pointer"] = pair.offerer->CreateDataChannel("pointer", Pointer());
  for (auto& [label, channel] : local) {
    localInbox[label].waiter = &pair.waiter;
    remoteInbox[label].waiter = &pair.waiter;
    Watch(channel, localInbox[label]);
  }
  std::map<std::string, std::shared_ptr<DataChannel>> remote;
  pair.answerer->OnDataChannel([&](std::shared_ptr<DataChannel> c) {
    pair.waiter.Notify([&] {
      remote[c->Label()] = c;
      Watch(c, remoteInbox[c->Label()]);
    });
  });
  pair.Negotiate();
  ASSERT_TRUE(pair.waiter.WaitFor([&] {
    return remote.size() == 3 && std::all_of(localInbox.begin(), localInbox.end(), [](auto& p) { return p.second.open; }) &&
           std::all_of(remoteInbox.begin(), remoteInbox.end(), [](auto& p) { return p.second.open; });
  }));
  EXPECT_EQ(pair.offerer->State(), PeerConnectionState::Connected);
  EXPECT_FALSE(remote["video"]->Reliability().ordered);
  EXPECT_EQ(remote["video"]->Reliability().maxPacketLifeTime, 150ms);
  EXPECT_TRUE(remote["input"]->Reliability().ordered);
  EXPECT_EQ(remote["pointer"]->Reliability().maxRetransmits, 0);
  EXPECT_GE(local["input"]->MaxMessageSize(), 262144u);

  const std::vector<size_t> sizes = {0, 1, 1200, 16000, 65536, 262144};
  for (auto& [label, channel] : local) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE(channel->Send(Pattern(sizes[i], static_cast<uint8_t>(i))));
      ASSERT_TRUE(remote[label]->Send(Pattern(sizes[i], static_cast<uint8_t>(i + 100))));
    }
  }
  ASSERT_TRUE(pair.waiter.WaitFor([&] {
    for (auto* inboxes : {&localInbox, &remoteInbox}) {
      for (auto& [label, inbox] : *inboxes) {
        if (inbox.messages.size() < sizes.size()) return false;
      }
    }
    return true;
  })) << [&] {
    std::string text;
    std::lock_guard<std::mutex> lock(pair.waiter.Mutex());
    for (auto* inboxes : {&localInbox, &remoteInbox}) {
      for (auto& [label, inbox] : *inboxes) {
        text += label + ":";
        for (auto& m : inbox.messages) text += " " + std::to_string(m.size());
        text += "\n";
      }
    }
    return text;
  }();
  std::lock_guard<std::mutex> lock(pair.waiter.Mutex());
  for (auto& [label, inbox] : remoteInbox) {
    // "input" is ordered; the others may reorder, so compare as sets of sizes and contents.
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto found = std::find(inbox.messages.begin(), inbox.messages.end(), Pattern(sizes[i], static_cast<uint8_t>(i)));
      EXPECT_NE(found, inbox.messages.end()) << label << " size " << sizes[i];
      if (label == "input") {
        EXPECT_EQ(inbox.messages[i], Pattern(sizes[i], static_cast<uint8_t>(i)));
      }
    }
  }
  for (auto& [label, inbox] : localInbox) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto found = std::find(inbox.messages.begin(), inbox.messages.end(), Pattern(sizes[i], static_cast<uint8_t>(i + 100)));
      EXPECT_NE(found, inbox.messages.end()) << label << " size " << sizes[i];
    }
  }
}

}  // namespace
}  // namespace quennix::rtc::test
