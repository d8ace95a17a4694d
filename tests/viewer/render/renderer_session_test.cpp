// The renderer across viewer sessions and with the remote cursor, read back from the window, and
// its canvas dumps.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "core/wire/cursor_update_packet.h"
#include "viewer/render/gl_window_context.h"
#include "support/scoped_env.h"
// Last: it brings Xlib's macros.
#include "render_test_display.h"

namespace quennix::test {
namespace {

constexpr int kWidth = 128, kHeight = 64;

std::vector<uint8_t> SolidShape(uint32_t w, uint32_t h, uint32_t bgra) {
  std::vector<uint8_t> shape(size_t(w) * h * 4);
  for (size_t i = 0; i < shape.size(); i += 4) std::memcpy(&shape[i], &bgra, 4);
  return shape;
}

CursorUpdatePacket CursorAt(int32_t x, int32_t y, uint32_t shapeId, uint32_t w, uint32_t h) {
  CursorUpdatePacket packet;
  packet.visible = 1;
  packet.x = x;
  packet.y = y;
  packet.shapeId = shapeId;
  packet.width = w;
  packet.height = h;
  packet.pitch = w * 4;
  packet.shapeType = CursorUpdatePacket::kColor;
  return packet;
}

uint32_t RgbAt(const RenderPicture& p, int x, int y) {
  const uint8_t* px = p.At(x, y);
  return (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
}

class RendererSessionTest : public RendererWindowTest {
 protected:
  void SetUp() override { StartRenderer(kWidth, kHeight); }

  bool WaitForColours(const std::vector<std::tuple<int, int, uint32_t>>& points, RenderPicture* last) {
    return WaitForWindow(
        [&](const RenderPicture& p) {
          for (const auto& [x, y, rgb] : points)
            if (RgbAt(p, x, y) != rgb) return false;
          return true;
        },
        last);
  }
};

TEST_F(RendererSessionTest, ANewSessionShowsNoVideoMaskOrCursorShapeOfTheLastOne) {
  // Session one: white video in every cell, a red cursor with shape id 7.
  std::vector<uint8_t> white(size_t(kWidth) * kHeight * 3 / 2, 128);
  std::fill(white.begin(), white.begin() + kWidth * kHeight, 235);
  const std::vector<uint8_t> allVideo(2, 0);
  ASSERT_TRUE(renderer_.UpdateLosslessMask(allVideo.data(), 2, 1, kWidth, kHeight));
  ASSERT_TRUE(renderer_.UploadVideoFrame(white.data(), kWidth, kHeight));
  renderer_.SetCursor(CursorAt(100, 40, 7, 16, 16), SolidShape(16, 16, 0xFFFF0000));
  RenderPicture shown;
  ASSERT_TRUE(WaitForColours({{10, 10, 0xFFFFFF}, {108, 48, 0xFF0000}}, &shown));

  // Session two: the same desktop size, only lossless blue cells, a green shape under the same id.
  renderer_.ResetForSession();
  const RenderPicture blue = MakePicture(kWidth, kHeight, [](int, int) { return 0x0000FF; });
  ShowCanvas(blue);
  renderer_.SetCursor(CursorAt(100, 40, 7, 16, 16), SolidShape(16, 16, 0xFF00FF00));
  EXPECT_TRUE(WaitForColours({{10, 10, 0x0000FF}, {108, 48, 0x00FF00}}, &shown))
      << "canvas " << std::hex << RgbAt(shown, 10, 10) << ", cursor " << RgbAt(shown, 108, 48);
}

TEST_F(RendererSessionTest, CursorBlendsByAlphaAndIgnoresShapesItCannotUse) {
  ShowCanvas(MakePicture(kWidth, kHeight, [](int, int) { return 0x202020; }));
  // Left half transparent, right half opaque green.
  std::vector<uint8_t> shape = SolidShape(16, 16, 0x0000FF00);
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 16; ++x) shape[(size_t(y) * 16 + x) * 4 + 3] = 0xFF;
  renderer_.SetCursor(CursorAt(20, 20, 1, 16, 16), shape);
  RenderPicture shown;
  EXPECT_TRUE(WaitForColours({{22, 25, 0x202020}, {30, 25, 0x00FF00}}, &shown))
      << std::hex << RgbAt(shown, 22, 25) << " " << RgbAt(shown, 30, 25);

  // A new id whose bytes are short of width x height x 4, or whose size is beyond any real shape,
  // keeps the shape drawn so far; a new position still moves it.
  renderer_.SetCursor(CursorAt(60, 20, 2, 16, 16), std::vector<uint8_t>(16 * 16 * 4 - 1, 0xFF));
  EXPECT_TRUE(WaitForColours({{70, 25, 0x00FF00}, {30, 25, 0x202020}}, &shown));
  // Moved as well, so that only the frame drawn for this state shows the expected picture.
  renderer_.SetCursor(CursorAt(80, 20, 3, 0x40000001, 0x40000001), std::vector<uint8_t>(64, 0xFF));
  EXPECT_TRUE(WaitForColours({{90, 25, 0x00FF00}, {70, 25, 0x202020}, {100, 25, 0x202020}}, &shown))
      << "drawn at the kept shape's size: " << std::hex << RgbAt(shown, 90, 25) << " " << RgbAt(shown, 100, 25);

  renderer_.SetCursorVisible(false);
  EXPECT_TRUE(WaitForColours({{90, 25, 0x202020}}, &shown)) << "not drawn while the local pointer shows it";
}

// A decoder's picture that stays on the device: texture arrays made in a context sharing the
// renderer's, as a GPU decoder would make them.
TEST_F(RendererSessionTest, VideoFromTheDeviceIsCopiedFromItsArraySlice) {
  ASSERT_TRUE(renderer_.Device() && renderer_.Device()->shareContext);
  QOffscreenSurface surface;
  surface.setFormat(GlWindowContext::Format());
  surface.create();
  QOpenGLContext context;
  context.setFormat(GlWindowContext::Format());
  context.setShareContext(renderer_.Device()->shareContext);
  ASSERT_TRUE(context.create());
  ASSERT_TRUE(context.makeCurrent(&surface));
  QOpenGLExtraFunctions& gl = *context.extraFunctions();
  const auto makeArray = [&](GLenum internal, GLenum format, int w, int h, uint8_t slice0, uint8_t slice1) {
    GLuint id = 0;
    gl.glGenTextures(1, &id);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY, id);
    gl.glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, internal, w, h, 2, 0, format, GL_UNSIGNED_BYTE, nullptr);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const int bytes = format == GL_RG ? 2 : 1;
    for (int layer = 0; layer < 2; ++layer) {
      const std::vector<uint8_t> plane(size_t(w) * h * bytes, layer == 0 ? slice0 : slice1);
      gl.glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, w, h, 1, format, GL_UNSIGNED_BYTE, plane.data());
    }
    return id;
  };
  auto texture = std::make_shared<DecodedTexture>();
  texture->lumaArray = makeArray(GL_R8, GL_RED, kWidth, kHeight, 16, 235);
  texture->chromaArray = makeArray(GL_RG8, GL_RG, kWidth / 2, kHeight / 2, 128, 128);
  gl.glFinish();

  const std::vector<uint8_t> allVideo(2, 0);
  ASSERT_TRUE(renderer_.UpdateLosslessMask(allVideo.data(), 2, 1, kWidth, kHeight));
  EXPECT_FALSE(renderer_.SetVideoTexture(texture, 1, 1, kHeight)) << "too narrow";
  ASSERT_TRUE(renderer_.SetVideoTexture(texture, 1, kWidth, kHeight));
  RenderPicture shown;
  EXPECT_TRUE(WaitForColours({{10, 10, 0xFFFFFF}, {120, 60, 0xFFFFFF}}, &shown))
      << "slice 1 is white, slice 0 black: " << std::hex << RgbAt(shown, 10, 10);
  renderer_.Shutdown();  // the copies are done before the arrays go
  gl.glDeleteTextures(1, &texture->lumaArray);
  gl.glDeleteTextures(1, &texture->chromaArray);
  context.doneCurrent();
}

