#pragma once
// Shows the remote desktop in the remote-session window. Four pictures are kept: the lossless
// canvas (BGRA at the remote size, written by cells and moves), the latest decoded video picture
// (NV12), the lossless mask (one byte per 64-pixel cell: canvas or video) and the remote cursor.
// One render thread owns the OpenGL context and is the only one to draw; producers (the viewer
// session's sinks, the remote-session window) write CPU staging under the renderer mutex and raise
// dirty, and the render thread uploads only what changed, composes the pictures letterboxed into
// the window and presents.
//
// Locks: the renderer mutex guards the staging; the cursor mutex guards the cursor state and shape
// and is taken inside the renderer mutex where both are held. The wake event's mutex is a leaf.
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/dump/canvas_dump.h"
#include "core/wire/cursor_update_packet.h"
#include "viewer/bgra_canvas.h"
#include "viewer/render/decoded_texture.h"
#include "viewer/render/dirty_rects.h"
#include "viewer/render/fit_letterbox.h"
#include "viewer/render/scale_constants.h"

namespace quennix {

class ExposeWatcher;
struct RendererGpu;
struct CursorDraw;
struct XFrame;
struct WindowRect;
enum class DesktopPass;

class D3D11Renderer {
 public:
  // Microseconds from the end of the frame-latency wait to after the present.
  using PresentCallback = std::function<void(uint64_t presentMicros)>;

  D3D11Renderer();
  ~D3D11Renderer();
  D3D11Renderer(const D3D11Renderer&) = delete;
  D3D11Renderer& operator=(const D3D11Renderer&) = delete;

  // Before Initialize; may stay empty.
  void SetPresentCallback(PresentCallback callback);

  // On the UI thread: the window (given a native OpenGL surface if it has none yet) and its client
  // size; starts the render thread once the context and programs are ready.
  bool Initialize(QWindow* window, uint32_t width, uint32_t height);

  // A cell of BGRA pixels (rows of w x 4 bytes) or, with null pixels, the frame's present request.
  bool UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t desktopWidth,
                         uint32_t desktopHeight, bool present);
  bool ApplyMoveRect(uint32_t srcX, uint32_t srcY, uint32_t w, uint32_t h, uint32_t dstX, uint32_t dstY);
  bool UpdateLosslessMask(const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t desktopWidth,
                          uint32_t desktopHeight);
  // A decoded picture on the device (a slice of the decoder's arrays).
  bool SetVideoTexture(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice, uint32_t w, uint32_t h);
  // A decoded picture in memory: w x h luma bytes, then h/2 rows of w interleaved chroma bytes.
  bool UploadVideoFrame(const uint8_t* nv12, uint32_t w, uint32_t h);
  // A whole video frame drawn over the whole window, with the cursor, without the letterbox.
  bool PresentNv12Frame(const uint8_t* nv12, uint32_t w, uint32_t h);
  void SetCursor(const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape);
  void SetCursorVisible(bool visible);
  void Resize(uint32_t width, uint32_t height);

  // A new viewer session starts from nothing: no canvas, mask, video picture or cursor shape of the
  // one before.
  void ResetForSession();
  void Shutdown();

  // The largest canvas side the device holds (0 before Initialize); larger desktops cannot be shown.
  uint32_t MaxTextureSize() const { return maxTextureSize_.load(); }
  // No decoder here draws on the device, so the shell keeps decoding in memory.
  bool VideoSupport() const { return false; }
  // The render thread's context, for a decoder's context to share textures with (after Initialize).
  std::shared_ptr<DecodingDevice> Device() const { return device_; }

 private:
  enum class StartResult { kStarted, kNoDevice, kNoShaders };
  enum class VideoLayout { kNone, kCpu, kGpu };

