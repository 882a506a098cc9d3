# The page files of the window, compressed with Brotli at build time and embedded in quire_gui
# with their original sizes, the SHA-256 digest of main.js for the content-security policy and
# the 32 x 32 RGBA window icon, taken as app/ui/page.cmake builds them. See
# platform/shell/cmake/embed.cmake.
quire_embed_files(
  TARGET quire_gui
  NAMESPACE quire::gui::embedded
  NAME quire_gui_assets
  ASSETS
    /index.html text/html ${QUIRE_PAGE_DIR}/index.html
    /main.js text/javascript ${QUIRE_PAGE_SCRIPT}
    /styles.css text/css ${QUIRE_PAGE_DIR}/styles.css
  DIGEST ${QUIRE_PAGE_SCRIPT}
  BLOBS icon_rgba ${PROJECT_SOURCE_DIR}/icons/32x32.rgba)
add_dependencies(quire_gui quire_page)
