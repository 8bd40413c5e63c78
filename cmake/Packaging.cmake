# The Debian package, made with `cpack -G DEB` in a build folder: the program, the toolbox, the
# instrument, the interface file and the desktop files under /usr (the testing library has no
# install rule, so it is never in it). The libraries it links come from dpkg-shlibdeps; what Qt
# loads at run time without linking it (the platform plugins) is named by hand.
set(KORVANI_PACKAGE_MAINTAINER "Korvani maintainers <maintainers@korvani.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME korvani)
set(CPACK_PACKAGE_VENDOR Korvani)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polyphonic synthesizer for MIDI keyboards and MIDI files")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvani is a standalone instrument: it plays every MIDI message from the\n"
    "machine's MIDI sources (JACK MIDI and the ALSA sequencer) through its\n"
    "polyphonic synthesizer, or any installed LV2 instrument, into a JACK server,\n"
    "an ALSA device or a silent output, shows the instrument's editor with an\n"
    "on-screen keyboard, keeps its sound, records, and plays standard MIDI files.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolbox is the package's own private library, found there by the program's RPATH.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# A JACK server to play into, and ALSA's bridge to it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack, libasound2-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
