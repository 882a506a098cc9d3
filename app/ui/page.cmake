# The page as the window serves it: index.html, styles.css and one script, main.js, joined from
# the sources under src/ in the order below. Each source is one part of the page with its own
# state; namespace.js opens the page's one global (Quire) and every later file adds its part to
# it. A file may use at load time only what files before it define; what it calls later may
# live in any file. The history view's files begin with history_state.js, which holds the
# picture's state they share. start.js comes last: it registers the listeners and asks for the
# start-up state.
#
# The join (join.cmake) writes the sources one after another, a blank line between them, into
# ${QUIRE_PAGE_DIR}/main.js, beside copies of index.html and styles.css: that folder holds the
# very bytes the program embeds (app/assets.cmake), its script digest included, and the bytes
# the page tests and benchmarks serve.
set(QUIRE_PAGE_SCRIPT_SOURCES
  namespace.js
  format.js
  dom.js
  bridge.js
  latency_marks.js
  stats.js
  ladder.js
  tape.js
  status.js
  toolbar.js
  page_actions.js
  history_state.js
  history_time.js
  history_columns.js
  history_scale.js
  history_heat.js
  history_marks.js
  history_delta.js
  history_axis.js
  history_profile.js
  history_time_axis.js
  history_frame.js
  history_readout.js
  history_back.js
  history_scroll.js
  history_layout.js
  history_widen.js
  history_view.js
  page_stats.js
  start.js)
list(TRANSFORM QUIRE_PAGE_SCRIPT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/src/)

set(QUIRE_PAGE_DIR ${PROJECT_BINARY_DIR}/page)
set(QUIRE_PAGE_SCRIPT ${QUIRE_PAGE_DIR}/main.js)
add_custom_command(
  OUTPUT ${QUIRE_PAGE_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/join.cmake ${QUIRE_PAGE_SCRIPT}
          ${QUIRE_PAGE_SCRIPT_SOURCES}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/join.cmake ${QUIRE_PAGE_SCRIPT_SOURCES}
  COMMENT "Joining the page's script"
  VERBATIM)
foreach(name index.html styles.css)
  add_custom_command(
    OUTPUT ${QUIRE_PAGE_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${name} ${QUIRE_PAGE_DIR}/${name}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name}
    VERBATIM)
endforeach()
add_custom_target(quire_page ALL
  DEPENDS ${QUIRE_PAGE_SCRIPT} ${QUIRE_PAGE_DIR}/index.html ${QUIRE_PAGE_DIR}/styles.css)
