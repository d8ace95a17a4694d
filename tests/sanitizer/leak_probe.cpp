// Leaks one allocation on purpose: in a sanitizer build its test passes only when LeakSanitizer
// reports it, which shows that the suite runs with leak checks on.
#include <cstdio>
#include <cstdlib>

int main() {
  void* volatile lost = std::malloc(64);
  std::printf("allocated %p\n", lost);
  lost = nullptr;
  return 0;
}
