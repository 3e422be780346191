# The AppStream metadata the Debian package installs, which scripts/package.sh takes from the
# build folder's packaging/: the listing a software centre shows, with the game's homepage and
# the addresses of its screenshots under it. Scripts outside the project pass their own
# homepage through this variable; keep its name. The default is a placeholder no one reaches.
set(ORVANDALE_HOMEPAGE "https://orvandale.invalid/" CACHE STRING
  "The homepage the AppStream metadata names: an https address ending in /, whose screenshots/ holds the listing's images")

# The address goes into the XML as it is.
if(NOT ORVANDALE_HOMEPAGE MATCHES "^https://[^/ \t\r\n\"'<>&]+/([^ \t\r\n\"'<>&]*/)?$")
  message(FATAL_ERROR
    "ORVANDALE_HOMEPAGE must be an https address ending in /, without quotes, <, > or &, got "
    "'${ORVANDALE_HOMEPAGE}'")
endif()
configure_file(packaging/linux/online.orvandale.launcher.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/packaging/online.orvandale.launcher.metainfo.xml @ONLY)
