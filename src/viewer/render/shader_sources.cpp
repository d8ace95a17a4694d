/*
 * Holds the GLSL text of the picture and cursor programs and puts together the text of one stage.
 * Preprocessor tests on ENTRY_ names leave a single main() in what is compiled, while the pixel
 * stages of the picture text share the helpers above them. A composite pixel looks up its 64-pixel
 * cell in the mask and takes the canvas where the texel is above 0, else the video converted from
 * NV12. With the sharp filters on, the scale ratios then choose an area average for shrinking or,
 * for video luma, Catmull-Rom for enlarging; chroma stays bilinear.
 */
#include "viewer/render/shader_sources.h"

namespace quennix {
namespace {

// uv runs 0..1 over the viewport with its origin at the top left; textures hold their first row at
// v = 0, so pictures are upright without flipping.
constexpr std::string_view kMain = R"GLSL(
#if defined(ENTRY_VSMain)
out vec2 uv;
void main() {
  uv = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);
  gl_Position = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
}
#else
in vec2 uv;
out vec4 fragColor;

uniform sampler2D texY;        // unit 0, luma plane
uniform sampler2D texUV;       // unit 1, chroma plane (U red, V green)
uniform sampler2D texDesktop;  // unit 0, the lossless canvas
uniform sampler2D texVidY;     // unit 4
uniform sampler2D texVidUV;    // unit 5
uniform sampler2D texMask;     // unit 6, one texel per 64-pixel cell, read with texelFetch only
uniform vec4 scaleDesktop;     // width, height, desktop pixels per target pixel in x, y
uniform vec4 scaleVid;         // the same for the video picture
uniform vec4 scaleMode;        // x: 1 with the sharp filters on
uniform vec4 desktop;          // width, height, mask columns - 1, mask rows - 1

vec4 Bilinear(sampler2D t, vec2 p) { return textureLod(t, p, 0.0); }

// BT.709, studio-range input, full-range output.
vec3 Nv12ToRgb(float y, vec2 c) {
  float l = clamp((255.0 * y - 16.0) / 219.0, 0.0, 1.0);
  float u = (255.0 * c.x - 128.0) / 224.0;
  float v = (255.0 * c.y - 128.0) / 224.0;
  return clamp(vec3(l + 1.5748 * v, l - 0.1873 * u - 0.4681 * v, l + 1.8556 * u), 0.0, 1.0);
}

bool Shrinking(vec2 r) { return scaleMode.x > 0.0 && max(r.x, r.y) > 1.001; }

// Two bilinear taps giving the exact box average of a footprint r (1 < r <= 2) around c.
void AreaTaps(float c, float r, out vec2 pos, out vec2 weight) {
  float from = c - 0.5 * r;
  float i0 = floor(from);
  float w0 = i0 + 1.0 - from;
  float w1 = min(from + r, i0 + 2.0) - (i0 + 1.0);
  float w2 = max(from + r - (i0 + 2.0), 0.0);
  pos = vec2(i0 + 0.5 + w1 / (w0 + w1), i0 + 2.5);
  weight = vec2((w0 + w1) / r, w2 / r);
}

// Area filter for a texture drawn smaller than its size; taps stay on the texels lo..hi.
vec4 Shrink(sampler2D t, vec2 p, vec2 s, vec2 ratio, vec2 lo, vec2 hi) {
  vec2 r = clamp(ratio, vec2(1.001), vec2(2.0));
  vec2 px, wx, py, wy;
  AreaTaps(p.x * s.x, r.x, px, wx);
  AreaTaps(p.y * s.y, r.y, py, wy);
  px = clamp(px, vec2(lo.x + 0.5), vec2(hi.x + 0.5)) / s.x;
  py = clamp(py, vec2(lo.y + 0.5), vec2(hi.y + 0.5)) / s.y;
  return Bilinear(t, vec2(px.x, py.x)) * (wx.x * wy.x) + Bilinear(t, vec2(px.y, py.x)) * (wx.y * wy.x) +
         Bilinear(t, vec2(px.x, py.y)) * (wx.x * wy.y) + Bilinear(t, vec2(px.y, py.y)) * (wx.y * wy.y);
}

// Catmull-Rom in five bilinear taps (the four corner taps left out, the rest renormalised).
vec4 Enlarge(sampler2D t, vec2 p, vec2 s) {
  vec2 q = p * s;
  vec2 p1 = floor(q - 0.5) + 0.5;
  vec2 f = q - p1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 t0 = (p1 - 1.0) / s;
  vec2 t12 = (p1 + w2 / w12) / s;
  vec2 t3 = (p1 + 2.0) / s;
  vec4 sum = Bilinear(t, vec2(t12.x, t0.y)) * (w12.x * w0.y) + Bilinear(t, vec2(t0.x, t12.y)) * (w0.x * w12.y) +
             Bilinear(t, t12) * (w12.x * w12.y) + Bilinear(t, vec2(t3.x, t12.y)) * (w3.x * w12.y) +
             Bilinear(t, vec2(t12.x, t3.y)) * (w12.x * w3.y);
  float kept = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
  return clamp(sum / kept, 0.0, 1.0);
}

// The canvas is never enlarged with Catmull-Rom: enlarging and 1:1 take the bilinear sample.
vec4 SampleDesktop(vec2 p, vec2 lo, vec2 hi) {
  if (Shrinking(scaleDesktop.zw)) return Shrink(texDesktop, p, scaleDesktop.xy, scaleDesktop.zw, lo, hi);
  return Bilinear(texDesktop, p);
}

float SampleLuma(vec2 p) {
  if (Shrinking(scaleVid.zw)) return Shrink(texVidY, p, scaleVid.xy, scaleVid.zw, vec2(0.0), scaleVid.xy - 1.0).r;
  if (scaleMode.x > 0.0 && min(scaleVid.z, scaleVid.w) < 0.999) return Enlarge(texVidY, p, scaleVid.xy).r;
  return Bilinear(texVidY, p).r;
}

ivec2 CellOf(vec2 point) { return clamp(ivec2(max(point, vec2(0.0))) / 64, ivec2(0), ivec2(desktop.zw)); }

bool Lossless(vec2 point) { return texelFetch(texMask, CellOf(point), 0).r > 0.0; }

#if defined(ENTRY_PSMain)
void main() { fragColor = vec4(Nv12ToRgb(Bilinear(texY, uv).r, Bilinear(texUV, uv).rg), 1.0); }
#elif defined(ENTRY_PSDesktop)
void main() { fragColor = SampleDesktop(uv, vec2(0.0), floor(scaleDesktop.xy) - 1.0); }
#elif defined(ENTRY_PSCopy)
void main() { fragColor = texelFetch(texDesktop, ivec2(uv * scaleDesktop.xy), 0); }
#elif defined(ENTRY_PSBilinear)
void main() { fragColor = Bilinear(texDesktop, uv); }
#elif defined(ENTRY_PSCompositeBilinear)
// PSComposite where neither filter applies (no shrinking, no Catmull-Rom): the same pixels from
// one sample each, without the filters' code.
void main() {
  if (texelFetch(texMask, CellOf(floor(uv * desktop.xy)), 0).r > 0.0) {
    fragColor = Bilinear(texDesktop, uv);
  } else {
    fragColor = vec4(Nv12ToRgb(Bilinear(texVidY, uv).r, Bilinear(texVidUV, uv).rg), 1.0);
  }
}
#elif defined(ENTRY_PSComposite)
void main() {
  vec2 q = floor(uv * desktop.xy);
  ivec2 cell = CellOf(q);
  if (texelFetch(texMask, cell, 0).r > 0.0) {
    vec2 lo = vec2(0.0);
    vec2 hi = floor(scaleDesktop.xy) - 1.0;
    // The canvas under video cells is stale: near one, the area filter keeps to this cell.
    if (Shrinking(scaleDesktop.zw) && !(Lossless(q + vec2(-2.0, -2.0)) && Lossless(q + vec2(2.0, 2.0)) &&
                                        Lossless(q + vec2(2.0, -2.0)) && Lossless(q + vec2(-2.0, 2.0)))) {
      lo = vec2(cell * 64);
      hi = min(hi, lo + 63.0);
    }
    fragColor = SampleDesktop(uv, lo, hi);
  } else {
    fragColor = vec4(Nv12ToRgb(SampleLuma(uv), Bilinear(texVidUV, uv).rg), 1.0);
  }
}
#endif
#endif
)GLSL";

