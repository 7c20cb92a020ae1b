# fm_resources(<target> <file.rc> ...): compiles resource text files with fmrc
# into sources of <target>, so the module that links them owns them. The
# target links platui itself (it loads its resources through it).
function(fm_resources target)
  foreach(rc ${ARGN})
    get_filename_component(abs ${rc} ABSOLUTE)
    get_filename_component(base ${rc} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}_res.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND fmrc ${abs} ${out}
      DEPENDS fmrc ${abs}
      COMMENT "Resources ${rc}")
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
