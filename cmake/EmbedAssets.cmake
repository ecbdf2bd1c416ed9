# cairn_embed_assets(<library> <folder> <function>)
#
# Makes the static library <library>, which defines
#   const cairn::shell::AssetTable& <function>();
# over every regular file below <folder>, compressed with brotli at build time by the embed_assets
# tool (tools/embed_assets.cc). The function may be qualified ("cairn::app::dist_assets"). Its
# declaration is in the generated header "<library>.h", which the library puts on the include path
# of whatever links it. Adding, changing or removing a file below the folder rebuilds the table.
function(cairn_embed_assets library folder function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  list(SORT files)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${library})

  # A removed file touches no input of the command; this stamp changes with the list of names, and
  # is only rewritten when it does.
  string(SHA256 listing_digest "${files}")
  file(CONFIGURE OUTPUT ${out_dir}/files.sha256 CONTENT "${listing_digest}\n" @ONLY)

  string(FIND "${function}" "::" split REVERSE)
  if(split EQUAL -1)
    set(declaration "const cairn::shell::AssetTable& ${function}();\n")
  else()
    string(SUBSTRING "${function}" 0 ${split} scope)
    math(EXPR name_start "${split} + 2")
    string(SUBSTRING "${function}" ${name_start} -1 name)
    set(declaration "namespace ${scope} {\n\nconst cairn::shell::AssetTable& ${name}();\n\n}  // namespace ${scope}\n")
  endif()
  file(CONFIGURE OUTPUT ${out_dir}/include/${library}.h @ONLY CONTENT
"#pragma once

// The files of ${folder}, embedded at build time by cairn_embed_assets().

#include \"shell/asset_table.h\"

${declaration}")

  add_custom_command(
    OUTPUT ${out_dir}/${library}.cc
    COMMAND embed_assets ${out_dir}/${library}.cc ${function} ${folder}
    DEPENDS embed_assets ${files} ${out_dir}/files.sha256
    COMMENT "Compressing the files of ${folder}"
    VERBATIM)
  add_library(${library} STATIC ${out_dir}/${library}.cc)
  target_include_directories(${library} PUBLIC ${out_dir}/include)
  target_link_libraries(${library} PUBLIC cairn_shell)
endfunction()
