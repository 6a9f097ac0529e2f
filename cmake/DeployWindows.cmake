# What a MinGW-built rallyxon.exe needs beside it to start on a clean Windows
# machine, as windeployqt lays it out: the Qt libraries it links, the platform,
# style and TLS plugins in their folders, and the compiler's runtime libraries.
# MSVC builds run windeployqt instead (see README.md).

# The MinGW runtime libraries that a program of this compiler loads.
function(rallyxon_mingw_runtime_dlls out)
    set(dlls)
    foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        # The compiler echoes the bare name for a file it does not know.
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "The MinGW runtime library ${name} was not found by ${CMAKE_CXX_COMPILER}")
        endif()
        get_filename_component(path "${path}" REALPATH)
        list(APPEND dlls "${path}")
    endforeach()
    set(${out} ${dlls} PARENT_SCOPE)
endfunction()

# rallyxon_deploy_windows(target): copies the above beside `target` after each build.
function(rallyxon_deploy_windows target)
    rallyxon_mingw_runtime_dlls(runtime)
    set(plugins
        platforms Qt6::QWindowsIntegrationPlugin
        styles Qt6::QWindowsVistaStylePlugin
        tls Qt6::QSchannelBackendPlugin)
    set(dir $<TARGET_FILE_DIR:${target}>)
    set(commands
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> ${runtime} ${dir})
    while(plugins)
        list(POP_FRONT plugins folder plugin)
        if(NOT TARGET ${plugin})
            message(FATAL_ERROR "The Qt plugin ${plugin} is missing from this Qt")
        endif()
        list(APPEND commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/${folder}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}> ${dir}/${folder})
    endwhile()
    add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM COMMAND_EXPAND_LISTS)

    # The same set is what an install (and so the zip of
    # scripts/package-windows.sh) holds: the program and what it loads, nothing
    # a test put beside it.
    install(TARGETS ${target} RUNTIME DESTINATION .)
    install(FILES $<TARGET_RUNTIME_DLLS:${target}> ${runtime} DESTINATION .)
    set(plugins
        platforms Qt6::QWindowsIntegrationPlugin
        styles Qt6::QWindowsVistaStylePlugin
        tls Qt6::QSchannelBackendPlugin)
    while(plugins)
        list(POP_FRONT plugins folder plugin)
        install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${folder})
    endwhile()
endfunction()
