#pragma once
// A scripted encoder catalog: which searches find which encoders, which profiles they refuse,
// and a record of every property, type and picture they were given. It stands in for encoders
// this machine lacks (hardware ones) and for refusals a real encoder never makes on demand.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/h264_encoder_session.h"

namespace quennix::test {

struct FakeEncoderScript {
  std::string name = "Fake H.264 Encoder";
  bool activates = true;
  std::set<uint32_t> refusedProfiles;
  std::set<H264Property> unsupported;
  std::set<std::pair<H264Property, uint32_t>> refusedValues;
  std::vector<H264EncodedUnit> output;  // handed out by every Encode without an entry below
  std::vector<std::vector<H264EncodedUnit>> outputs;  // the n-th Encode's units, when there is an n-th
  std::set<int> failingEncodes;                       // the n-th Encode fails (counted from 0)
};

// Attempts are recorded whether or not they succeed, so an entry does not prove that the encoder
// accepted it.
struct FakeEncoderRecord {
  std::vector<std::pair<H264Property, uint32_t>> values;  // in order
  std::vector<uint32_t> profiles;                         // output types tried
  bool streaming = false;
  int encodes = 0;

  bool Has(H264Property p, uint32_t v) const {
    for (const auto& e : values)
      if (e.first == p && e.second == v) return true;
    return false;
  }
  bool HasAny(H264Property p) const {
    for (const auto& e : values)
      if (e.first == p) return true;
    return false;
  }
  // Returns 0 when the property was never set, just as when it was last set to 0. HasAny tells the
  // two apart.
  uint32_t Last(H264Property p) const {
    uint32_t v = 0;
    for (const auto& e : values)
      if (e.first == p) v = e.second;
    return v;
  }
};

class FakeEncoderSessionForTest : public H264EncoderSession {
 public:
  FakeEncoderSessionForTest(FakeEncoderScript script, std::shared_ptr<FakeEncoderRecord> record)
      : script_(std::move(script)), record_(std::move(record)) {}
  bool IsSupported(H264Property p) const override { return !script_.unsupported.count(p); }
  uint32_t SetValue(H264Property p, uint32_t v) override {
    record_->values.emplace_back(p, v);
    if (script_.unsupported.count(p) || script_.refusedValues.count({p, v})) return H264Result::kNotImplemented;
    return H264Result::kOk;
  }
  uint32_t SetOutputType(const H264StreamType& t) override {
    record_->profiles.push_back(t.profile);
    return script_.refusedProfiles.count(t.profile) ? 0xc00d36b4u + t.profile : H264Result::kOk;
  }
  uint32_t SetInputType(const H264StreamType&) override { return H264Result::kOk; }
  uint32_t BeginStreaming() override {
    record_->streaming = true;
    return H264Result::kOk;
  }
  std::vector<uint8_t> SequenceHeader() const override { return {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}; }
  uint32_t Encode(const I420Picture&, int64_t, std::vector<H264EncodedUnit>& out) override {
    const int n = record_->encodes++;
    if (script_.failingEncodes.count(n)) return 0x80004005u;
    const auto& units = static_cast<size_t>(n) < script_.outputs.size() ? script_.outputs[n] : script_.output;
    out.insert(out.end(), units.begin(), units.end());
    return H264Result::kOk;
  }
  void Shutdown() override { record_->streaming = false; }

 private:
  FakeEncoderScript script_;
  std::shared_ptr<FakeEncoderRecord> record_;
};

class FakeH264CatalogForTest : public H264EncoderCatalog {
 public:
  bool adapterKnown = true;
  uint32_t vendorId = 0x8086;
  std::vector<FakeEncoderScript> onAdapter, hardware, software;
  std::vector<uint32_t> searches;  // flags of every search, in order
  std::shared_ptr<FakeEncoderRecord> record = std::make_shared<FakeEncoderRecord>();

  bool AdapterKnown() const override { return adapterKnown; }
  uint32_t AdapterVendorId() const override { return vendorId; }
  std::vector<H264EncoderCandidate> Find(uint32_t flags, bool adapter) override {
    // The added 0x1000 marks a search limited to the adapter, and expected values in tests must
    // include it.
    searches.push_back(flags | (adapter ? 0x1000u : 0));
    // The adapter choice matters only for hardware searches. Software searches get the same list
    // either way.
    const auto& list = (flags & H264SearchFlags::kHardware) ? (adapter ? onAdapter : hardware) : software;
    std::vector<H264EncoderCandidate> out;
    for (const FakeEncoderScript& s : list) {
      H264EncoderCandidate c;
      c.friendlyName = s.name;
      // Capturing a copy of the pointer rather than the catalog lets a candidate outlive the
      // catalog. The script is copied too, so changing the lists after Find does not affect
      // candidates already handed out.
      auto rec = record;
      c.activate = [s, rec](uint32_t& result) -> std::unique_ptr<H264EncoderSession> {
        if (!s.activates) {
          result = 0x80004005;
          return nullptr;
        }
        result = 0;
        return std::make_unique<FakeEncoderSessionForTest>(s, rec);
      };
      out.push_back(std::move(c));
    }
    return out;
  }
};

}  // namespace quennix::test
