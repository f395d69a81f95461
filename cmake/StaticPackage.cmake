# An imported target named `target` for the pkg-config module `module` that links the module's
# static libraries (libm stays the C library's), so that the Linux plug-in needs none of them on
# the user's system.
function(kqv_static_package target module)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(${target} REQUIRED ${module})
    set(libraries)
    foreach(library IN LISTS ${target}_STATIC_LIBRARIES)
        if(library STREQUAL "m")
            list(APPEND libraries m)
            continue()
        endif()
        find_library(KQV_STATIC_${library} NAMES lib${library}.a
                     HINTS ${${target}_STATIC_LIBRARY_DIRS})
        if(NOT KQV_STATIC_${library})
            message(FATAL_ERROR "lib${library}.a, needed by ${module}, was not found")
        endif()
        list(APPEND libraries ${KQV_STATIC_${library}})
    endforeach()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${${target}_STATIC_INCLUDE_DIRS}"
        INTERFACE_COMPILE_OPTIONS "${${target}_STATIC_CFLAGS_OTHER}"
        INTERFACE_LINK_LIBRARIES "${libraries}")
endfunction()
