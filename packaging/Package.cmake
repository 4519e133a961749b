# cpack -G DEB in the build tree: a Debian package of what `cmake --install` installs, under /usr.
set(CPACK_PACKAGE_NAME logreport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "logreport developers <logreport@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report of the error pages in web-server access logs")
set(CPACK_PACKAGE_DESCRIPTION
    "logreport reads web-server access logs (Common, Combined, with a virtual host, W3C; plain or
gzip) and writes one self-contained HTML report of every request that ended with a status above
200, counted per status and URL, most hits first. With a state file the counts accumulate over
nightly runs, and a log that was already read is never counted twice. Comes with a man page,
bash completion, an example settings file and a systemd service and timer.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the binaries' own needs; the private library is found in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
