# The Debian package: `cmake --preset package && cmake --build --preset
# package && cpack --config build/package/CPackConfig.cmake` makes
# pelnok_<version>_amd64.deb. CPack, not debhelper: the package comes from the
# same CMake install rules as every other build, with no second description
# of the files to keep in step, and builds with what the tests already need.
#
#   /usr/lib/pelnok/pelnok      the program; /usr/bin/pelnok links to it, so
#                               that its directory is /usr/lib/pelnok
#   /usr/lib/pelnok/pelnok.ini  a link to /etc/pelnok/pelnok.ini, a conffile
#   /etc/pelnok/hook.conf       the hook's settings (the comment file's path), a conffile
#   /usr/bin/zipadd             the archiver it names
#   /usr/sbin/pelnok-watch      runs the upload hook for servers without one;
#                               its unit, disabled, /etc/default/pelnok-watch,
#                               and the generator that makes its directories
#                               writable for the fenced unit
#   /usr/share/pelnok/          the upload servers' hook, ProFTPD's configuration
#   /usr/share/doc/pelnok/      README, sample configurations, copyright, changelog
#   /usr/share/man/man1/        pelnok(1), zipadd(1)
# and the system user _zipadd, which the RAR archiver runs as when zipadd
# runs as root (created by postinst where missing, removed by postrm on
# purge where postinst made it). The maintainer scripts manage the unit as
# debhelper's dh_installsystemd --no-enable --no-start would.

set(PELNOK_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the package")
set(staging ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${staging})
file(CREATE_LINK ../lib/pelnok/pelnok ${staging}/pelnok SYMBOLIC)
file(CREATE_LINK /etc/pelnok/pelnok.ini ${staging}/pelnok.ini SYMBOLIC)
file(WRITE ${staging}/conffiles "/etc/pelnok/pelnok.ini\n/etc/pelnok/hook.conf\n/etc/default/pelnok-watch\n")

install(TARGETS pelnok RUNTIME DESTINATION lib/pelnok)
install(FILES ${staging}/pelnok DESTINATION bin)
install(FILES ${staging}/pelnok.ini DESTINATION lib/pelnok)
install(FILES packaging/pelnok.ini DESTINATION /etc/pelnok)
# The hook's settings; the site's comment file goes beside them, /etc/pelnok/comment.txt.
install(FILES packaging/hook.conf DESTINATION /etc/pelnok)
install(TARGETS zipadd RUNTIME DESTINATION bin)
install(TARGETS pelnok-watch RUNTIME DESTINATION sbin)
# The watcher's unit, disabled until a site names its directories and enables it.
install(FILES packaging/pelnok-watch.service DESTINATION /lib/systemd/system)
# It sees the system read-only but for the directories it watches, which this generator makes writable.
install(PROGRAMS packaging/pelnok-watch-generator DESTINATION /lib/systemd/system-generators)
install(FILES packaging/pelnok-watch.default DESTINATION /etc/default RENAME pelnok-watch)
install(PROGRAMS examples/upload-hook.sh DESTINATION share/pelnok)
install(FILES examples/proftpd/pelnok.conf DESTINATION share/pelnok RENAME proftpd.conf)
install(FILES README.md packaging/copyright DESTINATION share/doc/pelnok)
install(FILES examples/linux/pelnok.ini DESTINATION share/doc/pelnok/examples/linux)
install(FILES examples/windows/pelnok.ini DESTINATION share/doc/pelnok/examples/windows)

# Compressed as Debian wants them: gzip -9, without a time stamp.
foreach(source packaging/pelnok.1 packaging/zipadd.1 packaging/pelnok-watch.8 packaging/changelog.Debian)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${staging}/${name}.gz
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${staging}/${name}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  list(APPEND compressed ${staging}/${name}.gz)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${compressed})
install(FILES ${staging}/pelnok.1.gz ${staging}/zipadd.1.gz DESTINATION share/man/man1)
install(FILES ${staging}/pelnok-watch.8.gz DESTINATION share/man/man8)
install(FILES ${staging}/changelog.Debian.gz DESTINATION share/doc/pelnok)
install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME pelnok)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelnok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PELNOK_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pelnok developers <pelnok@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "adds a site's comment file to uploaded ZIP and RAR archives")
# The long description; CPack puts the summary before it, indents its lines
# and writes the empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "An FTP site runs pelnok once for every uploaded ZIP or RAR archive: it
starts the archiver named in /etc/pelnok/pelnok.ini in the background to add
the site's comment file to the archive, and ends at once.

zipadd, the archiver it starts on Linux, rewrites uploads that others may be
using at the same moment without losing, exposing or inflating them: ZIP
archives itself, RAR archives through the RAR archiver (the package rar, in
the non-free component). A hook for pure-ftpd's upload script and ProFTPD's
mod_exec comes with it, and pelnok-watch, a service that runs the hook for
servers without one (vsftpd, OpenSSH's sftp-server).")
# RAR archives need the RAR archiver, which is not free software.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS rar)
# The maintainer scripts create and remove the archiver's user with adduser,
# and manage the unit with init-system-helpers' deb-systemd-helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
# Dependencies as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${staging}/conffiles ${PROJECT_SOURCE_DIR}/packaging/postinst
                                      ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
