/*
 * Runs the DTLS session between the ICE transport below and the callbacks above, with OpenSSL
 * working on memory instead of a socket. Received datagrams are written into a read BIO, and what
 * OpenSSL wants to send collects in outbox_. Each entry point works on the SSL object under the
 * mutex, swaps the outbox into a local one, unlocks and only then sends or calls back. Incoming
 * drives the handshake and afterwards decrypts, while a 20 ms timer covers lost handshake flights.
 * Once finished_ is set, Incoming and Send do nothing more.
 */
#include "rtc/impl/dtls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

#include "rtc/event_loop.h"
#include "rtc/impl/certificate.h"
#include "rtc/impl/ice_transport.h"
#include "rtc/rtc_log.h"

namespace quennix::rtc::impl {
namespace {

// Leaves room for DTLS, UDP and IP headers and a TURN envelope inside a 1280-byte path.
constexpr long kDtlsMtu = 1200;

// Slot in the SSL object where the constructor stores its transport, so that VerifyPeer can find
// it.
int g_transportIndex = -1;

// A write-only BIO that hands every record flight OpenSSL writes to the transport as one datagram.
int DatagramWrite(BIO* bio, const char* data, int size) {
  // OpenSSL calls this from within an SSL call, while the transport's mutex is held, so the data
  // is only queued; the caller sends it after unlocking.
  auto* transport = static_cast<DtlsTransport*>(BIO_get_data(bio));
  if (transport == nullptr || size <= 0) return size;
  transport->QueueDatagram(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
  return size;
}

long DatagramCtrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    // OpenSSL flushes after a handshake flight and stops if that does not succeed. Each write is
    // already queued, so there is nothing left to do.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return kDtlsMtu;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    default:
      return 0;
  }
}

int DatagramCreate(BIO* bio) {
  // OpenSSL refuses to write to a BIO that is not marked initialized.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* DatagramMethod() {
  // One method table, built on first use and shared by all transports.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quennix-dtls-out");
    BIO_meth_set_write(m, DatagramWrite);
    BIO_meth_set_ctrl(m, DatagramCtrl);
    BIO_meth_set_create(m, DatagramCreate);
    return m;
  }();
  return method;
}

int VerifyPeer(int /*preverified*/, X509_STORE_CTX* store) {
  // Self-signed certificates are the norm here: what counts is the fingerprint from the SDP.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* transport = static_cast<DtlsTransport*>(SSL_get_ex_data(ssl, g_transportIndex));
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  // Returning 0 aborts the handshake, which Incoming then reports as a failure.
  return transport != nullptr && transport->FingerprintMatches(cert) ? 1 : 0;
}

// Empties the thread's error queue, joining entries with "; ". Entries left behind would mislead a
// later SSL_get_error, which consults the same queue.
std::string OpenSslError() {
  std::string text;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "handshake failed" : text;
}

}  // namespace

DtlsTransport::DtlsTransport(std::shared_ptr<IceTransport> lower, bool client, std::string fingerprintAlgorithm,
                             std::string fingerprint, Callbacks callbacks)
    : lower_(std::move(lower)),
      client_(client),
      algorithm_(std::move(fingerprintAlgorithm)),
      fingerprint_(std::move(fingerprint)),
      callbacks_(std::move(callbacks)),
      alive_(std::make_shared<bool>(true)) {
  // The index is allocated once per process; later constructors store the same value again.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  g_transportIndex = index;
  const Certificate& identity = Certificate::Process();
  ctx_ = SSL_CTX_new(DTLS_method());
  SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
  SSL_CTX_use_certificate(ctx_, identity.Cert());
  SSL_CTX_use_PrivateKey(ctx_, identity.Key());
  // On the server side the first flag is what requests a client certificate, and the second fails
  // a peer that sends none. Without them VerifyPeer might not be called at all.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyPeer);
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_cipher_list(ctx_, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
                                "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:HIGH:!aNULL:!MD5:!RC4");
  ssl_ = SSL_new(ctx_);
  SSL_set_ex_data(ssl_, g_transportIndex, this);
  // Keeps OpenSSL to the MTU set on the next line instead of one it would query.
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(ssl_, kDtlsMtu);
  readBio_ = BIO_new(BIO_s_mem());
  // An empty read BIO must mean "try later", which shows up as SSL_ERROR_WANT_READ, and not end of
  // stream, which Incoming would take for a failure.
  BIO_set_mem_eof_return(readBio_, -1);
  BIO* writeBio = BIO_new(DatagramMethod());
  BIO_set_data(writeBio, this);
  // The SSL object now owns both BIOs and SSL_free releases them; readBio_ is just a borrowed
  // pointer.
  SSL_set_bio(ssl_, readBio_, writeBio);
  if (client_) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
}

