#pragma once
// The session parts every sender on "video" reaches. The session owns them all and builds one
// SendContext for its send components (LossHandler, PacerDrain, TileBatch, ProbeFiller); nothing
// here is copied. Lock order: sendMutex before congestionMutex. The members marked "capture
// thread" are touched only there.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quennix {

class HostCellCache;
class HostCellState;
class PacingBudget;
class SendHistory;
class SessionStats;
class TileFecGroupList;
class VideoChannelPort;
struct SendResults;
struct VideoSendState;

struct SendContext {
  std::mutex& sendMutex;
  VideoChannelPort& channel;  // under sendMutex
  std::mutex& congestionMutex;
  SendHistory& history;       // under congestionMutex
  SendResults& results;       // under congestionMutex
  PacingBudget& pacing;       // capture thread
  HostCellCache& cache;       // capture thread; the session's cache even when tiles use none
  HostCellState& cells;       // capture thread: grid, dirty, moves, lossy, move history
  TileFecGroupList& fecGroups;  // capture thread
  VideoSendState& video;        // capture thread
  SessionStats& stats;
  uint32_t& nextSeq;        // capture thread: the session's transport sequence counter
  uint32_t& lastTileFrame;  // capture thread: tile frame of the last sent FrameHeader
  const std::atomic<uint64_t>& viewerRttUs;  // written by the Ping handler
};

}  // namespace quennix