  struct VideoStaging {
    VideoLayout layout = VideoLayout::kNone;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> luma;    // width x height
    std::vector<uint8_t> chroma;  // (height / 2) rows of (width / 2) x 2 bytes
    std::shared_ptr<DecodedTexture> texture;
    uint32_t slice = 0;
    bool changed = false;
  };
  struct CursorStaging {
    CursorUpdatePacket state;
    uint32_t shapeId = 0;
    bool haveShape = false;      // a shape for shapeId is staged or on the device
    uint32_t shapeWidth = 0, shapeHeight = 0;
    std::vector<uint8_t> shape;  // packed rows of shapeWidth x 4 bytes
    uint64_t generation = 0;     // counts shape changes for the render thread
  };
  // What one draw needs, copied under the renderer mutex.
  struct FrameState {
    uint32_t desktopWidth = 0, desktopHeight = 0;
    bool videoPresent = false;
    bool allLossless = false;
    uint32_t videoWidth = 0, videoHeight = 0;
    CompositeConstants composite;
  };
  struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;  // OpenGL window coordinates (origin bottom left)
  };

  // Producers (renderer mutex held).
  bool EnsureDesktopStagingLocked(uint32_t width, uint32_t height);
  void StageNv12Locked(const uint8_t* nv12, uint32_t w, uint32_t h);
  void MarkDirtyLocked();
  void MarkDirtyAndSignal(bool signal);
  void Signal();

  // Render thread.
  void RenderThread(std::promise<StartResult> started);
  StartResult StartDevice(RendererGpu& gpu);
  void RenderLoop(RendererGpu& gpu);
  // False when stopped.
  bool WaitForWork(std::optional<uint64_t> timeoutMs);
  // Holds the next present until 8 ms after the last one; false when stopped meanwhile.
  bool WaitForPresentSlot();
  std::optional<uint64_t> NextTimeoutMs();
  void WaitForFrameLatency(RendererGpu& gpu);
  bool DrawFrame(RendererGpu& gpu);
  void Present(RendererGpu& gpu, const WindowRect& rect);
  // Takes the window's latest size for the next draw.
  void AdoptWindowSize(RendererGpu& gpu);
  // The part of the window this frame must draw: all of it, or what changed since the last frame.
  WindowRect FrameDamage(RendererGpu& gpu, DesktopPass pass, const Viewport& viewport, const FrameState& frame,
                         const CursorDraw& cursor);
  WindowRect CanvasToWindow(const DirtyRect& r, DesktopPass pass, const Viewport& viewport,
                            const FrameState& frame) const;
  // kChanged: what changed goes to the texture (OpenGL frames); kSizeOnly: only a new canvas size
  // (frames put from the image, which take the changes); kTextureOnly: the whole canvas to the
  // texture, the changes kept for the image (dumps between such frames).
  enum class CanvasUpload { kChanged, kSizeOnly, kTextureOnly };
  void UploadStagedLocked(RendererGpu& gpu, CanvasUpload canvas = CanvasUpload::kChanged);
  void UploadCanvasLocked(RendererGpu& gpu, CanvasUpload mode);
  // Frames put from the shared-memory image (on a software rasteriser, the canvas alone at 1:1 or
  // shrunk by at most half).
  bool PicturePathFitsLocked(RendererGpu& gpu) const;
  XFrame StagePictureLocked(RendererGpu& gpu);
  bool BlendCursorLocked(RendererGpu& gpu, XFrame& frame);
  void PresentPicture(RendererGpu& gpu, const XFrame& frame, bool cursor);
  // Marks the cells for which pick holds as changed in the window.
  void AddCellDamage(RendererGpu& gpu, const std::function<bool(size_t)>& pick) const;
  void UploadVideoLocked(RendererGpu& gpu);
  void CopyDecodedSliceLocked(RendererGpu& gpu);
  FrameState SnapshotLocked(const RendererGpu& gpu) const;
  Viewport ViewportFor(const Letterbox& box) const;
  DesktopPass PassFor(const FrameState& frame, const Viewport& viewport, float scale) const;
  void DrawDesktop(RendererGpu& gpu, const FrameState& frame, GLuint target, const Viewport& viewport,
                   DesktopPass pass);
  CursorDraw PrepareCursor(RendererGpu& gpu, uint32_t targetWidth, uint32_t targetHeight, uint32_t desktopWidth,
                           uint32_t desktopHeight);
  void DrawCursor(RendererGpu& gpu, const CursorDraw& cursor, uint32_t targetWidth, uint32_t targetHeight);
  bool UploadCursorLocked(RendererGpu& gpu);
  void DrawWholeFrameIfPending(RendererGpu& gpu);
  void DumpCanvas(RendererGpu& gpu, uint64_t tMs);

  // Settings and hooks.
  const bool sharpScaling_;
  // QUENNIX_EARLIER_PRESENTING: a present per request, every frame drawn with OpenGL and whole-window
  // redraws unless at 1:1, the way this renderer presented before, for benchmarks to set beside the
  // current way.
  const bool earlierPresenting_;
  PresentCallback presentCallback_;
  CanvasDump canvasDump_;
  std::shared_ptr<DecodingDevice> device_;

  // Window.
  QWindow* window_ = nullptr;
  unsigned long nativeWindow_ = 0;  // the window's X id
  std::unique_ptr<ExposeWatcher> exposeWatcher_;
  uint32_t backWidth_ = 0, backHeight_ = 0;  // render thread
  uint64_t lastPresentUs_ = 0;               // render thread
  std::atomic<uint32_t> pendingWidth_{0}, pendingHeight_{0};
  std::atomic<uint32_t> maxTextureSize_{0};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> tearing_{false};
  std::atomic<bool> fullRedraw_{true};  // the window lost what it showed (resized, exposed)

  // Staging, under mutex_.
  std::mutex mutex_;
  BgraCanvas canvas_;
  bool canvasResized_ = false;
  DirtyRects dirtyRects_;
  std::vector<uint8_t> mask_;
  uint32_t maskCols_ = 0, maskRows_ = 0;
  bool maskChanged_ = false;
  bool allLossless_ = false;
  CompositeConstants compositeConstants_;
  VideoStaging video_;
  bool videoPresent_ = false;
  bool wholeFramePending_ = false;
  bool resetPending_ = false;

  // Cursor, under cursorMutex_.
  std::mutex cursorMutex_;
  CursorStaging cursor_;
  std::atomic<bool> drawCursor_{true};

  // Threads.
  std::atomic<bool> dirty_{false};
  std::mutex eventMutex_;
  std::condition_variable eventCv_;
  bool work_ = false;
  bool stop_ = false;
  std::thread renderThread_;
};

}  // namespace quennix
