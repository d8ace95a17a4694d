/*
 * Holds one unowned pointer without a lock; the caller keeps the target alive.
 */
#include "app/picture_target.h"

namespace quennix {

namespace {
PictureTarget* g_pictureTarget = nullptr;
}

PictureTarget* GetPictureTarget() { return g_pictureTarget; }
void SetPictureTarget(PictureTarget* target) { g_pictureTarget = target; }

}  // namespace quennix
