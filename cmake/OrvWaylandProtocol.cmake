# orv_wayland_protocol(TARGET XML): a static library with the client code that
# wayland-scanner generates for one protocol description; its header
# (<basename>-client-protocol.h) is on the library's include path.
find_program(ORV_WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(ORV_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(ORV_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

function(orv_wayland_protocol target xml)
    get_filename_component(base ${xml} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
    file(MAKE_DIRECTORY ${out})
    add_custom_command(
        OUTPUT ${out}/${base}-client-protocol.h ${out}/${base}-protocol.c
        COMMAND ${ORV_WAYLAND_SCANNER} client-header ${xml} ${out}/${base}-client-protocol.h
        COMMAND ${ORV_WAYLAND_SCANNER} private-code ${xml} ${out}/${base}-protocol.c
        DEPENDS ${xml}
        VERBATIM)
    add_library(${target} STATIC ${out}/${base}-protocol.c ${out}/${base}-client-protocol.h)
    target_include_directories(${target} PUBLIC ${out})
    target_link_libraries(${target} PUBLIC PkgConfig::ORV_WAYLAND_CLIENT)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
