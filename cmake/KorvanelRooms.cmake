# The app's rooms and the one direction they depend in (docs/architecture.md). A library's room
# is the first folder under app/src it is defined in; libs/ is below every room.
#
#   floor 0  libs/
#   floor 1  protocol, platform
#   floor 2  application
#   floor 3  runtime, infra      (side by side: neither uses the other)
#   floor 4  interface
#   floor 5  bootstrap
#
# korvanel_check_rooms() runs once everything is defined and stops the configuration when a
# library links one on its own floor in another room, or one on a higher floor. Tests and
# programs are not libraries and may link anything.

set(KORVANEL_ROOM_FLOORS protocol 1 platform 1 application 2 runtime 3 infra 3 interface 4
    bootstrap 5)

# The room of the folder `dir` in `out` ("libs" for libs/, empty outside both).
function(korvanel_room_of dir out)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${dir}")
  set(room "")
  if(relative MATCHES "^libs(/|$)")
    set(room libs)
  elseif(relative MATCHES "^app/src/([^/]+)")
    set(room "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${room}" PARENT_SCOPE)
endfunction()

function(korvanel_floor_of room out)
  set(floor "")
  if(room STREQUAL "libs")
    set(floor 0)
  else()
    list(FIND KORVANEL_ROOM_FLOORS "${room}" index)
    if(index GREATER_EQUAL 0)
      math(EXPR index "${index} + 1")
      list(GET KORVANEL_ROOM_FLOORS ${index} floor)
    endif()
  endif()
  set(${out} "${floor}" PARENT_SCOPE)
endfunction()

# Every target defined in `dir` and the folders below it.
function(korvanel_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    korvanel_targets_below("${child}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The message for `user` (in `user_room`) linking `used` (in `used_room`), or empty when the
# link goes down.
function(korvanel_room_violation user user_room used used_room out)
  set(text "")
  korvanel_floor_of("${user_room}" user_floor)
  korvanel_floor_of("${used_room}" used_floor)
  if(NOT user_floor STREQUAL "" AND NOT used_floor STREQUAL ""
     AND NOT user_room STREQUAL used_room AND used_floor GREATER_EQUAL user_floor)
    if(used_floor EQUAL user_floor)
      set(why "a room on the same floor, which it must not use")
    else()
      set(why "a higher floor")
    endif()
    set(text "${user} (${user_room}, floor ${user_floor}) links ${used} (${used_room}, floor ${used_floor}): ${why}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(korvanel_check_rooms)
  korvanel_targets_below("${PROJECT_SOURCE_DIR}" targets)
  set(violations "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    korvanel_room_of("${dir}" room)
    if(room STREQUAL "")
      continue()
    endif()
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(used IN LISTS links interface_links)
      if(NOT used OR NOT TARGET "${used}")
        continue()
      endif()
      get_target_property(aliased "${used}" ALIASED_TARGET)
      if(aliased)
        set(used "${aliased}")
      endif()
      get_target_property(imported "${used}" IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(used_dir "${used}" SOURCE_DIR)
      korvanel_room_of("${used_dir}" used_room)
      korvanel_room_violation(${target} "${room}" ${used} "${used_room}" text)
      if(text)
        list(APPEND violations "${text}")
      endif()
    endforeach()
  endforeach()
  if(violations)
    list(REMOVE_DUPLICATES violations)
    list(JOIN violations "\n  " listed)
    message(FATAL_ERROR "The app's rooms depend one way (docs/architecture.md); these links "
                        "climb:\n  ${listed}")
  endif()
endfunction()
