#pragma once
// ICE over libnice: one stream with one UDP component. Gathers (host, STUN, TURN over UDP),
// checks, keeps consent, and carries datagrams for the layer above. Created, driven and stopped on
// the event thread; Send is safe from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/configuration.h"

typedef struct _NiceAgent NiceAgent;

namespace quennix::rtc::impl {

class IceTransport {
 public:
  enum class State { New, Checking, Connected, Failed };

  struct Callbacks {
    std::function<void(const std::string& candidateLine)> onCandidate;
    std::function<void()> onGatheringDone;
    std::function<void(State)> onStateChange;
    std::function<void(const uint8_t* data, size_t size)> onReceive;
  };

  IceTransport(const Configuration& config, Callbacks callbacks);
  ~IceTransport();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  std::string LocalUfrag() const { return ufrag_; }
  std::string LocalPwd() const { return pwd_; }

  void SetControlling(bool controlling);
  // Resolves server names off the event thread, then gathers.
  void StartGathering();
  void SetRemoteCredentials(const std::string& ufrag, const std::string& pwd);
  // A "candidate:..." line; false when libnice cannot use it.
  bool AddRemoteCandidate(const std::string& line);
  void RemoteGatheringDone();

  bool Send(const uint8_t* data, size_t size);
  std::optional<std::pair<std::string, std::string>> SelectedPair() const;  // local, remote lines
  // What the kernel reports for the selected socket's receive buffer (0 before a pair exists).
  int ReceiveBufferBytes() const { return receiveBuffer_; }

  void Stop();

  // Cheap syntax check of a candidate line, usable off the event thread.
  static bool LooksLikeCandidate(const std::string& line);

 private:
  struct ResolvedServers;
  void Gather(const ResolvedServers& servers);
  void OnComponentState(unsigned state);
  void OnSelectedPair(void* local, void* remote);
  void RaiseSocketBuffers();
  std::string CandidateLine(void* candidate) const;

  static void OnCandidateSignal(NiceAgent* agent, void* candidate, void* self);
  static void OnGatheringDoneSignal(NiceAgent* agent, unsigned stream, void* self);
  static void OnStateSignal(NiceAgent* agent, unsigned stream, unsigned component, unsigned state, void* self);
  static void OnPairSignal(NiceAgent* agent, unsigned stream, unsigned component, void* local, void* remote, void* self);
  static void OnReceive(NiceAgent* agent, unsigned stream, unsigned component, unsigned size, char* data, void* self);

  Configuration config_;
  Callbacks callbacks_;
  NiceAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  std::string ufrag_;
  std::string pwd_;
  State state_ = State::New;
  bool stopped_ = false;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::atomic<int> receiveBuffer_{0};
  mutable std::mutex pairMutex_;
  std::optional<std::pair<std::string, std::string>> selected_;
};

}  // namespace quennix::rtc::impl