DtlsTransport::~DtlsTransport() {
  *alive_ = false;
  if (timer_ != 0) EventLoop::Instance().CancelTimer(timer_);
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

void DtlsTransport::QueueDatagram(const uint8_t* data, size_t size) { outbox_.emplace_back(data, data + size); }

// Compares text exactly, so the expected fingerprint must be in the form CertificateFingerprint
// writes: upper-case pairs joined by ':'. An unknown algorithm yields an empty text and never
// matches.
bool DtlsTransport::FingerprintMatches(void* x509) const {
  const std::string actual = CertificateFingerprint(static_cast<X509*>(x509), algorithm_);
  if (!actual.empty() && actual == fingerprint_) return true;
  RtcLog(LogSeverity::Error, "DTLS: the peer's certificate does not match the fingerprint of its description");
  return false;
}

// Call without the mutex held. A failed send is ignored and amounts to a lost packet.
void DtlsTransport::FlushOutbox(std::vector<std::vector<uint8_t>>& outbox) {
  for (const auto& datagram : outbox) lower_->Send(datagram.data(), datagram.size());
  outbox.clear();
}

void DtlsTransport::Start() {
  std::vector<std::vector<uint8_t>> outbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The client speaks first. A server has nothing to send yet; its handshake advances in
    // Incoming.
    if (client_) SSL_do_handshake(ssl_);
    outbox.swap(outbox_);
  }
  FlushOutbox(outbox);
  StartTimer();
}

void DtlsTransport::StartTimer() {
  std::weak_ptr<bool> alive = alive_;
  timer_ = EventLoop::Instance().AddTimer(20, [this, alive] {
    // The lambda holds a bare this, so the flag that Stop and the destructor clear is tested
    // before any member is touched.
    auto flag = alive.lock();
    if (!flag || !*flag) return false;
    OnTimer();
    return !handshakeDone_ && !finished_;
  });
}

void DtlsTransport::OnTimer() {
  std::vector<std::vector<uint8_t>> outbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handshakeDone_ || finished_) return;
    DTLSv1_handle_timeout(ssl_);  // retransmits the last flight once its own timer has run out
    outbox.swap(outbox_);
  }
  FlushOutbox(outbox);
  if (handshakeDone_ || finished_) timer_ = 0;
}

void DtlsTransport::Incoming(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> outbox;
  std::vector<std::pair<size_t, size_t>> records;
  size_t used = 0;
  bool connectedNow = false;
  bool closed = false;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    BIO_write(readBio_, data, static_cast<int>(size));
    if (!handshakeDone_) {
      // When this datagram completes the handshake, control goes on to the read loop below, since
      // application data may have arrived along with it.
      const int r = SSL_do_handshake(ssl_);
      if (r == 1) {
        handshakeDone_ = true;
        connectedNow = true;
      } else {
        const int error = SSL_get_error(ssl_, r);
        // Wanting more input is the normal state between flights, not an error.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          failure = OpenSslError();
          finished_ = true;
        }
      }
    }
    while (handshakeDone_ && !finished_) {
      constexpr size_t kRecord = 16384 + 64;
      // The buffer grows but never shrinks. Growing may move it, so records are kept as offsets:
      // records of 100 and 50 bytes are stored as (0, 100) and (100, 50).
      if (plain_.size() < used + kRecord) plain_.resize(used + kRecord);
      const int n = SSL_read(ssl_, plain_.data() + used, static_cast<int>(kRecord));
      if (n > 0) {
        records.emplace_back(used, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      // The peer sent close_notify.
      if (error == SSL_ERROR_ZERO_RETURN) {
        closed = true;
        finished_ = true;
      } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        failure = OpenSslError();
        finished_ = true;
      }
      break;
    }
    outbox.swap(outbox_);
  }
  // Our last handshake flight must leave before onConnected runs, because that handler may call
  // Send at once. Records decrypted before a close or failure are still delivered ahead of it.
  FlushOutbox(outbox);
  if (connectedNow && callbacks_.onConnected) callbacks_.onConnected();
  for (const auto& [offset, length] : records) {
    // The pointer leads into plain_, which the next datagram overwrites; a receiver that needs the
    // bytes longer must copy them.
    if (callbacks_.onReceive) callbacks_.onReceive(plain_.data() + offset, length);
  }
  if (closed && callbacks_.onClosed) callbacks_.onClosed();
  if (!failure.empty()) Fail(failure);
}

void DtlsTransport::Fail(const std::string& reason) {
  RtcLog(LogSeverity::Warning, "DTLS: " + reason);
  if (callbacks_.onFailed) callbacks_.onFailed(reason);
}

// True means the data was encrypted and passed down, not that it arrived. Before the handshake
// completes and after the session ends, it returns false without queueing.
bool DtlsTransport::Send(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> outbox;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handshakeDone_ || finished_) return false;
    ok = SSL_write(ssl_, data, static_cast<int>(size)) > 0;
    outbox.swap(outbox_);
  }
  FlushOutbox(outbox);
  return ok;
}

void DtlsTransport::Stop() {
  std::vector<std::vector<uint8_t>> outbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This only writes close_notify into the outbox, flushed below; the peer's answer is not
    // awaited. A second Stop skips it because finished_ is set.
    if (handshakeDone_ && !finished_) SSL_shutdown(ssl_);
    finished_ = true;
    outbox.swap(outbox_);
  }
  FlushOutbox(outbox);
  *alive_ = false;
  if (timer_ != 0) EventLoop::Instance().CancelTimer(timer_);
  timer_ = 0;
  callbacks_ = Callbacks();
}

}  // namespace quennix::rtc::impl
