#pragma once
// What the render thread keeps on the device: its context, the programs, samplers and textures.
// Only the render thread touches these; producers write the renderer's CPU staging instead.
#include <QOpenGLExtraFunctions>

#include <cstdint>
#include <vector>

#include "viewer/render/desktop_pass.h"
#include "viewer/render/dirty_rects.h"
#include "viewer/render/gl_programs.h"
#include "viewer/render/gl_texture.h"
#include "viewer/render/gl_window_context.h"
#include "viewer/render/glx_partial_present.h"
#include "platform/x11_shm_presenter.h"
#include "viewer/render/area_shrink.h"

namespace quennix {

// A rectangle of the window in OpenGL coordinates (origin bottom left), x1 and y1 exclusive.
struct WindowRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  void Join(const WindowRect& r);
  WindowRect Clipped(int width, int height) const;
};

// What the back buffer shows, so that a frame at 1:1 draws and presents only what changed.
struct BackBufferState {
  bool valid = false;  // false: the next frame draws everything
  bool swapPending = false;  // the window's size changed: the next frame draws everything and swaps
  DesktopPass pass = DesktopPass::kCopy;
  int viewport[4] = {};
  uint32_t width = 0, height = 0;
  bool canvasDamaged = false;
  DirtyRect canvasDamage;  // canvas pixels uploaded since the last frame (bounding box)
  bool cursorDrawn = false;
  WindowRect cursor;

  void AddCanvasDamage(const DirtyRect& r);
};

// What the window shows of frames put from the shared-memory image (window coordinates, origin
// top left; rectangles in canvas pixels).
struct PictureState {
  bool valid = false;  // false: the next such frame puts everything
  uint32_t width = 0, height = 0;
  int x = 0, y = 0;  // where the picture sits in the window
  uint32_t frameWidth = 0, frameHeight = 0;  // its size there
  bool cursorDrawn = false;
  DirtyRect cursor;
};

// One frame put from the image: the changed rectangles, or all of it, and the cursor blended over
// its rectangle.
struct XFrame {
  bool whole = false;
  int x = 0, y = 0;               // where the picture sits in the window
  uint32_t width = 0, height = 0;  // its size there (the image's)
  float scale = 1, boxX = 0, boxY = 0;  // the letterbox
  std::vector<DirtyRect> rects;
  DirtyRect cursor;
  std::vector<uint8_t> cursorPixels;
};

// The cursor as one frame draws it: its quad and the window pixels it covers.
struct CursorDraw {
  bool draw = false;
  float ndc[4] = {};
  WindowRect rect;
};

struct RendererGpu {
  GlWindowContext context;
  GlPrograms programs;
  GLuint vertexArray = 0;  // empty: every vertex comes from its id
  GLuint linearSampler = 0;
  GLuint pointSampler = 0;
  GlTexture desktop;  // BGRA canvas (RGBA8, uploaded as BGRA)
  GlTexture mask;     // R8, one texel per cell
  std::vector<uint8_t> shownMask;  // what the mask texture holds
  GlTexture videoY;   // R8
  GlTexture videoUV;  // RG8
  GlTexture cursor;   // BGRA shape
  uint64_t cursorGeneration = 0;
  GLuint copyFramebuffers[2] = {0, 0};  // read and draw sides of a device-side copy
  GLuint dumpFramebuffer = 0;
  GlTexture dumpTarget;
  GLsync frameFence = nullptr;
  GlxPartialPresent partialPresent;
  BackBufferState back;
  // On a software rasteriser, frames of the canvas alone at 1:1 bypass OpenGL (closed otherwise).
  X11ShmPresenter picture;
  PictureState shown;
  AreaAxis xAxis, yAxis;  // the area filter's taps for a shrunk picture
  bool desktopStale = false;  // the canvas texture lacks changes the image got

  QOpenGLExtraFunctions& gl() { return context.gl(); }
  // Samplers, the vertex array and framebuffers; after the programs.
  void CreateFixedObjects();
  void Release();
};

}  // namespace quennix
