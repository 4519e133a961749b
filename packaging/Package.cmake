# cpack -G DEB in the build tree: a Debian package of what `cmake --install` installs, under /usr,
# with the settings file in /etc/logreport as a conffile.
set(CPACK_PACKAGE_NAME logreport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "logreport developers <logreport@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report of the errors and broken links in web-server access logs")
# Lines of at most 72 characters: Debian shows them indented by one blank.
set(CPACK_PACKAGE_DESCRIPTION
    "logreport reads web-server access logs (Common, Combined, with a
virtual host, W3C; plain or gzip) and writes one self-contained HTML
report of three sections: the requests per status with the error rate
and a chart over time, the broken links with where they come from and
since when, and every request that ended with a status above 200,
counted per status and URL. With a state file the counts accumulate
over nightly runs, and a log that was already read is never counted
twice. It also exports the tables as JSON, CSV or TSV and writes
metrics for the Prometheus node exporter.
.
The package reads its settings from /etc/logreport/logreport.conf,
makes the system user logreport (in group adm, which may read the web
servers' logs) and its state directory /var/lib/logreport, and comes
with a man page, bash completion and an example systemd service and
timer for the nightly run.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the binaries' own needs; the private library is found in the package itself.
# adduser makes the system user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The maintainer scripts are ours: the library is private, so no ldconfig call.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
