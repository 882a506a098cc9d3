# The page files of the window, compressed with Brotli at build time and embedded in quire_gui
# with their original sizes, the SHA-256 digest of main.js for the content-security policy and
# the 32 x 32 RGBA window icon. See platform/shell/cmake/embed.cmake.
quire_embed_files(
  TARGET quire_gui
  NAMESPACE quire::gui::embedded
  NAME quire_gui_assets
  ASSETS
    /index.html text/html ${CMAKE_CURRENT_SOURCE_DIR}/ui/index.html
    /main.js text/javascript ${CMAKE_CURRENT_SOURCE_DIR}/ui/main.js
    /styles.css text/css ${CMAKE_CURRENT_SOURCE_DIR}/ui/styles.css
  DIGEST ${CMAKE_CURRENT_SOURCE_DIR}/ui/main.js
  BLOBS icon_rgba ${PROJECT_SOURCE_DIR}/icons/32x32.rgba)
