#pragma once
// The renderer's linked programs, compiled at start-up from the GLSL sources, with the uniform
// locations the draws fill.
#include <QOpenGLExtraFunctions>

#include <string_view>

namespace quennix {

struct GlProgram {
  GLuint id = 0;
  GLint scaleDesktop = -1, scaleVid = -1, scaleMode = -1, desktop = -1, ndcRect = -1;

  explicit operator bool() const { return id != 0; }
};

struct GlPrograms {
  GlProgram nv12;       // VSMain + PSMain
  GlProgram desktop;    // VSMain + PSDesktop
  GlProgram composite;  // VSMain + PSComposite
  GlProgram copy;       // VSMain + PSCopy
  GlProgram bilinear;   // VSMain + PSBilinear
  GlProgram compositeBilinear;  // VSMain + PSCompositeBilinear
  GlProgram cursor;     // CursorVS + CursorPS
};

// Compiles every program, stopping at the first failure. A stage the compiler rejects logs its
// prefix ("VS compile error: ", "PSDesktop compile error: ", ...) and the compiler's text; a
// program that does not link logs its pixel stage's prefix and the linker's text.
bool CompileShaders(QOpenGLExtraFunctions& gl, GlPrograms& programs);
void ReleasePrograms(QOpenGLExtraFunctions& gl, GlPrograms& programs);

// One stage of an entry point; 0 (after the log line) when it does not compile.
GLuint CompileStage(QOpenGLExtraFunctions& gl, GLenum type, std::string_view source, std::string_view entry,
                    std::string_view errorPrefix);

}  // namespace quennix
