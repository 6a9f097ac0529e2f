# Checks the update server's base address: https, a host and an optional port,
# nothing else. A plain http address would let anyone on the way hand the
# program an installer to start, so it is refused at configure time.
function(rallyxon_check_update_base_url url)
    set(host "([A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*|\\[[0-9A-Fa-f:.]+\\])")
    if(NOT url MATCHES "^https://${host}(:[0-9]+)?$")
        message(FATAL_ERROR "UPDATE_BASE_URL must be https://host[:port] without a path, got \"${url}\"")
    endif()
endfunction()

# Run as a script (cmake -DUPDATE_BASE_URL=... -P UpdateSettings.cmake), it checks one address.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    rallyxon_check_update_base_url("${UPDATE_BASE_URL}")
endif()
