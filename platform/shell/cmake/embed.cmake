# quire_embed_files(TARGET t NAMESPACE ns NAME name
#                   [ASSETS <request-path> <mime> <file> ...]
#                   [DIGEST <file>]
#                   [BLOBS <function> <file> ...])
# Compresses every asset with `brotli -q 11` at build time, generates a C++ source with the
# compressed bytes, their original sizes, the SHA-256 script digest and the raw blobs, and adds
# it to target t. The generated functions live in namespace ns (see tools/embed.cpp).
find_program(QUIRE_BROTLI brotli REQUIRED)

function(quire_embed_files)
  cmake_parse_arguments(E "" "TARGET;NAMESPACE;NAME;DIGEST" "ASSETS;BLOBS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME})
  set(out ${work}/${E_NAME}.cpp)
  set(args)
  set(deps quire_embed)
  list(LENGTH E_ASSETS n)
  set(i 0)
  while(i LESS n)
    math(EXPR j1 "${i} + 1")
    math(EXPR j2 "${i} + 2")
    list(GET E_ASSETS ${i} request)
    list(GET E_ASSETS ${j1} mime)
    list(GET E_ASSETS ${j2} file)
    get_filename_component(base ${file} NAME)
    set(compressed ${work}/${base}.br)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      # --no-copy-stat: brotli otherwise stamps the output with the input's time cut to whole
      # seconds, older than the input itself, so Ninja would find it out of date every time.
      COMMAND ${QUIRE_BROTLI} -q 11 -f --no-copy-stat -o ${compressed} ${file}
      DEPENDS ${file}
      COMMENT "Compressing ${base}"
      VERBATIM)
    list(APPEND args --asset ${request} ${mime} ${file} ${compressed})
    list(APPEND deps ${file} ${compressed})
    math(EXPR i "${i} + 3")
  endwhile()
  if(E_DIGEST)
    list(APPEND args --digest ${E_DIGEST})
    list(APPEND deps ${E_DIGEST})
  endif()
  list(LENGTH E_BLOBS n)
  set(i 0)
  while(i LESS n)
    math(EXPR j1 "${i} + 1")
    list(GET E_BLOBS ${i} fn)
    list(GET E_BLOBS ${j1} file)
    list(APPEND args --blob ${fn} ${file})
    list(APPEND deps ${file})
    math(EXPR i "${i} + 2")
  endwhile()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND quire_embed ${out} ${E_NAMESPACE} ${args}
    DEPENDS ${deps}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
