# The Debian package: cpack -G DEB in the build tree. Its shared-library dependencies
# are found by dpkg-shlibdeps; adduser and setcap are what the postinst runs.
set(CPACK_PACKAGE_NAME tavnik)
set(CPACK_PACKAGE_VENDOR "The Tavnik authors")
set(CPACK_PACKAGE_CONTACT "Tavnik maintainers <maintainers@tavnik.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop viewer and editor of the kernel's IPv4 ARP cache")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavnik lists every entry of the kernel's IPv4 ARP cache (the neighbour
table) in a small Qt window: IP address, MAC address, whether the entry is
completed, permanent or published (proxy ARP), and the seconds since it was
last used. Entries can be added, changed, deleted and purged, each on the
interface that holds it.

The window never runs with privilege. Changes go through tavnik-helper, a
small program with the file capability cap_net_admin that only root and the
members of the group tavnik may run. An administrator lets a user change the
table by adding the user to that group.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin")
# The makers named in the tooltips come from ieee-data's IEEE registries; without it they
# are left out. qt6-wayland lets the window open on a Wayland desktop without XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ieee-data, qt6-wayland")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Directories are made with the builder's umask otherwise (a Debian user's 0002 gives
# 0775, which Debian's policy does not allow): cmake --install's and the package's alike.
set(TAVNIK_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TAVNIK_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TAVNIK_DIRECTORY_PERMISSIONS})
# tavnik-helper's place in the package, for its postinst.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
    set(TAVNIK_PACKAGE_HELPER "${CMAKE_INSTALL_LIBEXECDIR}/tavnik/tavnik-helper")
else()
    set(TAVNIK_PACKAGE_HELPER "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tavnik/tavnik-helper")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/postinst.in ${PROJECT_BINARY_DIR}/packaging/postinst
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
