# orv_wayland_protocol(<target> <xml>): generates the client header and the interface
# code of a Wayland protocol with wayland-scanner and compiles them into <target>, whose
# users include the header as "<name>-client-protocol.h".
find_program(ORV_WAYLAND_SCANNER wayland-scanner REQUIRED)
if(NOT TARGET PkgConfig::ORV_WAYLAND_CLIENT)
    pkg_check_modules(ORV_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
endif()
pkg_get_variable(ORV_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

function(orv_wayland_protocol target xml)
    get_filename_component(name ${xml} NAME_WE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(OUTPUT ${dir}/${name}-client-protocol.h
        COMMAND ${ORV_WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
        DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${dir}/${name}-protocol.c
        COMMAND ${ORV_WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
        DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c)
    target_include_directories(${target} PUBLIC ${dir})
endfunction()

# orv_wayland_protocol_library(<target> <xml>): the same as a static library of its own,
# for a protocol that several libraries of one back end use.
function(orv_wayland_protocol_library target xml)
    add_library(${target} STATIC)
    orv_wayland_protocol(${target} ${xml})
    target_link_libraries(${target} PUBLIC PkgConfig::ORV_WAYLAND_CLIENT)
endfunction()
