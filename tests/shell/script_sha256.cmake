# cmake -DIN=FILE -DOUT=HEADER -P script_sha256.cmake: writes FILE's SHA-256, in hex, into HEADER
# as QUIRE_PAGE_SCRIPT_SHA256.
file(SHA256 ${IN} hex)
file(WRITE ${OUT} "#pragma once\n#define QUIRE_PAGE_SCRIPT_SHA256 \"${hex}\"\n")
