# SPDX-License-Identifier: GPL-3.0-or-later
# Run by `cmake --install` (install(SCRIPT) in CMakeLists.txt): writes the desktop menus' entry
# and the launcher it runs in the terminal window, both naming installed paths, those under the
# prefix installed to, which `cmake --install --prefix` may give only now. Given:
# ZIFFERKAUZ_SOURCE_DIR and the install folders ZIFFERKAUZ_BINDIR, ZIFFERKAUZ_LIBEXECDIR,
# ZIFFERKAUZ_DATADIR and ZIFFERKAUZ_DOCDIR, relative to the prefix or absolute.

function(zk_installed_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A path as one word of a desktop entry's Exec line: quoted where it holds a reserved character,
# and then escaped as every string value is.
function(zk_exec_word out path)
  if(path MATCHES "^[A-Za-z0-9/._+,:=@%-]+$")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${path}")
  string(REPLACE "\\" "\\\\" quoted "\"${quoted}\"")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

# The template with its @...@ names filled in, written to `path` under DESTDIR as an installed
# file would be: said, and listed in the install manifest.
function(zk_install_filled template path permissions)
  file(READ "${ZIFFERKAUZ_SOURCE_DIR}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  set(target "$ENV{DESTDIR}${path}")
  message(STATUS "Installing: ${target}")
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${target}" "${text}")
  file(CHMOD "${target}" PERMISSIONS ${permissions})
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${target}" PARENT_SCOPE)
endfunction()

zk_installed_path(zk_bindir "${ZIFFERKAUZ_BINDIR}")
zk_installed_path(zk_libexecdir "${ZIFFERKAUZ_LIBEXECDIR}")
zk_installed_path(zk_datadir "${ZIFFERKAUZ_DATADIR}")
zk_installed_path(zk_docdir "${ZIFFERKAUZ_DOCDIR}")
set(zk_window "${zk_libexecdir}/zifferkauz/window")

# The launcher names the trainer in single quotes.
string(REPLACE "'" "'\\''" ZIFFERKAUZ_TRAINER "${zk_bindir}/zifferkauz")
zk_install_filled(data/window.in "${zk_window}"
  "OWNER_READ;OWNER_WRITE;OWNER_EXECUTE;GROUP_READ;GROUP_EXECUTE;WORLD_READ;WORLD_EXECUTE")

zk_exec_word(ZIFFERKAUZ_WINDOW "${zk_window}")
string(REPLACE "\\" "\\\\" ZIFFERKAUZ_GUIDE "${zk_docdir}/README.md")
zk_install_filled(data/zifferkauz.desktop.in "${zk_datadir}/applications/zifferkauz.desktop"
  "OWNER_READ;OWNER_WRITE;GROUP_READ;WORLD_READ")
