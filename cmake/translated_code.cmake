# qelt_translated_code(target): compiles a target that holds translated guest code (or guest memory
# accesses of the runtime) the way that code needs:
#   -fnon-call-exceptions            a guest memory fault unwinds out of the faulting function as an exception
#   -fno-reorder-blocks-and-partition  no .cold clones, so a host address maps to its recomp:: symbol
#   -ffp-contract=off, no fast-math   guest floating point rounds each operation
# and exports the recomp::f_ and recomp::b_ symbols from every executable it ends up in, for dladdr.
set(QELT_RECOMP_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/recomp_symbols.list)

function(qelt_translated_code target)
  target_compile_options(${target} PRIVATE
    -fnon-call-exceptions -fno-reorder-blocks-and-partition -ffp-contract=off -fno-fast-math)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${QELT_RECOMP_SYMBOLS}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QELT_RECOMP_SYMBOLS})
  else()
    target_link_options(${target} INTERFACE "LINKER:--dynamic-list=${QELT_RECOMP_SYMBOLS}")
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${QELT_RECOMP_SYMBOLS})
  endif()
endfunction()