// The corners come from gl_VertexID alone, so the draw needs no vertex attributes: 0 is top left,
// 1 top right, 2 bottom left and 3 bottom right, the order in which a four-vertex triangle strip
// covers the rectangle. Device y grows upwards while v = 0 is the first texture row, hence top
// takes ndcRect.y together with v = 0. The pixel stage passes the texel's alpha through unchanged,
// so any blending is up to the pipeline state.
constexpr std::string_view kCursor = R"GLSL(
#if defined(ENTRY_CursorVS)
uniform vec4 ndcRect;  // left, top, right, bottom in normalised device coordinates
out vec2 uv;
void main() {
  bool right = gl_VertexID == 1 || gl_VertexID == 3;
  bool top = gl_VertexID == 0 || gl_VertexID == 1;
  gl_Position = vec4(right ? ndcRect.z : ndcRect.x, top ? ndcRect.y : ndcRect.w, 0.0, 1.0);
  uv = vec2(right ? 1.0 : 0.0, top ? 0.0 : 1.0);
}
#elif defined(ENTRY_CursorPS)
uniform sampler2D texCursor;
in vec2 uv;
out vec4 fragColor;
void main() { fragColor = texture(texCursor, uv); }
#endif
)GLSL";

}  // namespace

// The area filter needs linear sampling, because one tap between two texel centres stands for
// both. For c = 10.5 and r = 2 the footprint runs from 9.5 to 11.5, so w0, w1 and w2 are 0.5, 1
// and 0.5. The taps land at 10.17 and 11.5 with weights 0.75 and 0.25, which gives texels 9, 10
// and 11 the shares 0.25, 0.5 and 0.25. Ratios above 2 are clamped to 2, so stronger shrinking
// leaves some texels out of the average.
std::string_view MainShaderSource() { return kMain; }
// Both accessors return views of string literals, which live as long as the program, so callers
// may keep them without copying.
std::string_view CursorShaderSource() { return kCursor; }

// For the entry PSCopy the text starts with "#version 330 core", then "#define ENTRY_PSCopy 1",
// then the whole source. The entry must be spelled exactly as in the source's tests and belong to
// that source: with an unknown name the picture text falls into its pixel branch without any
// main(), and the cursor text comes out empty.
std::string ShaderTextFor(std::string_view source, std::string_view entry) {
  // GLSL accepts nothing but comments and white space ahead of the version line, so the define has
  // to follow it. Line numbers in a compile log count these two lines and the line break that
  // opens the raw literal.
  std::string text = "#version 330 core\n#define ENTRY_";
  text += entry;
  text += " 1\n";
  text += source;
  return text;
}

}  // namespace quennix
