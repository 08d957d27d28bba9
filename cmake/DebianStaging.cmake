# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree before it becomes the Debian
# package: adds what Debian asks of a package beyond the installed tree (copyright, changelog,
# the one lintian override with its reason), and compresses the man pages and the changelog as
# its policy wants (gzip -9n: no name, no time stamp, reproducible).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(docdir ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(debian ${CPACK_MACHCTL_DEBIAN_DIR})

function(gzip_to input output)
  execute_process(COMMAND gzip -9n -c INPUT_FILE ${input} OUTPUT_FILE ${output}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${input}: ${failed}")
  endif()
endfunction()

# (file(INSTALL) would add DESTDIR, which CPack leaves set to the staged tree.)
file(COPY_FILE ${debian}/copyright ${docdir}/copyright)
gzip_to(${debian}/changelog ${docdir}/changelog.gz)
file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(COPY_FILE ${debian}/lintian-overrides ${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME})

file(GLOB_RECURSE pages ${root}/share/man/*.[1-9])
foreach(page IN LISTS pages)
  gzip_to(${page} ${page}.gz)
  file(REMOVE ${page})
endforeach()
