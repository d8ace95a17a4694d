// D3D11Renderer: the draws of the render thread (desktop, cursor, whole video frames, dumps).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "viewer/render/d3d11_renderer.h"
#include "viewer/render/desktop_pass.h"
#include "viewer/render/gl_framebuffer_readback.h"
#include "viewer/render/renderer_gpu.h"

namespace quennix {
namespace {

// Leaves the given unit active, so passes that touch higher units must go back to unit 0 at their
// end. Texture and sampler 0 unbind the unit.
void BindTexture(QOpenGLExtraFunctions& gl, GLuint unit, GLuint texture, GLuint sampler) {
  gl.glActiveTexture(GL_TEXTURE0 + unit);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glBindSampler(unit, sampler);
}

// A uniform the program does not have is located at -1, which lets DrawDesktop offer the same
// constants to every program.
void SetUniform(QOpenGLExtraFunctions& gl, GLint location, const float* value) {
  if (location >= 0) gl.glUniform4fv(location, 1, value);
}

// Every pass but the cursor draws without blending or depth; the scissor is the caller's.
void BeginPass(QOpenGLExtraFunctions& gl, GLuint target) {
  gl.glBindFramebuffer(GL_FRAMEBUFFER, target);
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_CULL_FACE);
  // A clear ignores the viewport but obeys the scissor: the bars beside the picture turn black
  // too, while pixels outside an enabled scissor box stay.
  gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl.glClear(GL_COLOR_BUFFER_BIT);
}

const GlProgram& ProgramFor(const GlPrograms& programs, DesktopPass pass) {
  switch (pass) {
    case DesktopPass::kCopy:
      return programs.copy;
    case DesktopPass::kBilinear:
      return programs.bilinear;
    case DesktopPass::kComposite:
      return programs.composite;
    case DesktopPass::kCompositeBilinear:
      return programs.compositeBilinear;
    default:
      return programs.desktop;
  }
}

}  // namespace

// The scale is passed separately from the viewport because the caller has already worked it out;
// DumpCanvas, for one, draws at exactly 1.
DesktopPass D3D11Renderer::PassFor(const FrameState& frame, const Viewport& viewport, float scale) const {
  DesktopPassInputs inputs;
  inputs.videoPresent = frame.videoPresent;
  inputs.allLossless = frame.allLossless;
  inputs.scale = scale;
  inputs.desktopWidth = frame.desktopWidth;
  inputs.desktopHeight = frame.desktopHeight;
  inputs.videoWidth = frame.videoWidth;
  inputs.videoHeight = frame.videoHeight;
  inputs.viewportWidth = viewport.width;
  inputs.viewportHeight = viewport.height;
  inputs.sharp = sharpScaling_;
  return ChooseDesktopPass(inputs);
}

// Draws into the target without changing the scissor or presenting, so window frames and dumps can
// share it. The textures must have been uploaded before, as only their current contents are read.
void D3D11Renderer::DrawDesktop(RendererGpu& gpu, const FrameState& frame, GLuint target, const Viewport& viewport,
                                DesktopPass pass) {
  QOpenGLExtraFunctions& gl = gpu.gl();
  BeginPass(gl, target);
  gl.glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
  const bool composite = pass == DesktopPass::kComposite || pass == DesktopPass::kCompositeBilinear;
  const GlProgram& program = ProgramFor(gpu.programs, pass);
  gl.glUseProgram(program.id);
  BindTexture(gl, 0, gpu.desktop.id, gpu.linearSampler);
  if (composite) {
    BindTexture(gl, 4, gpu.videoY.id, gpu.linearSampler);
    BindTexture(gl, 5, gpu.videoUV.id, gpu.linearSampler);
    // The mask is read with the point sampler because a value blended from two cells would name
    // neither canvas nor video.
    BindTexture(gl, 6, gpu.mask.id, gpu.pointSampler);
  }
  // Without compositing no video texture is bound, so the video size is given as 0.
  const ScaleConstants constants =
      MakeScaleConstants(frame.desktopWidth, frame.desktopHeight, composite ? gpu.videoY.width : 0,
                         composite ? gpu.videoY.height : 0, viewport.width, viewport.height, sharpScaling_);
  SetUniform(gl, program.scaleDesktop, constants.scaleDesktop);
  SetUniform(gl, program.scaleVid, constants.scaleVid);
  SetUniform(gl, program.scaleMode, constants.scaleMode);
  if (composite) SetUniform(gl, program.desktop, frame.composite.desktop);
  gl.glBindVertexArray(gpu.vertexArray);
  gl.glDrawArrays(GL_TRIANGLES, 0, 3);
  if (composite) {
    // Unit 6 is left active by this loop, and later texture calls act on the active unit; hence
    // the return to unit 0 below.
    for (GLuint unit : {4u, 5u, 6u}) BindTexture(gl, unit, 0, 0);
  }
  gl.glActiveTexture(GL_TEXTURE0);
}

