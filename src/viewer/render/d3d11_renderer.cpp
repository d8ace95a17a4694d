// D3D11Renderer: construction, start and stop, and the producers' side (CPU staging only).
#include "viewer/render/d3d11_renderer.h"

#include <algorithm>
#include <cstring>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "viewer/render/expose_watcher.h"
#include "viewer/render/gl_window_context.h"
#include "viewer/render/renderer_gpu.h"

namespace quennix {
namespace {

constexpr const char* kTag = "D3D11Renderer";
// What OpenGL reports for a texture side above its limit (GL_INVALID_VALUE).
constexpr uint32_t kInvalidValue = 0x501;

// The sums are taken in 64 bits because x = 0xFFFFFFFF with w = 2 would wrap to 1 in 32 bits and
// seem to fit.
bool Fits(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t width, uint32_t height) {
  return uint64_t{x} + w <= width && uint64_t{y} + h <= height;
}

}  // namespace

D3D11Renderer::D3D11Renderer()
    : sharpScaling_(!EnvSwitch("QUENNIX_NO_SHARP_SCALING")),
      earlierPresenting_(EnvSwitch("QUENNIX_EARLIER_PRESENTING")),
      canvasDump_("viewer", CanvasDumpSchedule::Viewer()) {}

// The callback is dropped only after Shutdown has joined the render thread, so it cannot change
// under a running thread.
D3D11Renderer::~D3D11Renderer() {
  Shutdown();
  presentCallback_ = nullptr;
}

void D3D11Renderer::SetPresentCallback(PresentCallback callback) { presentCallback_ = std::move(callback); }

// Blocks the caller until the render thread reports how its start went. A second call is refused
// while a thread exists; after Shutdown, or after a failed start, the renderer can be started
// again.
bool D3D11Renderer::Initialize(QWindow* window, uint32_t width, uint32_t height) {
  if (initialized_.load() || renderThread_.joinable() || window == nullptr) return false;
  window_ = window;
  backWidth_ = width;
  backHeight_ = height;
  pendingWidth_ = width;
  pendingHeight_ = height;
  if (!GlWindowContext::PrepareWindow(*window)) {
    Log(kLogError, kTag, "The window has no OpenGL surface.");
    Log(kLogError, kTag, "Failed to create the OpenGL context on the window.");
    return false;
  }
  nativeWindow_ = static_cast<unsigned long>(window->winId());
  {
    // Clears the stop request an earlier Shutdown left behind; this must come before the new
    // thread starts, or that thread would find itself already stopped.
    std::lock_guard<std::mutex> lock(eventMutex_);
    stop_ = false;
    work_ = false;
  }
  std::promise<StartResult> started;
  std::future<StartResult> result = started.get_future();
  renderThread_ = std::thread(&D3D11Renderer::RenderThread, this, std::move(started));
  const StartResult r = result.get();
  if (r != StartResult::kStarted) {
    // The thread is joined on failure too, as a thread left joinable would make the next
    // Initialize refuse.
    renderThread_.join();
    device_.reset();
    Log(kLogError, kTag,
        r == StartResult::kNoDevice ? "Failed to create the OpenGL context on the window." : "Failed to compile the OpenGL shaders.");
    return false;
  }
  // From here on the producers' calls are accepted; until now those that stage pictures return
  // false.
  initialized_ = true;
  // The redraw flag is set before the wake, so the frame drawn for it already knows that the whole
  // window is needed. The callback holds this, which is why Shutdown destroys the watcher first.
  exposeWatcher_ = std::make_unique<ExposeWatcher>([this] {
    fullRedraw_ = true;
    MarkDirtyAndSignal(true);
  });
  window->installEventFilter(exposeWatcher_.get());
  Log(kLogInfo, kTag, std::string("OpenGL renderer initialized (render thread, tearing=") +
                          (tearing_.load() ? "on" : "off") + ").");
  return true;
}

// The order matters: producers are turned away, expose events stop, the render thread is joined,
// and only then are the device and staging released. A repeated call finds no thread and just
// clears again. It must not run on the render thread, which cannot join itself.
void D3D11Renderer::Shutdown() {
  initialized_ = false;
  exposeWatcher_.reset();
  if (renderThread_.joinable()) {
    {
      // Set under the event mutex so that a thread about to sleep cannot test the flag, miss the
      // change and then miss the notification.
      std::lock_guard<std::mutex> lock(eventMutex_);
      stop_ = true;
    }
    eventCv_.notify_all();
    renderThread_.join();
  }
  device_.reset();
  // The lock is still needed after the join, since a producer may have passed its initialized_
  // test just before the flag fell.
  std::lock_guard<std::mutex> lock(mutex_);
  canvas_ = BgraCanvas();
  dirtyRects_.Clear();
  mask_.clear();
  maskCols_ = maskRows_ = 0;
  video_ = VideoStaging{};
  videoPresent_ = false;
}

// The flag outlives the notification, so a signal sent while the render thread is busy is not
// lost; several signals before it looks again merge into one.
void D3D11Renderer::Signal() {
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    work_ = true;
  }
  eventCv_.notify_one();
}

