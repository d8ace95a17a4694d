/*
 * Turns the shader sources into linked programs ready to draw with. CompileShaders builds one
 * vertex stage, links it with six pixel stages in turn, then makes the cursor program from a pair
 * of its own. Stages go through CompileStage and pairs through Link, which also assigns the
 * sampler units and stores the uniform locations. A failure leaves the programs linked so far in
 * the set, where ReleasePrograms can delete them. Every call needs the OpenGL context current.
 */
#include "viewer/render/gl_programs.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "viewer/render/shader_sources.h"

namespace quennix {
namespace {

constexpr const char* kTag = "D3D11Renderer";

// Asks for the length first, then fetches the text. The length counts the closing null, so 1 or
// less means no text; the empty result makes the callers skip their log line.
std::string InfoLog(QOpenGLExtraFunctions& gl, GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    gl.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    gl.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  if (length <= 1) return {};
  std::vector<char> text(static_cast<size_t>(length));
  if (program) {
    gl.glGetProgramInfoLog(object, length, nullptr, text.data());
  } else {
    gl.glGetShaderInfoLog(object, length, nullptr, text.data());
  }
  return std::string(text.data());
}

// Texture units mirror the programs' resource slots.
void BindSamplerUnits(QOpenGLExtraFunctions& gl, GLuint program) {
  const std::pair<const char*, GLint> units[] = {{"texY", 0},    {"texUV", 1},    {"texDesktop", 0}, {"texVidY", 4},
                                                 {"texVidUV", 5}, {"texMask", 6}, {"texCursor", 0}};
  // glUniform1i writes to the program in use, so the program has to be made current before its
  // units are set.
  gl.glUseProgram(program);
  for (const auto& [name, unit] : units) {
    const GLint location = gl.glGetUniformLocation(program, name);
    // A sampler the linked program does not use has location -1 and is skipped, so one table
    // serves all the programs.
    if (location >= 0) gl.glUniform1i(location, unit);
  }
  gl.glUseProgram(0);
}

// Writes to out only on success; after a failed link the new program is deleted and out keeps its
// old contents. The two shaders stay the caller's to delete.
bool Link(QOpenGLExtraFunctions& gl, GLuint vs, GLuint fs, std::string_view errorPrefix, GlProgram& out) {
  const GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vs);
  gl.glAttachShader(program, fs);
  gl.glLinkProgram(program);
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    const std::string text = InfoLog(gl, program, true);
    if (!text.empty()) Log(kLogError, kTag, std::string(errorPrefix) + text);
    gl.glDeleteProgram(program);
    return false;
  }
  BindSamplerUnits(gl, program);
  out.id = program;
  // A uniform the program does not use gets -1, which the glUniform calls silently ignore, so a
  // draw may set it regardless.
  out.scaleDesktop = gl.glGetUniformLocation(program, "scaleDesktop");
  out.scaleVid = gl.glGetUniformLocation(program, "scaleVid");
  out.scaleMode = gl.glGetUniformLocation(program, "scaleMode");
  out.desktop = gl.glGetUniformLocation(program, "desktop");
  out.ndcRect = gl.glGetUniformLocation(program, "ndcRect");
  return true;
}

// One pixel stage of the main source, linked with the shared vertex stage.
bool BuildMainProgram(QOpenGLExtraFunctions& gl, GLuint vs, std::string_view entry, std::string_view prefix,
                      GlProgram& out) {
  const GLuint fs = CompileStage(gl, GL_FRAGMENT_SHADER, MainShaderSource(), entry, prefix);
  if (fs == 0) return false;
  const bool ok = Link(gl, vs, fs, prefix, out);
  // A shader still attached to a program is only marked here and goes when that program is
  // deleted, so this is right after a good link and a failed one alike.
  gl.glDeleteShader(fs);
  return ok;
}

}  // namespace

GLuint CompileStage(QOpenGLExtraFunctions& gl, GLenum type, std::string_view source, std::string_view entry,
                    std::string_view errorPrefix) {
  const std::string text = ShaderTextFor(source, entry);
  // data points into text, which must live until glShaderSource has copied the characters.
  const char* data = text.c_str();
  const GLuint shader = gl.glCreateShader(type);
  if (shader == 0) return 0;
  gl.glShaderSource(shader, 1, &data, nullptr);
  gl.glCompileShader(shader);
  GLint compiled = GL_FALSE;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  const std::string messages = InfoLog(gl, shader, false);
  if (!messages.empty()) Log(kLogError, kTag, std::string(errorPrefix) + messages);
  gl.glDeleteShader(shader);
  return 0;
}

bool CompileShaders(QOpenGLExtraFunctions& gl, GlPrograms& programs) {
  const GLuint vs = CompileStage(gl, GL_VERTEX_SHADER, MainShaderSource(), "VSMain", "VS compile error: ");
  if (vs == 0) return false;
  // The && chain stops at the first failure. The vertex stage is shared by all six links, so it is
  // deleted only after the chain, whatever its outcome.
  const bool mainOk = BuildMainProgram(gl, vs, "PSMain", "PS compile error: ", programs.nv12) &&
                      BuildMainProgram(gl, vs, "PSDesktop", "PSDesktop compile error: ", programs.desktop) &&
                      BuildMainProgram(gl, vs, "PSComposite", "PSComposite compile error: ", programs.composite) &&
                      BuildMainProgram(gl, vs, "PSCopy", "PSCopy compile error: ", programs.copy) &&
                      BuildMainProgram(gl, vs, "PSBilinear", "PSBilinear compile error: ", programs.bilinear) &&
                      BuildMainProgram(gl, vs, "PSCompositeBilinear", "PSCompositeBilinear compile error: ",
                                       programs.compositeBilinear);
  gl.glDeleteShader(vs);
  if (!mainOk) return false;
  const GLuint cvs = CompileStage(gl, GL_VERTEX_SHADER, CursorShaderSource(), "CursorVS", "CursorVS compile error: ");
  if (cvs == 0) return false;
  const GLuint cps =
      CompileStage(gl, GL_FRAGMENT_SHADER, CursorShaderSource(), "CursorPS", "CursorPS compile error: ");
  const bool cursorOk = cps != 0 && Link(gl, cvs, cps, "CursorPS compile error: ", programs.cursor);
  gl.glDeleteShader(cvs);
  if (cps != 0) gl.glDeleteShader(cps);
  return cursorOk;
}

// Handles a partly filled set, since an id of 0 is skipped. Resetting each entry also clears its
// uniform locations and makes a second call harmless.
void ReleasePrograms(QOpenGLExtraFunctions& gl, GlPrograms& programs) {
  for (GlProgram* p : {&programs.nv12, &programs.desktop, &programs.composite, &programs.copy, &programs.bilinear,
                       &programs.compositeBilinear, &programs.cursor}) {
    if (p->id != 0) gl.glDeleteProgram(p->id);
    *p = GlProgram{};
  }
}

}  // namespace quennix
