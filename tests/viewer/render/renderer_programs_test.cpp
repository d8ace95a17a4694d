// The programs and the canvas-dump read-back on a real OpenGL context (Mesa on Xvfb).
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/dump/canvas_dump.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "viewer/render/gl_framebuffer_readback.h"
#include "viewer/render/gl_programs.h"
#include "viewer/render/gl_texture.h"
#include "viewer/render/gl_window_context.h"
// Last: it brings Xlib's macros.
#include "render_test_display.h"

namespace quennix::test {
namespace {

// Gives each test its own OpenGL context, made current on an offscreen surface, so the programs
// and the read-back run without a window. gl() dereferences context_, so it may be used only once
// SetUp has made it.
class GlContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT returns from SetUp at once, so context_ can still be null when TearDown
    // runs.
    ASSERT_TRUE(QtTestDisplay::Get().ok());
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(GlWindowContext::Format());
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(GlWindowContext::Format());
    ASSERT_TRUE(context_->create());
    ASSERT_TRUE(context_->makeCurrent(surface_.get()));
  }
  void TearDown() override {
    // The context is released and destroyed before the surface it was current on.
    if (context_) context_->doneCurrent();
    context_.reset();
    surface_.reset();
  }
  QOpenGLExtraFunctions& gl() { return *context_->extraFunctions(); }

  // Made once the application exists.
  std::unique_ptr<QOffscreenSurface> surface_;
  std::unique_ptr<QOpenGLContext> context_;
};

TEST_F(GlContextTest, EveryProgramCompilesAndARejectedStageLogsItsPrefixAndTheCompilerText) {
  GlPrograms programs;
  EXPECT_TRUE(CompileShaders(gl(), programs));
  EXPECT_TRUE(programs.nv12 && programs.desktop && programs.composite && programs.copy && programs.bilinear &&
              programs.cursor);
  ReleasePrograms(gl(), programs);

  // Capturing starts after the good programs are compiled, so the line looked for below can only
  // come from the rejected stage.
  LogCapture log;
  // The call to an undeclared function makes the compiler reject the stage, and the result is then
  // 0, which is never a valid shader name.
  EXPECT_EQ(0u, CompileStage(gl(), GL_FRAGMENT_SHADER, "void main() { undefined_call(); }", "PSDesktop",
                             "PSDesktop compile error: "));
  log.Stop();
  EXPECT_TRUE(log.Contains("[D3D11Renderer] PSDesktop compile error: ")) << "no compile error line";
}

// mkdtemp replaces the X's in place, so it needs the string's own writable buffer. An empty path
// means failure.
std::filesystem::path MakeTempDir() {
  std::string path = (std::filesystem::temp_directory_path() / "quennix-dump-XXXXXX").string();
  return ::mkdtemp(path.data()) ? std::filesystem::path(path) : std::filesystem::path();
}

TEST_F(GlContextTest, DumpTextureWritesTheFramebufferUprightAndRefusesOtherFormats) {
  const std::filesystem::path dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  // Set before the CanvasDump below is constructed, and kept until the test ends.
  ScopedEnv env("QUENNIX_DUMP_CANVAS", dir.c_str());
  GlTexture target;
  ASSERT_EQ(0u, EnsureTexture(gl(), target, GL_RGBA8, 3, 2));
  GLuint framebuffer = 0;
  gl().glGenFramebuffers(1, &framebuffer);
  gl().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id, 0);
  // OpenGL's row 1 is the top of the picture: red above, blue below.
  gl().glEnable(GL_SCISSOR_TEST);
  const struct {
    GLint y;
    float r, b;
  } rows[] = {{1, 1, 0}, {0, 0, 1}};
  for (const auto& row : rows) {
    // The scissor box limits glClear to one row of three pixels, so two clears paint the two rows.
    gl().glScissor(0, row.y, 3, 1);
    gl().glClearColor(row.r, 0, row.b, 1);
    gl().glClear(GL_COLOR_BUFFER_BIT);
  }
  gl().glDisable(GL_SCISSOR_TEST);
  {
    CanvasDump dump("viewer", CanvasDumpSchedule::Viewer());
    // Time 3100 appears in the file name as 3000 and 100.
    EXPECT_TRUE(dump.DumpTexture(GlFramebufferReadback(gl(), framebuffer, GL_RGBA8, 3, 2), 3100));
    LogCapture log;
    // GL_RGB8 is 0x8051, the 32849 in the log line. Had this dump been written, its name would end
    // in 3000_200.
    EXPECT_FALSE(dump.DumpTexture(GlFramebufferReadback(gl(), framebuffer, GL_RGB8, 3, 2), 3200));
    log.Stop();
    EXPECT_TRUE(log.Contains("[CanvasDump] Unexpected texture format 32849; not dumped."));
  }  // the writer finishes its files
  gl().glDeleteFramebuffers(1, &framebuffer);
  ReleaseTexture(gl(), target);

  std::ifstream in(dir / "viewer_3000_100.raw", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 12-byte header and 3 x 2 pixels of 4 bytes: 36 bytes.
  ASSERT_EQ(12u + 3 * 2 * 4, file.size());
  // After the four letters come width 3 and height 2, each as a little-endian 32-bit number. The
  // length is explicit because the literal contains zero bytes.
  EXPECT_EQ(0, std::memcmp(file.data(), "QXDM\x03\0\0\0\x02\0\0\0", 12));
  // Pixels are stored as B, G, R, A.
  const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255};
  EXPECT_EQ(0, std::memcmp(&file[12], red, 4)) << "top row first";
  // The second row starts at 12 + 12 = byte 24.
  EXPECT_EQ(0, std::memcmp(&file[12 + 3 * 4], blue, 4));
  EXPECT_FALSE(std::filesystem::exists(dir / "viewer_3000_200.raw"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quennix::test