// Runs with the cursor mutex held. Comparing generations uploads each staged shape once, however
// many frames draw it; the result tells whether there is a shape to draw.
bool D3D11Renderer::UploadCursorLocked(RendererGpu& gpu) {
  QOpenGLExtraFunctions& gl = gpu.gl();
  if (gpu.cursorGeneration != cursor_.generation) {
    // Noted before the upload is tried, so a failed allocation is not repeated on every frame but
    // waits for SetCursor to stage a shape again.
    gpu.cursorGeneration = cursor_.generation;
    if (!cursor_.haveShape) {
      ReleaseTexture(gl, gpu.cursor);
    } else if (EnsureTexture(gl, gpu.cursor, GL_RGBA8, cursor_.shapeWidth, cursor_.shapeHeight) != 0) {
      // The next packet with the same id tries again.
      cursor_.haveShape = false;
    } else {
      UploadTextureRect(gl, gpu.cursor, GL_BGRA, 0, 0, cursor_.shapeWidth, cursor_.shapeHeight,
                        cursor_.shape.data(), cursor_.shapeWidth);
    }
  }
  return gpu.cursor && cursor_.haveShape;
}

// Returns an empty CursorDraw when nothing is to be drawn, so callers test draw first. The state
// is copied under the mutex and the geometry is worked out after its release, which keeps
// SetCursor from waiting on it.
CursorDraw D3D11Renderer::PrepareCursor(RendererGpu& gpu, uint32_t targetWidth, uint32_t targetHeight,
                                        uint32_t desktopWidth, uint32_t desktopHeight) {
  int32_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
  {
    std::lock_guard<std::mutex> lock(cursorMutex_);
    if (!cursor_.state.visible || desktopWidth == 0 || desktopHeight == 0) return {};
    x = cursor_.state.x;
    y = cursor_.state.y;
    w = cursor_.state.width;
    h = cursor_.state.height;
    if (!UploadCursorLocked(gpu) || !gpu.programs.cursor) return {};
    // A size no real shape has came with a shape that was not used: the kept shape is drawn at its
    // own size, not stretched over the window.
    if (w > CursorUpdatePacket::kMaxShapeSide || h > CursorUpdatePacket::kMaxShapeSide) {
      w = cursor_.shapeWidth;
      h = cursor_.shapeHeight;
    }
  }
  const Letterbox box = FitLetterbox(targetWidth, targetHeight, desktopWidth, desktopHeight);
  // Written as a negation so that a NaN scale is refused along with zero and negative ones.
  if (!(box.scale > 0.0f)) return {};
  const float s = box.scale, tw = static_cast<float>(targetWidth), th = static_cast<float>(targetHeight);
  // A state without a size draws the shape 16 remote pixels wide or high.
  const float sw = static_cast<float>(w == 0 ? 16 : w) * s, sh = static_cast<float>(h == 0 ? 16 : h) * s;
  const float left = static_cast<float>(x) * s + box.x, top = static_cast<float>(y) * s + box.y;
  CursorDraw cursor;
  cursor.draw = true;
  // Window rows count down from the top but NDC counts up, so y is flipped. At scale 0.5 without
  // bars in an 800 x 600 target, a 32 x 32 cursor at (400, 300) has left 200 and top 150, which
  // gives -0.5 and 0.5; its rect runs from (199, 433) to (217, 451), measured from the bottom
  // left.
  const float ndc[4] = {left * 2 / tw - 1, 1 - top * 2 / th, (left + sw) * 2 / tw - 1, 1 - (top + sh) * 2 / th};
  std::copy(std::begin(ndc), std::end(ndc), cursor.ndc);
  // The pixels it touches, a pixel wider on each side for rounding, in window coordinates.
  cursor.rect = WindowRect{static_cast<int>(std::floor(left)) - 1, static_cast<int>(std::floor(th - top - sh)) - 1,
                           static_cast<int>(std::ceil(left + sw)) + 1, static_cast<int>(std::ceil(th - top)) + 1};
  return cursor;
}

