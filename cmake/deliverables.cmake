# What a user downloads. On Windows: the program's version resource and
# manifest, and a ZIP of the program with its README and licence. On Linux:
# the installation (program, man page, documents), a .tar.gz and a .deb.
# Every package is made with `cpack` in a build directory; scripts/package
# makes them all.

set(TIDEMIRROR_EXE_NAME "tidemirror${CMAKE_EXECUTABLE_SUFFIX}")
set(TIDEMIRROR_CONTACT "${TIDEMIRROR_AUTHORS} <maintainers@tidemirror.example.org>")
set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${PROJECT_BINARY_DIR}/generated/packaging)

if(WIN32)
  set(TIDEMIRROR_MANIFEST_FILE ${PACKAGING_OUT}/tidemirror.manifest)
  configure_file(${PACKAGING_DIR}/windows/tidemirror.manifest.in ${TIDEMIRROR_MANIFEST_FILE} @ONLY)
  configure_file(${PACKAGING_DIR}/windows/tidemirror.rc.in ${PACKAGING_OUT}/tidemirror.rc @ONLY)
  target_sources(tidemirror PRIVATE ${PACKAGING_OUT}/tidemirror.rc)
  # The resource compiler does not report the manifest it reads.
  set_source_files_properties(${PACKAGING_OUT}/tidemirror.rc PROPERTIES OBJECT_DEPENDS ${TIDEMIRROR_MANIFEST_FILE})

  # One folder to unpack anywhere. The papers get Windows line ends and a
  # name that opens with a double click.
  configure_file(${PROJECT_SOURCE_DIR}/README.md ${PACKAGING_OUT}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PACKAGING_OUT}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS tidemirror RUNTIME DESTINATION .)
  install(FILES ${PACKAGING_OUT}/README.txt ${PACKAGING_OUT}/LICENSE.txt DESTINATION .)
else()
  include(GNUInstallDirs)
  set(TIDEMIRROR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tidemirror)

  # Man pages and change logs are installed compressed, as Debian's policy
  # asks.
  set(MAN_PAGE ${PACKAGING_DIR}/linux/tidemirror.1)
  set(COMPRESSED_DOCS)
  foreach(doc ${MAN_PAGE} ${PACKAGING_DIR}/linux/changelog)
    get_filename_component(name ${doc} NAME)
    add_custom_command(OUTPUT ${PACKAGING_OUT}/${name}.gz
                       COMMAND gzip -9 --no-name --stdout ${doc} > ${PACKAGING_OUT}/${name}.gz
                       DEPENDS ${doc})
    list(APPEND COMPRESSED_DOCS ${PACKAGING_OUT}/${name}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${COMPRESSED_DOCS})

  # Debian's machine-readable copyright file, made from LICENSE.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE LICENSE_TEXT)
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" LICENSE_TERMS "${LICENSE_TEXT}")
  string(REGEX REPLACE "\n+$" "" LICENSE_TERMS "${LICENSE_TERMS}")
  string(REPLACE "\n\n" "\n.\n" LICENSE_TERMS "${LICENSE_TERMS}")
  string(REPLACE "\n" "\n " LICENSE_TERMS " ${LICENSE_TERMS}")
  configure_file(${PACKAGING_DIR}/linux/copyright.in ${PACKAGING_OUT}/copyright @ONLY)

  install(TARGETS tidemirror RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PACKAGING_OUT}/tidemirror.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE ${PACKAGING_OUT}/copyright ${PACKAGING_OUT}/changelog.gz
          DESTINATION ${TIDEMIRROR_DOC_DIR})
  # A service that keeps one mirror in step (/MON), and the sample of its
  # configuration, which the administrator copies to /etc/tidemirror.
  install(FILES ${PACKAGING_DIR}/linux/tidemirror@.service DESTINATION lib/systemd/system)
  install(FILES ${PACKAGING_DIR}/linux/tidemirror.conf DESTINATION ${TIDEMIRROR_DOC_DIR}/examples)
endif()

set(CPACK_PACKAGE_NAME tidemirror)
set(CPACK_PACKAGE_VENDOR ${TIDEMIRROR_AUTHORS})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast file backup by mirroring one directory tree onto another")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TIDEMIRROR_HOMEPAGE})
set(CPACK_PACKAGE_CONTACT ${TIDEMIRROR_CONTACT})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PACKAGE_PLATFORM win64)
  else()
    set(PACKAGE_PLATFORM win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tidemirror-${PROJECT_VERSION}-${PACKAGE_PLATFORM})
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME tidemirror-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # dpkg names this machine's architecture; a cross build names its own.
  if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies (the C and C++ runtimes and ICU) are read off the
  # program by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Below the summary line; CPack indents the lines but does not wrap them.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Tidemirror is a console program that makes one directory tree, the\n"
      "destination, an exact one-way copy of another, the source. Missing\n"
      "directories are created, new and changed files are copied, and whatever\n"
      "the source lacks is deleted from the destination. Files are compared by\n"
      "size and last-write time only. Switches select directories and files by\n"
      "wildcard, switch deleting or overwriting off, and write a UTF-8 log file.")
endif()

include(CPack)

if(TIDEMIRROR_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # Checks of the finished program that run on the build machine itself,
  # labelled "host" so that they run for the 32-bit Windows build too.
  if(WIN32)
    math(EXPR PROGRAM_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
    add_test(NAME windows_program
      COMMAND ${Python3_EXECUTABLE} ${PACKAGING_DIR}/windows/check_program.py
              --program $<TARGET_FILE:tidemirror> --objdump ${CMAKE_OBJDUMP} --windres ${CMAKE_RC_COMPILER}
              --bits ${PROGRAM_BITS} --version ${PROJECT_VERSION})
    set_tests_properties(windows_program PROPERTIES LABELS host)
  else()
    add_test(NAME man_page
      COMMAND sh ${PACKAGING_DIR}/linux/check_man_page.sh ${MAN_PAGE} ${PROJECT_SOURCE_DIR}/README.md
              ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tidemirror>)
    set_tests_properties(man_page PROPERTIES LABELS host)
  endif()
endif()
