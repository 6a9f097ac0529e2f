# The program's version comes from project(VERSION major.hh): the version notes
# speak in hundredths (1.01 is 101), so the minor part is exactly two digits.
if(NOT PROJECT_VERSION MATCHES "^([0-9]+)\\.([0-9][0-9])$")
    message(FATAL_ERROR "The project version must read major.hh (two digits after the point): ${PROJECT_VERSION}")
endif()
math(EXPR RALLYXON_VERSION_HUNDREDTHS "${CMAKE_MATCH_1} * 100 + 1${CMAKE_MATCH_2} - 100")

# rallyxon_version_header(target): gives `target` the generated rallyxonversion.h.
function(rallyxon_version_header target)
    set(dir ${CMAKE_BINARY_DIR}/generated)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/rallyxonversion.h.in ${dir}/rallyxonversion.h @ONLY)
    target_include_directories(${target} PUBLIC ${dir})
endfunction()
