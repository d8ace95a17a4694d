#pragma once
// What the running system is: kernel version, processor threads, memory and the graphics
// adapter's PCI vendor. Each value is 0 (or nothing) when it cannot be read.
#include <cstdint>
#include <optional>
#include <string>

namespace quennix {

struct KernelVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// The numbers at the start of a kernel release text such as "6.1.0-18-amd64"; nothing unless it
// begins with at least "major.minor".
std::optional<KernelVersion> ParseKernelRelease(const std::string& release);

// The running kernel's version (uname).
std::optional<KernelVersion> RunningKernelVersion();

// Hardware threads the process may see; 0 when unknown.
int HardwareThreadCount();

// Total physical memory in bytes (sysinfo); 0 when unknown.
uint64_t TotalMemoryBytes();

// The PCI vendor id of the first graphics card under drmRoot ("/sys/class/drm" by default:
// its card*/device/vendor files); 0 when there is none.
uint32_t GraphicsVendorId(const std::string& drmRoot = "/sys/class/drm");

}  // namespace quennix
