# One translation unit per subsystem folder: a generated file that includes the
# folder's sources. The files of a folder share heavy headers (nlohmann/json
# nearly everywhere, CLI11 in cli/, Asio and Beast in net/ and server/), which
# are then parsed, and their inline templates compiled, once per folder
# instead of once per file; a clean build of the binary takes well under half
# the compiler time it took file by file. The files of a folder therefore share
# one scope: helpers in their anonymous namespaces need distinct names.
#
# The units include the sources by their path under the source root, so work
# trees in other places write identical units and share compiled objects
# through ccache (its base_dir). -DCORVANE_FOLDER_UNITS=OFF compiles file by
# file, which recompiles less after an edit: the `edit` preset does that, and
# the `sanitize` preset too, so a file that compiles only inside its folder's
# unit (leaning on an include of a neighbour) is caught.
option(CORVANE_FOLDER_UNITS "Compile each subsystem folder as one translation unit" ON)

# corvane_folder_units(<out_var> <name> <source>...): sets <out_var> to what
# to compile for <source>...: one unit per folder holding two or more of them
# (<name>_<folder>.cpp; <name> tells apart the targets of one folder), and the
# others as they are.
function(corvane_folder_units out_var name)
  if(NOT CORVANE_FOLDER_UNITS)
    set(${out_var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(ids)
  foreach(source IN LISTS ARGN)
    get_filename_component(source "${source}" ABSOLUTE)
    get_filename_component(folder "${source}" DIRECTORY)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(NOT DEFINED files_${id})
      list(APPEND ids ${id})
      set(folder_${id} "${folder}")
      set(files_${id})
    endif()
    list(APPEND files_${id} "${source}")
  endforeach()

  set(compiled)
  foreach(id IN LISTS ids)
    list(LENGTH files_${id} count)
    if(count LESS 2)
      list(APPEND compiled ${files_${id}})
      continue()
    endif()
    set(content "// ${folder_${id}}/ compiled as one translation unit (cmake/folder_units.cmake).\n")
    foreach(source IN LISTS files_${id})
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    get_filename_component(leaf "${folder_${id}}" NAME)
    set(unit "${CMAKE_CURRENT_BINARY_DIR}/folder_units/${name}_${leaf}.cpp")
    # Written only when it changes, so a configure alone rebuilds nothing.
    file(CONFIGURE OUTPUT "${unit}" CONTENT "${content}" @ONLY)
    # GCC takes the included sources for headers and warns of types in them
    # that use an anonymous namespace (coroutine frames do); a header shared
    # by several units would break the one-definition rule, but each source
    # is included by this unit alone.
    set_source_files_properties("${unit}" PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    list(APPEND compiled "${unit}")
  endforeach()
  set(${out_var} ${compiled} PARENT_SCOPE)
endfunction()
