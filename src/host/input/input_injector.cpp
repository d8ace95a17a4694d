#include "host/input/input_injector.h"

#include <algorithm>
#include <string>

#include "core/log.h"
#include "host/input/text_keystroke.h"

namespace quennix {

namespace {
constexpr std::string_view kTag = "InputInjector";
constexpr uint32_t kDefaultWidth = 1920, kDefaultHeight = 1080;
constexpr uint32_t kAbsoluteMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;

uint64_t PackBounds(uint32_t width, uint32_t height) { return static_cast<uint64_t>(width) << 32 | height; }

int32_t Normalize(int32_t value, uint32_t extent) {
  const int64_t scaled = static_cast<int64_t>(value) * 65535 / static_cast<int64_t>(extent);
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, 0, 65535));
}
}  // namespace

uint32_t MouseButtonFlags(uint8_t button, bool down) {
  switch (button) {
    case 1:
      return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case 2:
      return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    case 3:
      return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    default:
      return 0;
  }
}

InputInjector::InputInjector(SendInputFn send)
    : send_(std::move(send)), bounds_(PackBounds(kDefaultWidth, kDefaultHeight)) {}

void InputInjector::Initialize(uint32_t width, uint32_t height) {
  if (width == 0) width = kDefaultWidth;
  if (height == 0) height = kDefaultHeight;
  bounds_.store(PackBounds(width, height));
  Log(kLogInfo, kTag,
      "InputInjector initialized with desktop bounds: " + std::to_string(width) + "x" + std::to_string(height));
}

int32_t InputInjector::NormalizeX(int32_t x) const { return Normalize(x, static_cast<uint32_t>(bounds_.load() >> 32)); }

int32_t InputInjector::NormalizeY(int32_t y) const {
  return Normalize(y, static_cast<uint32_t>(bounds_.load() & 0xFFFFFFFF));
}

uint32_t InputInjector::Send(std::span<const InputRecord> records) {
  std::lock_guard guard(sendLock_);
  return send_(records);
}

uint32_t InputInjector::InjectEvent(const InputEvent& event) { return InjectEvents({&event, 1}); }

// One send for the whole batch: the platform makes one round trip per send, not per event.
uint32_t InputInjector::InjectEvents(std::span<const InputEvent> events) {
  std::vector<InputRecord> records;
  records.reserve(events.size());
  const uint64_t bounds = bounds_.load();  // one read for the batch
  for (const InputEvent& event : events) {
    InputRecord record;
    if (RecordFor(event, bounds, record)) records.push_back(record);
  }
  return records.empty() ? 0 : Send(records);
}

bool InputInjector::RecordFor(const InputEvent& event, uint64_t bounds, InputRecord& out) {
  const int32_t nx = Normalize(event.x, static_cast<uint32_t>(bounds >> 32));
  const int32_t ny = Normalize(event.y, static_cast<uint32_t>(bounds & 0xFFFFFFFF));
  switch (static_cast<uint8_t>(event.kind)) {
    case 1:
      out = InputRecord::Mouse(nx, ny, 0, kAbsoluteMove);
      return true;
    case 2:
    case 3: {
      const bool down = event.kind == InputEventType::ButtonDown;
      const uint32_t flag = MouseButtonFlags(event.button, down);
      if (flag == 0) return false;
      {
        std::lock_guard guard(lock_);
        if (down) {
          heldButtons_.insert(event.button);
        } else {
          heldButtons_.erase(event.button);
        }
      }
      out = InputRecord::Mouse(nx, ny, 0, kAbsoluteMove | flag);
      return true;
    }
    case 4:
      out = InputRecord::Mouse(nx, ny, event.wheel, kAbsoluteMove | MOUSEEVENTF_WHEEL);
      return true;
    case 5:
    case 6:
      out = KeyRecord(event, event.kind == InputEventType::KeyDown);
      return true;
    case 7:
      out = InputRecord::Mouse(nx, ny, event.wheel, kAbsoluteMove | MOUSEEVENTF_HWHEEL);
      return true;
    default:
      return false;
  }
}

InputRecord InputInjector::KeyRecord(const InputEvent& event, bool down) {
  const bool extended = (event.flags & InputEvent::kExtendedKey) != 0;
  InputRecord record;
  HeldKey identity{};
  if (event.scanCode != 0) {
    record = InputRecord::Keyboard(0, event.scanCode, KEYEVENTF_SCANCODE | (extended ? KEYEVENTF_EXTENDEDKEY : 0));
    identity = {0, event.scanCode, extended};
  } else {
    record = InputRecord::Keyboard(event.virtualKey, 0, extended ? KEYEVENTF_EXTENDEDKEY : 0);
    identity = {event.virtualKey, 0, extended};
  }
  if (!down) record.flags |= KEYEVENTF_KEYUP;
  {
    std::lock_guard guard(lock_);
    if (down) {
      heldKeys_.insert(identity);
    } else {
      heldKeys_.erase(identity);
    }
  }
  return record;
}

uint32_t InputInjector::MoveMouseAbsolute(int32_t x, int32_t y) {
  const uint64_t bounds = bounds_.load();
  return Send(InputRecord::Mouse(Normalize(x, static_cast<uint32_t>(bounds >> 32)),
                                 Normalize(y, static_cast<uint32_t>(bounds & 0xFFFFFFFF)), 0, kAbsoluteMove));
}

void InputInjector::TypeText(std::u16string_view units) {
  std::vector<InputRecord> records;
  for (const TextKeystroke& k : BuildTextKeystrokes(units)) {
    const uint32_t kind = k.unicode ? KEYEVENTF_UNICODE : KEYEVENTF_SCANCODE;
    records.push_back(InputRecord::Keyboard(0, k.code, kind));
    records.push_back(InputRecord::Keyboard(0, k.code, kind | KEYEVENTF_KEYUP));
  }
  if (!records.empty()) Send(records);
}

void InputInjector::ReleaseAllHeld() {
  std::set<HeldKey> keys;
  std::set<uint8_t> buttons;
  {
    std::lock_guard guard(lock_);
    keys.swap(heldKeys_);
    buttons.swap(heldButtons_);
  }
  for (const HeldKey& k : keys) {
    const uint32_t extended = k.extended ? KEYEVENTF_EXTENDEDKEY : 0;
    if (k.scanCode != 0) {
      Send(InputRecord::Keyboard(0, k.scanCode, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP | extended));
    } else {
      Send(InputRecord::Keyboard(k.virtualKey, 0, KEYEVENTF_KEYUP | extended));
    }
  }
  // Released where the pointer is: no move, no absolute position.
  for (const uint8_t b : buttons) Send(InputRecord::Mouse(0, 0, 0, MouseButtonFlags(b, false)));
  if (!keys.empty() || !buttons.empty()) {
    Log(kLogInfo, kTag,
        "Released " + std::to_string(keys.size()) + " held key(s) and " + std::to_string(buttons.size()) +
            " button(s).");
  }
}

std::vector<InputInjector::HeldKey> InputInjector::HeldKeys() const {
  std::lock_guard guard(lock_);
  return {heldKeys_.begin(), heldKeys_.end()};
}

std::vector<uint8_t> InputInjector::HeldButtons() const {
  std::lock_guard guard(lock_);
  return {heldButtons_.begin(), heldButtons_.end()};
}

}  // namespace quennix
