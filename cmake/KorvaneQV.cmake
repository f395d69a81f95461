# Build settings shared by every target of the project.

# Sanitizers for the whole build, SDK included: "address,undefined" or "thread".
set(KQV_SANITIZERS "" CACHE STRING "Comma-separated -fsanitize list for the whole build")
if(KQV_SANITIZERS)
    add_compile_options(-fsanitize=${KQV_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${KQV_SANITIZERS})
endif()

# Warnings apply to the project's own targets only, not to the dependencies built beside them.
function(kqv_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A GoogleTest executable registered with CTest; its one label (LABELS) goes to every test it
# holds. One only: gtest_discover_tests would flatten a list into stray test properties. Tests
# that share a RESOURCE_LOCK never run at the same time. With X_DISPLAY each test runs on a
# virtual X display of its own (xvfb-run).
function(kqv_add_test name)
    cmake_parse_arguments(ARG "X_DISPLAY" "LABELS;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kqv_add_test(${name}): unexpected ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_X_DISPLAY)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "bash;${PROJECT_SOURCE_DIR}/tests/support/with-x-display.sh")
    endif()
    kqv_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" ${lock})
    # The whole program once more, every case in one process, as a developer runs it: a case
    # that leaves something behind for the next one fails here, not only in someone's terminal.
    # Through the target, so its emulator (the X display, wine) runs it as it runs each case.
    add_test(NAME whole:${name} COMMAND ${name})
    set_tests_properties(whole:${name} PROPERTIES LABELS "${ARG_LABELS}" ${lock})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/StaticPackage.cmake)