TEST(RendererCanvasDumpTest, DumpsTheComposedCanvasAtTheRemoteSizeWithoutTheCursor) {
  std::string dir = (std::filesystem::temp_directory_path() / "quennix-render-dump-XXXXXX").string();
  ASSERT_NE(nullptr, ::mkdtemp(dir.data()));
  ScopedEnv env("QUENNIX_DUMP_CANVAS", dir.c_str());
  RendererWindow window;  // the renderer reads the switch when it is made
  // A window of another size: the dump is at the desktop's own size.
  window.StartRenderer(200, 100);
  const RenderPicture canvas = NoisePicture(kWidth, kHeight, 9);
  window.ShowCanvas(canvas);
  window.renderer_.SetCursor(CursorAt(10, 10, 1, 16, 16), SolidShape(16, 16, 0xFFFF0000));
  // The next scheduled moment is at most one half-cycle and one offset away.
  std::filesystem::path dump;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dump.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".raw") dump = entry.path();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  window.StopRenderer();
  ASSERT_FALSE(dump.empty()) << "no dump in " << dir;
  EXPECT_EQ(0u, dump.filename().string().rfind("viewer_", 0));
  std::ifstream in(dump, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(12u + canvas.bgra.size(), file.size());
  EXPECT_EQ(0, std::memcmp(file.data() + 12, canvas.bgra.data(), canvas.bgra.size())) << "upright, no cursor";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quennix::test
