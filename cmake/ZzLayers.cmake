# One library per source folder, and the arrows between them pointing one
# way:
#
#   device  <-  monitor  <-  features (firmware, smart, notify, hybrid)  <-  app  <-  ui
#
# zz_layer_library(<name> <level> <sources>...) makes the folder's library
# (a folder may split off a part without Qt, which its main library links).
# Its headers are reachable as "<folder>/<header>.h" only through an include
# root that holds nothing but this folder, so a library sees the headers of
# what it links and no others: a lower layer that includes a higher one's
# header fails to compile.  zz_check_layers() (called at the end of the top
# level) walks every library's link closure and stops the configuration when
# an arrow points the wrong way or a forbidden package appears.

# Platform files are chosen here, never by #ifdef in shared code: each
# folder lists its "<name>_posix.cpp" or "<name>_win.cpp" through
# ZZ_PLATFORM_SUFFIX.  Set here, so every project that builds the layers
# (the top level, the kernel-stack test's tests/kernel) gets it.
if(WIN32)
  set(ZZ_PLATFORM_SUFFIX win)
else()
  set(ZZ_PLATFORM_SUFFIX posix)
endif()

set(ZZ_LEVEL_device 0)
set(ZZ_LEVEL_monitor 1)
set(ZZ_LEVEL_feature 2)
set(ZZ_LEVEL_app 3)
set(ZZ_LEVEL_ui 4)

function(zz_layer_library name level)
  if(NOT DEFINED ZZ_LEVEL_${level})
    message(FATAL_ERROR "${name}: unknown layer '${level}'")
  endif()
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  add_library(${name} STATIC ${ARGN})
  set(root "${CMAKE_BINARY_DIR}/layer-include/${folder}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${name} PUBLIC "${root}")
  set_target_properties(${name} PROPERTIES ZZ_LEVEL ${ZZ_LEVEL_${level}} ZZ_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY ZZ_LAYER_LIBRARIES ${name})
  if(level STREQUAL "feature")
    # The application core links every feature library.
    set_property(GLOBAL APPEND PROPERTY ZZ_FEATURE_LIBRARIES ${name})
  endif()
endfunction()

# Packages a layer may not use at all, by level.
set(ZZ_FORBIDDEN_0 "^Qt[0-9]*::" "UDEV" "^zz_(sim|emulator)$")                              # device: standard C++ only
set(ZZ_FORBIDDEN_1 "^Qt[0-9]*::(Gui|Widgets)$" "UDEV" "^zz_(sim|emulator)$")                # monitor: no widgets
set(ZZ_FORBIDDEN_2 "^Qt[0-9]*::(Gui|Widgets)$" "UDEV" "^zz_(sim|emulator)$")                # features: no widgets
set(ZZ_FORBIDDEN_3 "^Qt[0-9]*::(Gui|Widgets)$" "^zz_(sim|emulator)$")                       # app: no widgets
set(ZZ_FORBIDDEN_4 "^zz_(sim|emulator)$")                                                  # ui

function(_zz_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS libs ilibs)
      if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(zz_check_layers)
  get_property(libraries GLOBAL PROPERTY ZZ_LAYER_LIBRARIES)
  foreach(lib IN LISTS libraries)
    get_target_property(level ${lib} ZZ_LEVEL)
    get_target_property(folder ${lib} ZZ_FOLDER)
    _zz_link_closure(${lib} closure)
    foreach(dep IN LISTS closure)
      if(TARGET ${dep})
        get_target_property(dlevel ${dep} ZZ_LEVEL)
        get_target_property(dfolder ${dep} ZZ_FOLDER)
        # A folder's own Qt-free part (zz_settings_store, zz_app_platform)
        # stands below the folder's main library.
        if(dlevel EQUAL level AND dfolder STREQUAL folder)
          continue()
        endif()
        if(dlevel AND NOT dlevel MATCHES "NOTFOUND$" AND dlevel GREATER_EQUAL level)
          message(FATAL_ERROR "Layer violation: ${lib} (level ${level}) depends on ${dep} (level ${dlevel}); "
                              "the arrows point device <- monitor <- features <- app <- ui")
        endif()
      endif()
      foreach(pattern IN LISTS ZZ_FORBIDDEN_${level})
        if(dep MATCHES "${pattern}")
          message(FATAL_ERROR "Layer violation: ${lib} may not depend on ${dep}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
