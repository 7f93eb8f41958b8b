# Writes a C++ source holding each page as a byte array, so the pages are part of
# the binary and served without reading files at run time.
# Inputs: OUTPUT, GLANCE and DETAIL (paths of the page files).
function(append_page name path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND source "namespace {\nconstexpr char k_${name}[] = {${bytes}};\n}  // namespace\n")
  string(APPEND source "std::string_view ${name}() { return {k_${name}, ${byteCount}}; }\n\n")
  set(source "${source}" PARENT_SCOPE)
endfunction()

set(source "// Generated from the page files; do not edit.\n#include \"corvane_hub/pages/page_texts.h\"\n\nnamespace corvane {\n")
append_page(glancePageText "${GLANCE}")
append_page(detailPageText "${DETAIL}")
string(APPEND source "}  // namespace corvane\n")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
