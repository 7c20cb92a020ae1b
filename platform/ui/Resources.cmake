# fm_resources(<target> <file.rc> ...): compiles resource text files with fmrc
# into sources of <target>, so the module that links them owns them. The
# generated code registers with the platform's resource table (and bitmaps
# with the drawing layer), so the target gets platform and platgfx; dialogs
# are loaded through platui, which the target links itself when it shows them.
function(fm_resources target)
  foreach(rc ${ARGN})
    get_filename_component(abs ${rc} ABSOLUTE)
    get_filename_component(base ${rc} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}_res.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND fmrc ${abs} ${out} ${out}.d
      DEPENDS fmrc ${abs}
      DEPFILE ${out}.d
      COMMENT "Resources ${rc}")
    target_sources(${target} PRIVATE ${out})
  endforeach()
  # The property, not target_link_libraries: targets here use either
  # signature, and the two must not be mixed.
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES platform platgfx)
endfunction()
