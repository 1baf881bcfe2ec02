# Build helpers shared by the source folders.

# The mingw compiler must not see all of /usr/include (glibc headers would shadow
# its own). Boost and nlohmann/json are header-only, so a folder of links to just
# those two trees is enough.
function(korvane_header_only_includes)
  set(dir "${CMAKE_BINARY_DIR}/header-only")
  file(MAKE_DIRECTORY "${dir}")
  foreach(lib boost nlohmann)
    if(NOT EXISTS "/usr/include/${lib}")
      message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/install-deps.sh")
    endif()
    file(CREATE_LINK "/usr/include/${lib}" "${dir}/${lib}" SYMBOLIC)
  endforeach()
  include_directories(SYSTEM "${dir}")
endfunction()

# korvane_embed(<target> <symbol> <file>): compiles <file> into <target> as the byte
# array <symbol> (namespace korvane::embedded), declared in "embedded/<symbol>.h".
function(korvane_embed target symbol file)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(out_cpp "${out_dir}/${symbol}.cpp")
  set(out_h "${out_dir}/embedded/${symbol}.h")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_h}"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/embed_file.py"
            "${file}" "${symbol}" "${out_cpp}" "${out_h}"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/tools/embed_file.py"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}" "${out_h}")
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