// Needs a CursorDraw from PrepareCursor with draw set. The viewport is the whole target, since the
// letterbox offset is already part of the NDC corners.
void D3D11Renderer::DrawCursor(RendererGpu& gpu, const CursorDraw& cursor, uint32_t targetWidth,
                               uint32_t targetHeight) {
  QOpenGLExtraFunctions& gl = gpu.gl();
  gl.glViewport(0, 0, static_cast<GLsizei>(targetWidth), static_cast<GLsizei>(targetHeight));
  gl.glEnable(GL_BLEND);
  gl.glBlendEquation(GL_FUNC_ADD);
  // Colour is mixed by the shape's alpha: white at alpha 0.25 over black gives 0.25. The target's
  // alpha is simply replaced by the shape's.
  gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  gl.glUseProgram(gpu.programs.cursor.id);
  SetUniform(gl, gpu.programs.cursor.ndcRect, cursor.ndc);
  BindTexture(gl, 0, gpu.cursor.id, gpu.pointSampler);
  gl.glBindVertexArray(gpu.vertexArray);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl.glDisable(GL_BLEND);
}

// Draws the latest staged whole frame, if one waits. The flag is cleared under the same lock as
// the upload, so a frame staged afterwards raises it again; two staged before one call are drawn
// as one, the newer.
void D3D11Renderer::DrawWholeFrameIfPending(RendererGpu& gpu) {
  uint32_t desktopWidth = 0, desktopHeight = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wholeFramePending_) return;
    wholeFramePending_ = false;
    UploadVideoLocked(gpu);
    desktopWidth = canvas_.width();
    desktopHeight = canvas_.height();
  }
  if (!gpu.videoY || !gpu.videoUV || !gpu.programs.nv12) return;
  // Must come before backWidth_ and backHeight_ are read, or the frame would be drawn at the
  // window's former size.
  AdoptWindowSize(gpu);
  QOpenGLExtraFunctions& gl = gpu.gl();
  BeginPass(gl, gpu.context.DefaultFramebuffer());
  gl.glViewport(0, 0, static_cast<GLsizei>(backWidth_), static_cast<GLsizei>(backHeight_));
  gl.glUseProgram(gpu.programs.nv12.id);
  BindTexture(gl, 0, gpu.videoY.id, gpu.linearSampler);
  BindTexture(gl, 1, gpu.videoUV.id, gpu.linearSampler);
  gl.glBindVertexArray(gpu.vertexArray);
  gl.glDrawArrays(GL_TRIANGLES, 0, 3);
  BindTexture(gl, 1, 0, 0);
  gl.glActiveTexture(GL_TEXTURE0);
  // While there is no canvas the desktop size is 0 and PrepareCursor gives no cursor.
  const CursorDraw cursor = PrepareCursor(gpu, backWidth_, backHeight_, desktopWidth, desktopHeight);
  if (cursor.draw) DrawCursor(gpu, cursor, backWidth_, backHeight_);
  Present(gpu, WindowRect{0, 0, static_cast<int>(backWidth_), static_cast<int>(backHeight_)});
  // The next desktop frame draws over all of it.
  gpu.back.valid = false;
  gpu.shown.valid = false;
}

// The composed picture at the remote resolution, without the cursor.
void D3D11Renderer::DumpCanvas(RendererGpu& gpu, uint64_t tMs) {
  // The state is copied in the same locked section as the upload, so the sizes and flags drawn
  // with belong to the uploaded textures, even if a producer stages more meanwhile.
  FrameState frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Between frames put from the image, the changes stay for the next such frame.
    UploadStagedLocked(gpu, gpu.desktopStale ? CanvasUpload::kTextureOnly : CanvasUpload::kChanged);
    if (!gpu.desktop || !gpu.programs.desktop) return;
    frame = SnapshotLocked(gpu);
  }
  QOpenGLExtraFunctions& gl = gpu.gl();
  // The target takes the desktop's size, not the window's, so a dump does not depend on how the
  // window is scaled.
  if (EnsureTexture(gl, gpu.dumpTarget, GL_RGBA8, frame.desktopWidth, frame.desktopHeight) != 0) return;
  gl.glBindFramebuffer(GL_FRAMEBUFFER, gpu.dumpFramebuffer);
  // Attached on every dump because a change of desktop size may have put a new texture in
  // dumpTarget.
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu.dumpTarget.id, 0);
  // The viewport covers the whole target at scale 1, so the dump has no bars.
  const Viewport all{0, 0, static_cast<int>(frame.desktopWidth), static_cast<int>(frame.desktopHeight)};
  DrawDesktop(gpu, frame, gpu.dumpFramebuffer, all, PassFor(frame, all, 1.0f));
  canvasDump_.DumpTexture(
      GlFramebufferReadback(gl, gpu.dumpFramebuffer, GL_RGBA8, frame.desktopWidth, frame.desktopHeight), tMs);
  // Later draws must reach the window again, not the dump texture.
  gl.glBindFramebuffer(GL_FRAMEBUFFER, gpu.context.DefaultFramebuffer());
}

}  // namespace quennix
