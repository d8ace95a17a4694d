#pragma once
// The renderer's GLSL 330 programs as source texts. Each entry point is compiled from its source
// with "#define ENTRY_<name>" in front, so one text holds every stage of its programs.
#include <string>
#include <string_view>

namespace quennix {

// VSMain (the full-viewport triangle), PSMain (NV12 to RGB), PSDesktop (the canvas with the sharp
// filters), PSComposite (canvas and video per cell), PSCopy (the canvas at 1:1, one texel per
// pixel), PSBilinear (the canvas with one bilinear sample) and PSCompositeBilinear (PSComposite
// where no filter applies).
std::string_view MainShaderSource();
// CursorVS (the cursor quad from its rectangle) and CursorPS (nearest texel of the shape).
std::string_view CursorShaderSource();

// The text compiled for one entry point of a source: version line, entry define, source.
std::string ShaderTextFor(std::string_view source, std::string_view entry);

}  // namespace quennix
