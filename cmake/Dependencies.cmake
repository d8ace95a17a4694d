# Every external library, found once, as imported targets named dep::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(quennix_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(dep::${name} ALIAS PkgConfig::${name})
endfunction()

quennix_pkg(zstd libzstd)
quennix_pkg(lz4 liblz4)
quennix_pkg(xxhash libxxhash)
quennix_pkg(json nlohmann_json)
quennix_pkg(glib glib-2.0 gobject-2.0 gio-2.0)
quennix_pkg(nice nice)
quennix_pkg(openssl openssl)
quennix_pkg(usrsctp usrsctp)
quennix_pkg(soup libsoup-3.0)
quennix_pkg(openh264 openh264)
quennix_pkg(avcodec libavcodec libavutil)
quennix_pkg(swscale libswscale)
quennix_pkg(x11 x11 xext xdamage xfixes xrandr xrender xtst xi)

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# Qt, one line per component so that each user adds only its own. Gui carries QOpenGLContext and
# the OpenGL functions the renderer calls.
find_package(Qt6 REQUIRED COMPONENTS Gui)
# The windows: main window, tray, clipboard, message boxes and the remote-session window.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
