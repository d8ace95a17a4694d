#include "core/stats/stats_file.h"
#include "core/fd_write.h"
#include "core/number_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quennix {
namespace {

// A compact JSON line built by hand: the layout is fixed and small.
class JsonLine {
 public:
  void Open() { Separate(), out_ += '{', first_ = true; }
  void OpenArray() { Separate(), out_ += '[', first_ = true; }
  void Close() { out_ += '}', first_ = false; }
  void CloseArray() { out_ += ']', first_ = false; }
  void Key(std::string_view key) {
    Separate();
    String(key);
    out_ += ':';
    first_ = true;  // the value follows without a comma
  }
  void Integer(uint64_t v) {
    Separate();
    AppendDecimal(out_, v);
  }
  // Fixed notation, three digits after the point, whatever the process locale.
  void Decimal(double v) {
    Separate();
    AppendFixed(out_, v, 3);
  }
  void Text(std::string_view s) { Separate(), String(s); }
  std::string Take() { return std::move(out_); }

 private:
  void Separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void String(std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out_ += '\\', out_ += static_cast<char>(c);
      } else if (c < 0x20) {
        out_ += "\\u00", out_ += kHex[c >> 4], out_ += kHex[c & 15];
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

  std::string out_;
  bool first_ = true;
};

void BytesByType(JsonLine& json, std::string_view key, const std::array<uint64_t, 32>& bytes) {
  json.Key(key);
  json.Open();
  for (size_t t = 0; t < bytes.size(); ++t) {
    if (bytes[t] == 0) continue;
    json.Key(std::to_string(t));
    json.Integer(bytes[t]);
  }
  json.Close();
}

void HostObject(JsonLine& json, const StatsFileRecord& r) {
  json.Key("host");
  json.Open();
  json.Key("capture_ms"), json.Decimal(r.captureMs);
  json.Key("encode_ms"), json.Decimal(r.encodeMs);
  json.Key("fps"), json.Decimal(r.hostFps);
  json.Key("tiles_sent"), json.Integer(r.cellsSent);
  json.Key("tiles_deferred"), json.Integer(r.cellsDeferred);
  json.Key("tiles_lost"), json.Integer(r.cellsLost);
  json.Key("buffered_bytes"), json.Integer(r.bufferedBytes);
  json.Key("est_bitrate_bps"), json.Integer(r.targetBitrateBps);
  json.Key("delay_bps"), json.Integer(r.delayBps);
  json.Key("loss_bps"), json.Integer(r.lossBps);
  json.Key("acked_bps"), json.Integer(r.ackedBps);
  json.Key("msgs"), json.Integer(r.msgs);
  json.Key("msgs_lost"), json.Integer(r.msgsLost);
  json.Key("msg_bytes_mean"), json.Decimal(r.msgBytesMean);
  BytesByType(json, "tx_bytes_by_type", r.txBytesByType);
  json.Close();
}

void Timeline(JsonLine& json, const TimelineSnapshot& t) {
  json.Key("gaps");
  json.OpenArray();
  for (const TimelineSpan& gap : t.gaps) {
    json.Open();
    json.Key("start_ms"), json.Decimal(gap.startUs / 1000.0);
    json.Key("ms"), json.Decimal(gap.durationUs / 1000.0);
    json.Close();
  }
  json.CloseArray();
  json.Key("stops");
  json.OpenArray();
  for (const TimelineStop& stop : t.stops) {
    json.Open();
    json.Key("change_ms"), json.Decimal(stop.changeUs / 1000.0);
    json.Key("exact_ms"), json.Decimal(stop.exactUs < 0 ? -1.0 : stop.exactUs / 1000.0);
    json.Key("lossy"), json.Integer(stop.lossyCells);
    json.Close();
  }
  json.CloseArray();
}

void ViewerObject(JsonLine& json, const StatsFileRecord& r, const TimelineSnapshot& t) {
  json.Key("viewer");
  json.Open();
  json.Key("decode_ms"), json.Decimal(r.decodeMs);
  json.Key("upload_ms"), json.Decimal(r.uploadMs);
  json.Key("present_ms"), json.Decimal(r.presentMs);
  json.Key("fps"), json.Decimal(r.viewerFps);
  json.Key("tiles_rx"), json.Integer(r.cellsReceived);
  json.Key("late_msgs"), json.Integer(r.lateMsgs);
  json.Key("late_used"), json.Integer(r.lateUsed);
  json.Key("rtt_ms"), json.Decimal(r.rttMs);
  json.Key("rtt_min_ms"), json.Decimal(r.rttMinMs);
  json.Key("g2g_p50_ms"), json.Decimal(r.g2gP50Ms);
  json.Key("g2g_p95_ms"), json.Decimal(r.g2gP95Ms);
  json.Key("g2g_p99_ms"), json.Decimal(r.g2gP99Ms);
  json.Key("barcode_p50_ms"), json.Decimal(r.barcodeP50Ms);
  json.Key("barcode_p95_ms"), json.Decimal(r.barcodeP95Ms);
  json.Key("lossy_cells"), json.Integer(t.lossyCells);
  json.Key("first_picture_ms"), json.Decimal(t.firstPictureUs < 0 ? -1.0 : t.firstPictureUs / 1000.0);
  Timeline(json, t);
  BytesByType(json, "rx_bytes_by_type", r.rxBytesByType);
  json.Close();
}

}  // namespace

std::string FormatStatsFileLine(const StatsFileRecord& r, const TimelineSnapshot& timeline) {
  JsonLine json;
  json.Open();
  json.Key("t_ms"), json.Integer(r.wallMs);
  json.Key("mono_ms"), json.Integer(r.monoMs);
  json.Key("role"), json.Text(r.role);
  json.Key("ice");
  json.Open();
  json.Key("local"), json.Text(r.iceLocal);
  json.Key("remote"), json.Text(r.iceRemote);
  json.Close();
  HostObject(json, r);
  ViewerObject(json, r, timeline);
  json.Close();
  return json.Take() + "\n";
}

bool StatsSwitchOn(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

std::string StatsFileName(std::string_view role, long pid) {
  return "stats_" + std::string(role) + "_" + std::to_string(pid) + ".jsonl";
}

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

bool StatsFile::Open(std::string_view role) {
  Close();
  const std::string dir = ExecutableDirectory();
  if (dir.empty()) return false;
  path_ = (std::filesystem::path(dir) / StatsFileName(role, static_cast<long>(::getpid()))).string();
  // The name is predictable: never write through a link planted there, nor into anything but
  // a regular file of our own with no other name.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
    Close();
    return false;
  }
  return true;
}

void StatsFile::WriteLine(const std::string& line) {
  if (fd_ >= 0) WriteAllToFd(fd_, line.data(), line.size());
}

void StatsFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace quennix
