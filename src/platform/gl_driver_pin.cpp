#include "platform/gl_driver_pin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace quennix {
namespace {

bool IsGlDriver(const char* path) {
  return std::strstr(path, "_dri.so") != nullptr || std::strstr(path, "libGLX_mesa") != nullptr ||
         std::strstr(path, "libgallium") != nullptr;
}

int PinIfDriver(dl_phdr_info* info, size_t, void*) {
  // RTLD_NOLOAD finds the module already mapped; RTLD_NODELETE then keeps it there for good.
  if (info->dlpi_name != nullptr && IsGlDriver(info->dlpi_name)) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

}  // namespace

void KeepGlDriverLoaded() { dl_iterate_phdr(PinIfDriver, nullptr); }

}  // namespace quennix
