#pragma once
namespace quennix {
// The X display the windows need ($DISPLAY) can be opened. Checked before Qt, which would abort.
bool DisplayAvailable();
}  // namespace quennix
