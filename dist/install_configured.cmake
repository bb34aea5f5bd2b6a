# Run by `cmake --install` (install(CODE) in dist/CMakeLists.txt): writes
# the files that name the installed binary with the prefix of this install,
# which `cmake --install --prefix DIR` may choose after configuring.
#   ZZ_SOURCE, ZZ_UNIT, ZZ_BINDIR, ZZ_DATADIR come from the caller.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${ZZ_BINDIR}")
  set(bindir "${ZZ_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${ZZ_BINDIR}")
endif()
set(ZZ_BINARY "${bindir}/zavizar")
set(ZZ_LAUNCHER "${bindir}/zavizar-launcher")

function(zz_put template destination)
  configure_file("${template}" "${root}/${destination}" @ONLY)
  message(STATUS "Installing: ${root}/${destination}")
endfunction()

zz_put("${ZZ_SOURCE}/zavizar.desktop.in" "${ZZ_DATADIR}/applications/zavizar.desktop")
zz_put("${ZZ_SOURCE}/org.zavizar.manager.policy.in" "${ZZ_DATADIR}/polkit-1/actions/org.zavizar.manager.policy")
zz_put("${ZZ_SOURCE}/zavizar-launcher.in" "${ZZ_BINDIR}/zavizar-launcher")
file(CHMOD "${root}/${ZZ_BINDIR}/zavizar-launcher" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The unit in dist/ names /usr/local/bin.
file(READ "${ZZ_UNIT}" unit)
string(REPLACE "/usr/local/bin/zavizar" "${ZZ_BINARY}" unit "${unit}")
file(WRITE "${root}/lib/systemd/system/zavizar-monitor.service" "${unit}")
message(STATUS "Installing: ${root}/lib/systemd/system/zavizar-monitor.service")
