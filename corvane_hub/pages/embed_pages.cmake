# Assembles each page and writes a C++ source holding it as a byte array, so the
# pages are part of the binary and served without reading files at run time.
# A page's line "/* shared: shared_script.js */" becomes the text of that file,
# the script both pages have in common; each served page stays one document.
# Inputs: OUTPUT, GLANCE, DETAIL and SHARED (paths of the page files and the
# shared script), PAGES_DIR (where the assembled pages are written, for tests).
get_filename_component(sharedName "${SHARED}" NAME)
set(marker "\n/* shared: ${sharedName} */\n")
file(READ "${SHARED}" sharedText)

# Writes a file only when its text changed, so what depends on it is not rebuilt.
function(write_if_different path text)
  file(WRITE "${path}.tmp" "${text}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()

function(append_page name path)
  file(READ "${path}" page)
  # Exactly one marker: a page that lost it, or has two, must fail the build rather than ship.
  string(FIND "${page}" "${marker}" first)
  string(FIND "${page}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${path}: expected one line \"/* shared: ${sharedName} */\"")
  endif()
  string(REPLACE "${marker}" "\n${sharedText}" page "${page}")
  get_filename_component(pageName "${path}" NAME)
  set(assembled "${PAGES_DIR}/${pageName}")
  write_if_different("${assembled}" "${page}")

  file(READ "${assembled}" hex HEX)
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
write_if_different("${OUTPUT}" "${source}")
