# nlohmann-json is header-only. The Windows cross build finds no package of its own, so it takes
# the build machine's copy of the library's headers, alone in a folder of the build tree (the
# rest of /usr/include must not reach the cross compiler).
find_package(nlohmann_json 3.10 CONFIG QUIET)
if(NOT nlohmann_json_FOUND)
    find_path(KQV_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
              PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KQV_NLOHMANN_JSON_INCLUDE)
        message(FATAL_ERROR "nlohmann-json not found: install nlohmann-json3-dev (scripts/packages/base.txt)")
    endif()
    set(kqv_nlohmann_copy "${PROJECT_BINARY_DIR}/nlohmann-json/include")
    file(COPY "${KQV_NLOHMANN_JSON_INCLUDE}/nlohmann" DESTINATION "${kqv_nlohmann_copy}")
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${kqv_nlohmann_copy}")
endif()
