# The Debian package's layout, which debian/rules builds with debhelper
# (`dpkg-buildpackage -us -uc -b`): the same CMake install rules as every
# other build, with no second list of the files to keep in step.
#
#   /usr/lib/pelnok/pelnok      the program; /usr/bin/pelnok links to it, so
#                               that its directory is /usr/lib/pelnok
#   /usr/lib/pelnok/pelnok.ini  a link to /etc/pelnok/pelnok.ini
#   /etc/pelnok/hook.conf       the hook's settings (the comment file's path)
#   /usr/bin/zipadd             the archiver it names
#   /usr/sbin/pelnok-check      checks a site's set-up, item by item
#   /usr/sbin/pelnok-watch      runs the upload hook for servers without one;
#                               its unit, /etc/default/pelnok-watch, and the
#                               generator that makes its directories
#                               writable for the fenced unit
#   /usr/share/pelnok/          the upload servers' hook, ProFTPD's configuration
#   /usr/share/doc/pelnok/      README, sample configurations
#   /usr/share/man/             pelnok(1), zipadd(1), pelnok-watch(8), pelnok-check(8)
# debhelper adds the rest: the files in /etc as conffiles, the unit's
# handling (debian/rules), the changelog, the copyright, and the user
# _zipadd (debian/pelnok.postinst).

set(staging ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${staging})
file(CREATE_LINK ../lib/pelnok/pelnok ${staging}/pelnok SYMBOLIC)
file(CREATE_LINK /etc/pelnok/pelnok.ini ${staging}/pelnok.ini SYMBOLIC)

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
install(PROGRAMS examples/pelnok-check.sh DESTINATION sbin RENAME pelnok-check)
install(FILES examples/proftpd/pelnok.conf DESTINATION share/pelnok RENAME proftpd.conf)
install(FILES README.md NEWS.md DESTINATION share/doc/pelnok)
install(FILES docs/pelnok.md docs/uploads.md docs/watcher.md docs/zipadd.md DESTINATION share/doc/pelnok/docs)
install(FILES examples/linux/pelnok.ini DESTINATION share/doc/pelnok/examples/linux)
install(FILES examples/windows/pelnok.ini DESTINATION share/doc/pelnok/examples/windows)

install(FILES packaging/pelnok.1 packaging/zipadd.1 DESTINATION share/man/man1)
install(FILES packaging/pelnok-watch.8 packaging/pelnok-check.8 DESTINATION share/man/man8)
