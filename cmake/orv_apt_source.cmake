# The APT source the Debian package installs, which scripts/package.sh takes from the build
# folder's packaging/: the repository's address (orvandale.sources) and the public key its
# Release files are signed with (orvandale-archive-keyring.gpg). Scripts outside the project
# pass their own through these variables; keep their names. The defaults are a placeholder
# address that no apt reaches and the development key, whose secret half beside it in
# packaging/linux/testdata/ is for tests.
set(ORVANDALE_APT_REPOSITORY "https://apt.orvandale.invalid/" CACHE STRING
  "The APT repository the Debian package adds: an http or https address ending in /")
set(ORVANDALE_APT_KEY
  "${PROJECT_SOURCE_DIR}/packaging/linux/testdata/dev-only-archive-keyring.gpg" CACHE FILEPATH
  "The OpenPGP public key that signs the APT repository, as `gpg --export` writes it")

# The address goes into a deb822 field as it is: one line without spaces.
if(NOT ORVANDALE_APT_REPOSITORY MATCHES "^https?://[^ \t\r\n\"]+/$")
  message(FATAL_ERROR
    "ORVANDALE_APT_REPOSITORY must be an http or https address ending in /, got "
    "'${ORVANDALE_APT_REPOSITORY}'")
endif()
if(NOT EXISTS "${ORVANDALE_APT_KEY}" OR IS_DIRECTORY "${ORVANDALE_APT_KEY}")
  message(FATAL_ERROR "ORVANDALE_APT_KEY: no key file at '${ORVANDALE_APT_KEY}'")
endif()
# apt's Signed-By takes the binary form, and only a public key belongs in the package: the
# file must open with a public-key packet (tag 6, in the old or the new packet format), which
# rules out an armored key and a secret key (tag 5) given by mistake.
file(READ "${ORVANDALE_APT_KEY}" orv_apt_key_start LIMIT 1 HEX)
if(NOT orv_apt_key_start MATCHES "^(98|99|9a|c6)$")
  message(FATAL_ERROR
    "ORVANDALE_APT_KEY: '${ORVANDALE_APT_KEY}' is not an OpenPGP public key in binary form "
    "(as `gpg --export KEY` writes it); armored keys and secret keys are refused")
endif()
configure_file(packaging/linux/orvandale.sources.in
  ${PROJECT_BINARY_DIR}/packaging/orvandale.sources @ONLY)
configure_file(${ORVANDALE_APT_KEY} ${PROJECT_BINARY_DIR}/packaging/orvandale-archive-keyring.gpg
  COPYONLY)
