// quennix-picture-check --host-display D --viewer-display D --viewer-pid P --since MS --seconds N
// Looks, every tenth of a second for at most N seconds, at the host's screen and at the viewer's
// remote-session window, and prints one line: when the window first showed exactly the host's
// screen, its pointer included (and how long after MS, a wall-clock time in milliseconds, that
// was), or what still differed. One equal look could be a picture that then stalls: the window must also follow the
// screen through two of its changes (the clock on it ticks every second).
// Exit code 0 when it did, 1 when not, 2 for bad arguments.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "pointer_overlay.h"
#include "session_window_finder.h"
#include "x_picture.h"

namespace {

struct Options {
  std::string hostDisplay, viewerDisplay;
  pid_t viewerPid = 0;
  long long sinceMs = 0;
  int seconds = 0;
};

std::optional<Options> Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--host-display") options.hostDisplay = value;
    else if (name == "--viewer-display") options.viewerDisplay = value;
    else if (name == "--viewer-pid") options.viewerPid = static_cast<pid_t>(std::atol(value.c_str()));
    else if (name == "--since") options.sinceMs = std::atoll(value.c_str());
    else if (name == "--seconds") options.seconds = std::atoi(value.c_str());
    else return std::nullopt;
  }
  if (argc % 2 == 0 || options.hostDisplay.empty() || options.viewerDisplay.empty() || options.viewerPid <= 0 ||
      options.seconds <= 0) {
    return std::nullopt;
  }
  return options;
}

long long WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

constexpr int kPicturesToFollow = 3;

// The host's screen as its user sees it: with the pointer.
XPicture HostScreen(Display* host) {
  XPicture screen = GrabRootRect(host, RootRect(host));
  DrawPointer(host, screen);
  return screen;
}

// One look: the host's screen the window showed (as it was just before or just after), if any.
std::optional<XPicture> LookOnce(Display* host, Display* viewer, pid_t viewerPid, std::string& difference) {
  const XPicture before = HostScreen(host);
  const std::optional<XRect> window = FindSessionWindow(viewer, viewerPid);
  if (!window) {
    difference = "no remote-session window of the viewer is on its display";
    return std::nullopt;
  }
  const XPicture shown = GrabRootRect(viewer, *window);
  const XPicture after = HostScreen(host);
  if (!shown.rgb.empty() && (shown == before || shown == after)) return shown;
  if (shown.rgb.empty()) {
    difference = "the remote-session window (" + Size(window->width, window->height) +
                 ") is not wholly on the viewer's screen";
  } else if (shown.width != before.width || shown.height != before.height) {
    difference = "the remote-session window shows " + Size(shown.width, shown.height) + ", the host's screen is " +
                 Size(before.width, before.height);
  } else {
    difference = std::to_string(DifferingPixels(shown, after)) + " of " + std::to_string(after.rgb.size()) +
                 " pixels differ";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = Parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: quennix-picture-check --host-display D --viewer-display D --viewer-pid P --since MS "
                 "--seconds N\n");
    return 2;
  }
  Display* host = XOpenDisplay(options->hostDisplay.c_str());
  Display* viewer = XOpenDisplay(options->viewerDisplay.c_str());
  if (host == nullptr || viewer == nullptr) {
    std::printf("the host's or the viewer's display (%s, %s) does not answer\n", options->hostDisplay.c_str(),
                options->viewerDisplay.c_str());
    return 1;
  }
  const long long end = WallMs() + options->seconds * 1000LL;
  std::string difference = "nothing looked at";
  std::optional<XPicture> lastFollowed;
  int followed = 0;
  long long firstEqualMs = 0;
  while (followed < kPicturesToFollow && WallMs() < end) {
    std::optional<XPicture> shown = LookOnce(host, viewer, options->viewerPid, difference);
    if (shown && shown != lastFollowed) {
      if (followed++ == 0) firstEqualMs = WallMs();
      lastFollowed = std::move(shown);
    }
    if (followed < kPicturesToFollow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const XRect screen = RootRect(host);
  const bool equal = followed >= kPicturesToFollow;
  if (equal) {
    std::printf("the viewer's picture equals the host's screen (%s), %.1f s after the viewer started\n",
                Size(screen.width, screen.height).c_str(), (firstEqualMs - options->sinceMs) / 1000.0);
  } else if (followed > 0) {
    std::printf("the viewer's picture equaled the host's screen %.1f s after the viewer started, then stopped "
                "following it (%d s): %s\n",
                (firstEqualMs - options->sinceMs) / 1000.0, options->seconds, difference.c_str());
  } else {
    std::printf("the viewer's picture did not equal the host's screen within %d s: %s\n", options->seconds,
                difference.c_str());
  }
  XCloseDisplay(viewer);
  XCloseDisplay(host);
  return equal ? 0 : 1;
}