// Staged changes raise dirty before the renderer mutex is released: the render thread clears dirty
// under that mutex right before it uploads, so a change it uploads is never left marked for a
// second, empty frame.
void D3D11Renderer::MarkDirtyLocked() { dirty_.store(true); }

// For callers that do not hold the renderer mutex. With signal false, as before Initialize, the
// mark stays but nobody is woken.
void D3D11Renderer::MarkDirtyAndSignal(bool signal) {
  dirty_.exchange(true);
  if (signal) Signal();
}

// Makes the canvas match the remote size. An equal size keeps the pixels; a zero or too large size
// returns false and leaves the old canvas as it was.
bool D3D11Renderer::EnsureDesktopStagingLocked(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  if (canvas_.width() == width && canvas_.height() == height) return true;
  const uint32_t limit = maxTextureSize_.load();
  if (width > limit || height > limit) {
    Log(kLogError, kTag, "Failed to create desktop texture: 0x" + HexCode(kInvalidValue));
    return false;
  }
  // A new canvas starts black; the viewer core repaints it.
  canvas_.Resize(width, height);
  canvasResized_ = true;
  // The collected rectangles belong to the old size and could lie outside the new canvas.
  dirtyRects_.Clear();
  return true;
}

// With present false, cells gather in the staging without a wake, so that one later request shows
// them together. The result tells whether the staging was usable, not whether the cell was
// painted.
bool D3D11Renderer::UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                      uint32_t desktopWidth, uint32_t desktopHeight, bool present) {
  if (!initialized_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!EnsureDesktopStagingLocked(desktopWidth, desktopHeight)) return false;
    if (pixels != nullptr && Fits(x, y, w, h, desktopWidth, desktopHeight)) {
      canvas_.Paint(pixels, x, y, w, h);
      dirtyRects_.Add(x, y, w, h);
    }
    // A rectangle that does not fit is not copied but still counts as a change.
    if (pixels != nullptr) MarkDirtyLocked();
  }
  // A bare present request wakes the render thread only if some change is still waiting.
  if (present && (pixels != nullptr || dirty_.load())) Signal();
  return true;
}

// Acts on the canvas as it stands at the call, so moves and cells must arrive in their intended
// order. It marks only the destination and sends no signal; a later present request or other wake
// shows the result.
bool D3D11Renderer::ApplyMoveRect(uint32_t srcX, uint32_t srcY, uint32_t w, uint32_t h, uint32_t dstX,
                                  uint32_t dstY) {
  if (!initialized_.load() || w == 0 || h == 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t width = canvas_.width(), height = canvas_.height();
    if (width == 0 || !Fits(srcX, srcY, w, h, width, height) || !Fits(dstX, dstY, w, h, width, height)) return false;
    // Inside a canvas no larger than a texture side every value fits 16 bits.
    MoveRect move;
    move.srcX = static_cast<uint16_t>(srcX);
    move.srcY = static_cast<uint16_t>(srcY);
    move.dstX = static_cast<uint16_t>(dstX);
    move.dstY = static_cast<uint16_t>(dstY);
    move.width = static_cast<uint16_t>(w);
    move.height = static_cast<uint16_t>(h);
    if (!canvas_.Move(move)) return false;
    dirtyRects_.Add(dstX, dstY, w, h);
    MarkDirtyLocked();
  }
  return true;
}

// Wakes the render thread by itself, without a present request. A new desktop size here replaces
// the canvas just as a cell would.
bool D3D11Renderer::UpdateLosslessMask(const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t desktopWidth,
                                       uint32_t desktopHeight) {
  if (!initialized_.load() || mask == nullptr || cols == 0 || rows == 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!EnsureDesktopStagingLocked(desktopWidth, desktopHeight)) return false;
    mask_.assign(mask, mask + size_t{cols} * rows);
    maskCols_ = cols;
    maskRows_ = rows;
    maskChanged_ = true;
    // A single zero byte is enough to make this false: 1, 1, 0, 1 still needs the video picture.
    allLossless_ = std::find(mask_.begin(), mask_.end(), uint8_t{0}) == mask_.end();
    compositeConstants_ = MakeCompositeConstants(desktopWidth, desktopHeight, cols, rows);
    MarkDirtyLocked();
  }
  Signal();
  return true;
}

// Shares ownership of the texture until another picture or a reset replaces it. Sizes are cut to
// even, 1921 to 1920, because chroma has half the resolution.
bool D3D11Renderer::SetVideoTexture(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice, uint32_t w,
                                    uint32_t h) {
  if (!initialized_.load() || !texture || w <= 1 || h <= 1) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    video_.layout = VideoLayout::kGpu;
    video_.width = w & ~1u;
    video_.height = h & ~1u;
    video_.luma.clear();
    video_.chroma.clear();
    video_.texture = texture;
    video_.slice = slice;
    video_.changed = true;
    videoPresent_ = true;
    MarkDirtyLocked();
  }
  Signal();
  return true;
}

