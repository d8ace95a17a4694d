#pragma once
// DTLS 1.2 over the ICE transport, with OpenSSL. The peer's certificate must match the fingerprint
// of its SDP, or the handshake fails. Incoming datagrams and the handshake run on the event thread;
// Send is safe from any thread (the SSL object is guarded by a mutex that is released before
// anything is handed up or down).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace quennix::rtc::impl {

class IceTransport;

class DtlsTransport {
 public:
  struct Callbacks {
    std::function<void()> onConnected;
    std::function<void(const std::string& reason)> onFailed;
    std::function<void()> onClosed;  // the peer sent close_notify
    std::function<void(const uint8_t* data, size_t size)> onReceive;
  };

  DtlsTransport(std::shared_ptr<IceTransport> lower, bool client, std::string fingerprintAlgorithm,
                std::string fingerprint, Callbacks callbacks);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  void Start();
  void Incoming(const uint8_t* data, size_t size);
  bool Send(const uint8_t* data, size_t size);
  // Sends close_notify when the handshake had completed; no callbacks after this.
  void Stop();

  // Used by the BIO and the certificate check.
  void QueueDatagram(const uint8_t* data, size_t size);
  bool FingerprintMatches(void* x509) const;

 private:
  void FlushOutbox(std::vector<std::vector<uint8_t>>& outbox);
  void StartTimer();
  void OnTimer();
  void Fail(const std::string& reason);

  std::shared_ptr<IceTransport> lower_;
  const bool client_;
  const std::string algorithm_;
  const std::string fingerprint_;
  Callbacks callbacks_;

  std::mutex mutex_;  // guards ssl_ and outbox_
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* readBio_ = nullptr;
  std::vector<std::vector<uint8_t>> outbox_;
  bool handshakeDone_ = false;
  bool finished_ = false;  // failed, closed or stopped
  uint32_t timer_ = 0;
  std::vector<uint8_t> plain_;  // decrypted records, event thread only (kept: no allocation per packet)
  std::shared_ptr<bool> alive_;
};

}  // namespace quennix::rtc::impl
