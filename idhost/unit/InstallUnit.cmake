# Install step of the service's unit file: the unit staged at build time,
# with the installed program's path in place of the stand-in, into
# lib/systemd/system of the prefix. Given by the install code:
#   FM_UNIT_STAGED           the staged unit
#   FM_UNIT_PROGRAM_STANDIN  the program path it names
#   FM_UNIT_PROGRAM          the installed program
if(NOT EXISTS "${FM_UNIT_STAGED}")
  message(FATAL_ERROR "The service's unit file was not staged (${FM_UNIT_STAGED}): build first.")
endif()
# As the unit writer takes a program path: no quote or line break, and
# quoted when it holds a blank.
set(exec "${FM_UNIT_PROGRAM}")
if(exec MATCHES "[\"\r\n]")
  message(FATAL_ERROR "The service's program path '${exec}' cannot stand in a unit file.")
endif()
if(exec MATCHES "[ \t]")
  set(exec "\"${exec}\"")
endif()
file(READ "${FM_UNIT_STAGED}" unit)
set(line "\nExecStart=${FM_UNIT_PROGRAM_STANDIN}\n")
string(FIND "${unit}" "${line}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The staged unit ${FM_UNIT_STAGED} names no program to replace.")
endif()
string(REPLACE "${line}" "\nExecStart=${exec}\n" unit "${unit}")
# Written beside its place under another name, then installed as any file
# (DESTDIR, the manifest); the other name goes again.
set(folder "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
set(written "$ENV{DESTDIR}${folder}/.IdHost.service.new")
file(WRITE "${written}" "${unit}")
file(INSTALL DESTINATION "${folder}" TYPE FILE RENAME IdHost.service FILES "${written}")
file(REMOVE "${written}")