// Copies the picture, so the caller may reuse its buffer afterwards; nv12 must hold w * h + w * (h
// / 2) bytes. For 5 x 3 that is 15 luma bytes and one chroma row, of which 4 bytes are kept.
void D3D11Renderer::StageNv12Locked(const uint8_t* nv12, uint32_t w, uint32_t h) {
  video_.layout = VideoLayout::kCpu;
  video_.texture.reset();
  video_.width = w;
  video_.height = h;
  video_.luma.assign(nv12, nv12 + size_t{w} * h);
  // Chroma rows are w bytes long; a texture row holds (w / 2) pairs, so an odd width drops the
  // last byte of each row.
  const size_t rowBytes = size_t{w >> 1} * 2;
  video_.chroma.resize(rowBytes * (h >> 1));
  const uint8_t* chroma = nv12 + size_t{w} * h;
  for (uint32_t row = 0; row < (h >> 1); ++row)
    std::memcpy(video_.chroma.data() + rowBytes * row, chroma + size_t{w} * row, rowBytes);
  video_.changed = true;
}

bool D3D11Renderer::UploadVideoFrame(const uint8_t* nv12, uint32_t w, uint32_t h) {
  if (!initialized_.load() || nv12 == nullptr || w <= 1 || h <= 1) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StageNv12Locked(nv12, w, h);
    videoPresent_ = true;
    MarkDirtyLocked();
  }
  Signal();
  return true;
}

// Raises its own pending flag instead of dirty, and DrawWholeFrameIfPending takes it. The staging
// is shared with UploadVideoFrame, so the newest picture replaces the one before.
bool D3D11Renderer::PresentNv12Frame(const uint8_t* nv12, uint32_t w, uint32_t h) {
  if (!initialized_.load() || nv12 == nullptr || w <= 1 || h <= 1) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StageNv12Locked(nv12, w, h);
    wholeFramePending_ = true;
  }
  Signal();
  return true;
}

void D3D11Renderer::SetCursor(const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape) {
  std::lock_guard<std::mutex> lock(cursorMutex_);
  cursor_.state = packet;
  // The wake may come before the shape below is staged: PrepareCursor needs the same mutex and
  // waits until this method has finished.
  if (drawCursor_.load()) MarkDirtyAndSignal(initialized_.load());
  const uint32_t w = packet.width, h = packet.height;
  // Sizes in 64 bits and capped as the packet reader caps them; rows are read packed, so a pitch
  // other than w x 4 never reads past the shape.
  const uint64_t bytes = uint64_t{w} * h * 4;
  const bool usable = !shape.empty() && w != 0 && h != 0 && w <= CursorUpdatePacket::kMaxShapeSide &&
                      h <= CursorUpdatePacket::kMaxShapeSide && shape.size() >= bytes;
  // The position and visibility above are kept even if the shape is unusable. A known id is
  // skipped unless its upload failed, which clears haveShape.
  if (!usable || (packet.shapeId == cursor_.shapeId && cursor_.haveShape)) return;
  cursor_.shapeId = packet.shapeId;
  cursor_.shapeWidth = w;
  cursor_.shapeHeight = h;
  cursor_.shape.assign(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(bytes));
  cursor_.haveShape = true;
  ++cursor_.generation;
}

void D3D11Renderer::SetCursorVisible(bool visible) {
  if (drawCursor_.exchange(visible) != visible) MarkDirtyAndSignal(initialized_.load());
}

// A zero size is ignored and the last real one stays. The size is stored before the flags, so the
// frame they cause can already use it.
void D3D11Renderer::Resize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return;
  pendingWidth_ = width;
  pendingHeight_ = height;
  fullRedraw_ = true;
  MarkDirtyAndSignal(initialized_.load());
}

// Leaves the render thread running and tells it through resetPending_ to drop its side. The two
// mutexes are taken one after the other, never nested.
void D3D11Renderer::ResetForSession() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canvas_ = BgraCanvas();
    canvasResized_ = false;
    dirtyRects_.Clear();
    mask_.clear();
    maskCols_ = maskRows_ = 0;
    maskChanged_ = false;
    allLossless_ = false;
    video_ = VideoStaging{};
    videoPresent_ = false;
    wholeFramePending_ = false;
    resetPending_ = true;
  }
  std::lock_guard<std::mutex> lock(cursorMutex_);
  // The count goes on instead of restarting: with 3 on the device, a reset gives 4 and
  // UploadCursorLocked releases the old shape. Starting from 0, a later shape could reach 3 again
  // and be taken for the one already uploaded.
  const uint64_t generation = cursor_.generation + 1;
  cursor_ = CursorStaging{};
  cursor_.generation = generation;
}

}  // namespace quennix
