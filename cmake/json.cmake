# nlohmann-json, the JSON library of qzcheck's report, as the target qz_json.
# It is a header-only package for every architecture: a cross build (the
# Windows one) takes its headers from the build machine, copied into the
# build tree, so that no other header of the build machine comes along.
find_package(nlohmann_json 3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_library(qz_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  get_target_property(qz_json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  file(COPY ${qz_json_include}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-include)
  target_include_directories(qz_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-include)
else()
  target_link_libraries(qz_json INTERFACE nlohmann_json::nlohmann_json)
endif()
