# nlohmann-json, header-only, as the interface target kqv_json. The cross build finds it among the
# build machine's headers (Debian's nlohmann-json3-dev); only its own folder is put on the include
# path, through a link in the build tree, so no other header of the build machine can leak in.
find_path(KQV_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
    PATHS /usr/include /usr/local/include
    NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
set(kqv_json_include "${PROJECT_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${kqv_json_include}")
if(NOT EXISTS "${kqv_json_include}/nlohmann")
    file(CREATE_LINK "${KQV_NLOHMANN_JSON_INCLUDE}/nlohmann" "${kqv_json_include}/nlohmann" SYMBOLIC)
endif()
add_library(kqv_json INTERFACE)
target_include_directories(kqv_json SYSTEM INTERFACE "${kqv_json_include}")
