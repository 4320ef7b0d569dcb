# Z80 test and fixture programs are assembled from source at build time with pasmo.
#   kivo_z80_program(<target> <source.asm> [EQU name=value ...])
# produces ${KIVO_ASM_DIR}/<target>.bin and a target <target> that builds it.
find_program(PASMO pasmo REQUIRED)
set(KIVO_ASM_DIR ${CMAKE_BINARY_DIR}/asm)
file(MAKE_DIRECTORY ${KIVO_ASM_DIR})

function(kivo_z80_program name source)
  get_filename_component(src ${source} ABSOLUTE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set(out ${KIVO_ASM_DIR}/${name}.bin)
  set(equs)
  set(args ${ARGN})
  list(LENGTH args n)
  if(n GREATER 0)
    list(REMOVE_AT args 0) # the EQU keyword
    foreach(e ${args})
      string(REPLACE "=" ";" kv ${e})
      list(GET kv 0 k)
      list(GET kv 1 v)
      list(APPEND equs -E ${k}=${v})
    endforeach()
  endif()
  # pasmo writes no dependency list: a program depends on the include files of its folder.
  file(GLOB includes ${srcdir}/*.inc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${PASMO} --bin ${equs} -I ${srcdir} ${src} ${out}
    DEPENDS ${src} ${includes}
    WORKING_DIRECTORY ${srcdir}
    COMMENT "Assembling ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
