# cmake -DWEB_DIR=<dir> -DOUTPUT=<file.cpp> -P EmbedWebAssets.cmake
#
# Writes a C++ source holding every file of WEB_DIR as a byte array, in a
# table sorted by path. app.js and style.css are served as
# assets/index-<hash>.js and assets/index-<hash>.css (the first eight hex
# digits of their SHA-256), and index.html is rewritten to name them, so a
# browser never mixes a page with the script of another build.

file(GLOB files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)

file(SHA256 ${WEB_DIR}/app.js js_hash)
file(SHA256 ${WEB_DIR}/style.css css_hash)
string(SUBSTRING ${js_hash} 0 8 js_hash)
string(SUBSTRING ${css_hash} 0 8 css_hash)
set(js_name "assets/index-${js_hash}.js")
set(css_name "assets/index-${css_hash}.css")

get_filename_component(out_dir ${OUTPUT} DIRECTORY)
set(page ${out_dir}/index.html.embedded)
file(READ ${WEB_DIR}/index.html html)
string(REPLACE "/assets/app.js" "/${js_name}" html "${html}")
string(REPLACE "/assets/style.css" "/${css_name}" html "${html}")
file(WRITE ${page} "${html}")

set(paths "")
foreach(f IN LISTS files)
  if(f STREQUAL "app.js")
    list(APPEND paths "${js_name}")
  elseif(f STREQUAL "style.css")
    list(APPEND paths "${css_name}")
  else()
    list(APPEND paths "${f}")
  endif()
endforeach()
list(SORT paths COMPARE STRING)

set(arrays "")
set(table "")
set(n 0)
foreach(path IN LISTS paths)
  if(path STREQUAL js_name)
    set(source ${WEB_DIR}/app.js)
  elseif(path STREQUAL css_name)
    set(source ${WEB_DIR}/style.css)
  elseif(path STREQUAL "index.html")
    set(source ${page})
  else()
    set(source ${WEB_DIR}/${path})
  endif()
  file(READ ${source} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One spare byte, so an empty file is still a valid array.
  string(APPEND arrays "const unsigned char asset_${n}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${path}\", {asset_${n}, ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()

set(text "// Generated from the viewer's web files; do not edit.\n#include \"viewer/assets.hpp\"\n\nnamespace quarn::viewer {\nnamespace {\n\n${arrays}\nconst EmbeddedAsset table[] = {\n${table}};\n\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() { return table; }\n\n}  // namespace quarn::viewer\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
