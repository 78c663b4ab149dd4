# The four builds and their digest texts as constant data (krx_embedded).
#
# The builds go into the library whole, by the assembler's .incbin, and the
# table EMBEDDED_BUILDS is emitted beside them in the assembler too: relocated
# data in .data.rel.ro, so nothing runs when the module is loaded.

set(KRX_SHA256_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/sha256_file.cmake)

# The file that the MODULE library <target> is linked to, as a plain path
# (OBJECT_DEPENDS takes no generator expressions).
function(krx_module_file out target)
  get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(prefix STREQUAL "prefix-NOTFOUND")
    set(prefix ${CMAKE_SHARED_MODULE_PREFIX})
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(suffix STREQUAL "suffix-NOTFOUND")
    set(suffix ${CMAKE_SHARED_MODULE_SUFFIX})
  endif()
  set(${out} ${dir}/${prefix}${name}${suffix} PARENT_SCOPE)
endfunction()

# krx_add_embedded(<target> PREFIX <prefix>)
# Makes the static library <target> whose EMBEDDED_BUILDS holds the builds
# <prefix>_v4, _v3, _v2, _v1 in that order, each with the SHA-256 text of its
# own file computed when it is built.
function(krx_add_embedded target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PREFIX" "")
  if(NOT ARG_PREFIX)
    message(FATAL_ERROR "krx_add_embedded(${target}) needs PREFIX")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(data "")
  set(table "")
  set(depends "")
  foreach(level 4 3 2 1)
    set(build ${ARG_PREFIX}_v${level})
    set(digest ${dir}/v${level}.sha256)
    add_custom_command(
      OUTPUT ${digest}
      COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:${build}> -DOUTPUT=${digest}
              -P ${KRX_SHA256_SCRIPT}
      DEPENDS ${build} ${KRX_SHA256_SCRIPT}
      COMMENT "SHA-256 of ${build}"
      VERBATIM)
    krx_module_file(build_file ${build})
    list(APPEND depends ${digest} ${build_file})
    # Each build starts on a page, so the one write that copies it into a
    # memory file or a cache copy reads whole source pages in step with the
    # destination's (a build at an odd offset writes about 6% slower).
    string(APPEND data
      "    .balign 4096\n"
      ".Lbytes_v${level}:\n"
      "    .incbin \"$<TARGET_FILE:${build}>\"\n"
      ".Lbytes_end_v${level}:\n"
      ".Lhex_v${level}:\n"
      "    .incbin \"${digest}\"\n"
      ".Lhex_end_v${level}:\n")
    string(APPEND table
      "    .quad .Lhex_v${level}\n"
      "    .quad .Lhex_end_v${level} - .Lhex_v${level}\n"
      "    .quad .Lbytes_v${level}\n"
      "    .quad .Lbytes_end_v${level} - .Lbytes_v${level}\n"
      "    .byte ${level}\n"
      "    .zero 7\n")
  endforeach()
  set(asm ${dir}/embedded_builds.S)
  file(GENERATE OUTPUT ${asm} CONTENT
"/* Generated: the four builds and their SHA-256 texts. */
    .section .rodata.krx_builds,\"a\",@progbits
${data}
    .section .data.rel.ro,\"aw\",@progbits
    .balign 8
    .globl EMBEDDED_BUILDS
    .hidden EMBEDDED_BUILDS
    .type EMBEDDED_BUILDS, @object
    .size EMBEDDED_BUILDS, 160
EMBEDDED_BUILDS:
${table}
    .section .note.GNU-stack,\"\",@progbits
")
  add_library(${target} STATIC ${asm} ${dir}/v4.sha256 ${dir}/v3.sha256 ${dir}/v2.sha256
                               ${dir}/v1.sha256)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${depends}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

krx_add_embedded(krx_embedded PREFIX krx_build)
